#pragma once
// The bridge reaching for the sampler's interfaces, which lie above it.
#include "platform/audio/KVShared/iAESampleManager.h"
