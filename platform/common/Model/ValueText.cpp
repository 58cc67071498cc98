/*
 * Formats model values with std::to_chars rather than printf, so the host's locale cannot change
 * the output. Floats use general format with 6 significant digits; monitor strings become their
 * length, a space and their leading bytes, all within a 64-byte buffer.
 */
#include "platform/common/Model/ValueText.h"

#include <charconv>
#include <cstring>

namespace Model
{

namespace
{
// "%g" is the shortest of fixed and scientific with 6 significant digits; to_chars does exactly that
// in the "C" locale.
int writeFloatG(float iValue, char* oText, int iMaxBytes)
{
    // The end is one byte short of the buffer to leave room for the terminator.
    auto result = std::to_chars(oText, oText + iMaxBytes - 1, static_cast<double>(iValue),
                                std::chars_format::general, 6);
    *result.ptr = 0;
    return static_cast<int>(result.ptr - oText);
}
} // namespace

std::string formatFloatG(float iValue)
{
    char text[kValueTextBytes];
    int n = writeFloatG(iValue, text, kValueTextBytes);
    return std::string(text, static_cast<size_t>(n));
}

void monitorValueText(const cValue& iValue, char (&oText)[kValueTextBytes])
{
    if (!iValue.isString())
    {
        writeFloatG(iValue.getFloat(), oText, kValueTextBytes);
        return;
    }
    const iString* text = iValue.getString();
    auto prefix = std::to_chars(oText, oText + kValueTextBytes - 1, text->length());
    *prefix.ptr++ = ' ';
    int used = static_cast<int>(prefix.ptr - oText);
    int copied = text->copyTo(prefix.ptr, kValueTextBytes - 1 - used);
    oText[used + copied] = 0;
}

} // namespace Model
