#pragma once
#include "platform/common/Model/cStore.h"
