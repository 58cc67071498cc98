#pragma once
// Value texts of the model dump and the model monitor, numbers always in the "C" locale.
#include "platform/common/Model/cValue.h"

#include <string>

namespace Model
{

// Room for a monitor value text: at most 63 characters and the terminator.
constexpr int kValueTextBytes = 64;

// printf "%g" of the float, whatever locale the host has set.
std::string formatFloatG(float iValue); // [any]

// A float as "%g"; a string as its byte count, a space and as many of its first bytes as fit into
// 63 characters, ending early at a zero byte.
void monitorValueText(const cValue& iValue, char (&oText)[kValueTextBytes]); // [any]

} // namespace Model
