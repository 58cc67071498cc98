#pragma once
// Model code reaching up into the Lua bridge.
#include "engine/LuaWithModel/cLuaThing.h"
#include "platform/common/LogUtils.h"
