#pragma once
// Short readable names of coding types for the tools' output.
#include "codec/OMACTables.h"

#include <cstdio>
#include <string>

// "silent", "o1/6b" (prediction order and code width) or "invalid" for a type above 9.
inline std::string OMACTypeText(unsigned iType)
{
    if (iType == 0)
        return "silent";
    if (iType >= kOMACNumTypes)
        return "invalid";
    char text[16];
    std::snprintf(text, sizeof text, "o%d/%db", OMACOrder(iType), OMACCodeBits(iType));
    return text;
}
