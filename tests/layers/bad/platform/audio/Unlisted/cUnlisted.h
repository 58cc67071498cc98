#pragma once
// A folder nobody gave a layer.
#include "platform/common/LogUtils.h"
