#pragma once
// The plug-in an adapter hosts: a reboot proxy over the first booted instance.
#include "platform/PlugWrap/iPlug.h"

// The caller owns the result; iHost outlives it.
PlugWrap::iPlug* createPlug(PlugWrap::iHost* iHost);
