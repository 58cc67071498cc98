#pragma once
// A script's result as the tools print it: numbers as Lua prints them, tables as {[k] = v, ...}.
#include "engine/LuaWithModel/LuaValue.h"

#include <cstdio>

void printValue(std::FILE* iOut, const Diluculum::LuaValue& iValue);
