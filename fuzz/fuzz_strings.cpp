// String conversions: the bytes as UTF-8 text, and as UTF-16 units.
// Properties: the lenient conversions never fail and never leave their text; the strict decoder agrees
// with the lenient one whenever the text is valid; every UTF-8 result is valid UTF-8.
#include "platform/common/StringUtils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}

void checkUTF8(const std::string& iBytes)
{
    // Exactly sized with its zero byte, so a read past the end leaves the block.
    std::vector<char> text(iBytes.begin(), iBytes.end());
    text.push_back('\0');
    const std::u16string lenient = WideStringFromUTF8(text.data());
    std::u16string strict;
    const size_t untilZero = std::strlen(text.data());
    if (TryUTF16FromUTF8(iBytes.substr(0, untilZero), strict))
        check(strict == lenient);
    else
        check(lenient.find(u'\uFFFD') != std::u16string::npos);
    check(lenient.size() <= untilZero);
    // Back to UTF-8: valid, and the same bytes when the text was valid.
    const std::string again = ConvertToUTF8(lenient);
    std::u16string reread;
    check(TryUTF16FromUTF8(again, reread) && reread == lenient);
}

void checkUTF16(const uint8_t* iData, size_t iSize)
{
    std::u16string units(iSize / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(iData[2 * i] | iData[2 * i + 1] << 8);
    const std::string utf8 = ConvertToUTF8(units);
    std::u16string decoded;
    check(TryUTF16FromUTF8(utf8, decoded));
    check(UTF8FromWideString(units) == utf8);
    // Byte forms restore every low byte.
    check(ConvertToByteString(WidenString(ConvertToByteString(units))) == ConvertToByteString(units));
    (void)HashWideString(units);
    (void)CompareWideNoCase(units, decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string bytes(reinterpret_cast<const char*>(iData), iSize);
    checkUTF8(bytes);
    checkUTF16(iData, iSize);
    int32_t number = 0;
    (void)StringToInt(bytes, number);
    double real = 0;
    (void)StringToDouble(bytes, real);
    std::vector<std::string> pieces;
    SplitString(pieces, bytes, ",");
    check(!pieces.empty());
    (void)EscapeSpaceAndPlus(bytes);
    return 0;
}
