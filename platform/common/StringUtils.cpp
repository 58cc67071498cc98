/*
 * Number text is formatted and parsed against one "C" locale, created on first use and cached.
 * Comparisons walk the characters until the first difference or the terminating zero. The UTF-8
 * paths share one decoder, DecodeOneUTF8, which is used strictly or leniently, and ConvertToUTF8
 * does all encoding. StringPrintf formats into a stack buffer first and allocates only when the
 * text does not fit. The byte, wide and int-array conversions map one unit to one unit without
 * decoding.
 */
#include "platform/common/StringUtils.h"

#include "platform/common/LogUtils.h"
#include "platform/common/ZRExceptions.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>

// The locale is created once, by a function-local static, and never freed. If newlocale fails it
// yields (locale_t)0, and uselocale given 0 only queries, so the scopes would then leave the
// thread's locale unchanged.
locale_t GetCLocale()
{
    static const locale_t sLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return sLocale;
}

// uselocale returns the locale that was in force, and the destructor restores it. Scopes therefore
// nest, provided they end in reverse order.
cCLocaleScope::cCLocaleScope() : fPrevious(uselocale(GetCLocale())) {}

cCLocaleScope::~cCLocaleScope()
{
    uselocale(fPrevious);
}

// vsnprintf returns the full length it wanted. A text of up to 127 characters is therefore done in
// one pass. A longer one, say 200 characters, is formatted again into a string of exactly 200
// characters, with size + 1 passed so the terminating zero lands in the string's own terminator
// slot.
std::string StringPrintf(const char* iFormat, ...)
{
    cCLocaleScope cLocale;
    char small[128];
    va_list args;
    va_start(args, iFormat);
    const int length = std::vsnprintf(small, sizeof(small), iFormat, args);
    va_end(args);
    // A negative length means an encoding error, and the result is then empty.
    if (length < 0)
        return std::string();
    if (static_cast<size_t>(length) < sizeof(small))
        return std::string(small, static_cast<size_t>(length));
    std::string result(static_cast<size_t>(length), '\0');
    // The first pass consumed args, so the list is started again.
    va_start(args, iFormat);
    std::vsnprintf(result.data(), result.size() + 1, iFormat, args);
    va_end(args);
    return result;
}

std::string ConvertIntToDecimalString(int32_t iValue)
{
    return StringPrintf("%d", iValue);
}

std::string IntToString(int32_t iValue)
{
    return ConvertIntToDecimalString(iValue);
}

std::string DoubleToString(double iValue)
{
    // %g keeps six significant digits and drops trailing zeros: 0.1 gives "0.1", and 1234567.0
    // gives "1.23457e+06".
    return StringPrintf("%g", iValue);
}

std::string formatTimeStamp(int64_t iSecondsSince1970)
{
    // Zero means the current time, so the epoch itself cannot be formatted. A time localtime_r
    // cannot convert gives an empty string.
    const time_t seconds =
        iSecondsSince1970 == 0 ? std::time(nullptr) : static_cast<time_t>(iSecondsSince1970);
    tm local = {};
    if (localtime_r(&seconds, &local) == nullptr)
        return std::string();
    char text[512];
    // strftime returns 0 when the text does not fit, which yields an empty string rather than
    // unset bytes.
    return std::string(text, std::strftime(text, sizeof(text), "%Y-%m-%d - %H-%M-%S", &local));
}

// Nibbles are taken from the top of the requested width down. IntToHexString(-1, 4) gives "ffff".
// IntToHexString(255, 1) gives "f", because higher digits are dropped. A width of 0 or less gives
// an empty string.
std::string IntToHexString(int32_t iValue, int iDigits)
{
    static const char kDigits[] = "0123456789abcdef";
    const int64_t wide = iValue;
    std::string result;
    for (int i = 0; i < iDigits; ++i)
    {
        // Digits above the sixteenth would shift past the width; they repeat the sign like the ninth on.
        const int shift = 4 * (iDigits - 1 - i);
        result += kDigits[(wide >> (shift < 64 ? shift : 63)) & 15];
    }
    return result;
}

// strtol_l skips leading white space and accepts a sign, so " 12" passes while "12 " fails: the
// end pointer must reach the text's end. A zero byte inside the text also fails. With 64-bit long,
// "3000000000" sets oValue to 2147483647 and returns true. Text without digits gives 0 and false.
bool StringToInt(const std::string& iText, int32_t& oValue)
{
    char* end = nullptr;
    const long value = strtol_l(iText.c_str(), &end, 10, GetCLocale());
    // Numbers are 32-bit whatever the width of long: out-of-range text saturates at the int32 bounds,
    // so a value reads the same on every platform.
    if (value > std::numeric_limits<int32_t>::max())
        oValue = std::numeric_limits<int32_t>::max();
    else if (value < std::numeric_limits<int32_t>::min())
        oValue = std::numeric_limits<int32_t>::min();
    else
        oValue = static_cast<int32_t>(value);
    return !iText.empty() && end == iText.c_str() + iText.size();
}

bool StringToDouble(const std::string& iText, double& oValue)
{
    char* end = nullptr;
    // On failure oValue keeps what strtod_l read, 0 when nothing. "1e999" gives HUGE_VAL and true.
    oValue = strtod_l(iText.c_str(), &end, GetCLocale());
    return !iText.empty() && end == iText.c_str() + iText.size();
}

int CompareStrings(const std::string& iA, const std::string& iB)
{
    // The comparison goes through c_str, so characters after an embedded zero byte are not
    // compared.
    return CompareCStrings(iA.c_str(), iB.c_str());
}

int CompareCStrings(const char* iA, const char* iB)
{
    // Bytes compare as signed char, so bytes from 0x80 up sort before ASCII: "\xC3" against "a"
    // gives -61 - 97 = -158. When iB ends first, its zero differs from iA's byte.
    for (;; ++iA, ++iB)
    {
        const signed char a = static_cast<signed char>(*iA);
        const signed char b = static_cast<signed char>(*iB);
        if (a != b || a == 0)
            return a - b;
    }
}

namespace
{
char16_t LowerInCLocale(char16_t iChar)
{
    // Only the 26 ASCII capitals change; accented letters are returned as is.
    return (iChar >= u'A' && iChar <= u'Z') ? iChar + (u'a' - u'A') : iChar;
}
} // namespace

int CompareWideNoCase(const std::u16string& iA, const std::u16string& iB)
{
    return CompareWideCStringsNoCase(iA.c_str(), iB.c_str());
}

int CompareWideCStringsNoCase(const char16_t* iA, const char16_t* iB)
{
    // Both units are lowered before the subtraction, so "_" (0x5F) against "A" gives 0x5F - 0x61 =
    // -2, although "_" is above "A" in a plain comparison.
    for (;; ++iA, ++iB)
    {
        const char16_t a = LowerInCLocale(*iA);
        const char16_t b = LowerInCLocale(*iB);
        if (a != b || a == 0)
            return static_cast<int>(a) - static_cast<int>(b);
    }
}

// Texts under 16 units hash every unit with multiplier 37. Longer texts hash 8 to 12 units sampled
// at a stride of length / 8, with multiplier 39. Length 20, for example, gives step 2 and indices
// 0, 2 … 18. Texts that differ only at unsampled units hash alike.
uint32_t HashWideString(const std::u16string& iText)
{
    uint32_t hash = 0;
    const size_t length = iText.size();
    if (length < 16)
    {
        for (char16_t c : iText)
            hash = hash * 37 + c;
        return hash;
    }
    const size_t step = length / 8;
    for (size_t i = 0; i < length; i += step)
        hash = hash * 39 + iText[i];
    return hash;
}

std::string ConvertToByteString(const std::u16string& iText)
{
    std::string result(iText.size(), '\0');
    // Only the low byte of each unit is kept, so U+20AC becomes 0xAC. Zero units are copied.
    for (size_t i = 0; i < iText.size(); ++i)
        result[i] = static_cast<char>(iText[i] & 0xFF);
    return result;
}

std::u16string WidenString(const std::string& iText)
{
    std::u16string result(iText.size(), u'\0');
    for (size_t i = 0; i < iText.size(); ++i)
        result[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(iText[i])));
    return result;
}

namespace
{
constexpr char16_t kReplacementCharacter = 0xFFFD;

// Decodes one code point at p (p < end): its value and length, or length 0 when the sequence is invalid
// (overlong forms, surrogates, values above U+10FFFF, stray or missing continuation bytes).
struct tDecoded
{
    uint32_t fValue;
    size_t fLength;
};

tDecoded DecodeOneUTF8(const unsigned char* p, const unsigned char* end)
{
    // The lead byte fixes how many continuation bytes follow and the smallest value that length
    // may encode. Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC, with length 3.
    uint32_t c = *p;
    size_t extra = 0;
    uint32_t smallest = 0;
    if (c < 0x80)
        return {c, 1};
    if (c >= 0xC2 && c <= 0xDF)
        extra = 1, c &= 0x1F, smallest = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        extra = 2, c &= 0x0F, smallest = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        extra = 3, c &= 0x07, smallest = 0x10000;
    else
        return {0, 0};
    // The extra bytes must follow p; when end - p equals extra, the sequence is cut short.
    if (static_cast<size_t>(end - p) <= extra)
        return {0, 0};
    for (size_t i = 1; i <= extra; ++i)
    {
        if ((p[i] & 0xC0) != 0x80)
            return {0, 0};
        c = (c << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 gives 0, an overlong form. ED A0 80 gives 0xD800, a surrogate. F4 90 80 80 gives
    // 0x110000, which is too large.
    if (c < smallest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return {0, 0};
    return {c, extra + 1};
}

void AppendUTF16(std::u16string& ioText, uint32_t iValue)
{
    // U+1F600 minus 0x10000 is 0xF600, which becomes 0xD800 + 0x3D and 0xDC00 + 0x200.
    if (iValue >= 0x10000)
    {
        ioText += static_cast<char16_t>(0xD800 + ((iValue - 0x10000) >> 10));
        ioText += static_cast<char16_t>(0xDC00 + ((iValue - 0x10000) & 0x3FF));
    }
    else
        ioText += static_cast<char16_t>(iValue);
}

// Strict decoding fails at the first invalid sequence; lenient decoding puts U+FFFD in place of each
// byte that does not start a valid sequence and goes on with the next byte.
bool DecodeUTF8(const char* iText, size_t iSize, bool iLenient, std::u16string& oText)
{
    const auto* p = reinterpret_cast<const unsigned char*>(iText);
    const auto* const end = p + iSize;
    // On a strict failure, oText keeps the units decoded before the bad byte.
    oText.clear();
    // iSize units always suffice, because no sequence yields more units than it has bytes.
    oText.reserve(iSize);
    while (p < end)
    {
        const tDecoded decoded = DecodeOneUTF8(p, end);
        if (decoded.fLength == 0)
        {
            if (!iLenient)
                return false;
            oText += kReplacementCharacter;
            // Only the lead byte is skipped, so later continuation bytes fail again and each gives
            // its own U+FFFD. E2 82 at the end gives two.
            ++p;
            continue;
        }
        AppendUTF16(oText, decoded.fValue);
        p += decoded.fLength;
    }
    return true;
}
} // namespace

std::string ConvertToUTF8(const std::u16string& iText)
{
    std::string result;
    result.reserve(iText.size());
    // The loop stops at the first zero unit. The pair 0xD83D 0xDE00 combines to 0x10000 + 0xF400 +
    // 0x200 = 0x1F600, which is written as F0 9F 98 80.
    for (size_t i = 0; i < iText.size() && iText[i] != 0; ++i)
    {
        uint32_t c = iText[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < iText.size() && iText[i + 1] >= 0xDC00 &&
            iText[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (iText[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = kReplacementCharacter; // a surrogate without its partner has no UTF-8 form
        // The byte count follows the value: one byte below 0x80, two below 0x800, three below
        // 0x10000, and four above. U+FFFD becomes EF BF BD.
        if (c < 0x80)
            result += static_cast<char>(c);
        else if (c < 0x800)
        {
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            result += static_cast<char>(0xE0 | (c >> 12));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            result += static_cast<char>(0xF0 | (c >> 18));
            result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}

std::string UTF8FromWideString(const std::u16string& iText)
{
    return ConvertToUTF8(iText);
}

std::u16string WideStringFromUTF8(const char* iText)
{
    std::u16string result;
    // A null pointer gives an empty string. Lenient decoding always returns true, so its result is
    // ignored.
    if (iText != nullptr)
        DecodeUTF8(iText, std::strlen(iText), true, result);
    return result;
}

std::u16string WideStringFromUTF8(const std::string& iText)
{
    // The text ends at its first zero byte. TryUTF16FromUTF8, by contrast, decodes a zero byte as
    // U+0000.
    return WideStringFromUTF8(iText.c_str());
}

bool TryUTF16FromUTF8(const std::string& iText, std::u16string& oText)
{
    return DecodeUTF8(iText.data(), iText.size(), false, oText);
}

std::u16string UTF16FromUTF8(const std::string& iText)
{
    std::u16string result;
    // On failure the partial result is discarded and a std::runtime_error goes to QRV_THROW.
    if (!TryUTF16FromUTF8(iText, result))
        QRV_THROW(std::runtime_error("Invalid UTF-8 sequence found in input string."));
    return result;
}

void StringToIntArray(const std::string& iText, int iMax, int32_t* oArray)
{
    // A negative iMax counts as 0. Bytes are sign-extended, so 0xE9 becomes -23. With iMax 3,
    // "hello" gives 'h', 'e', 'l', 0.
    const size_t count = std::min(iText.size(), static_cast<size_t>(std::max(iMax, 0)));
    for (size_t i = 0; i < count; ++i)
        oArray[i] = static_cast<signed char>(iText[i]);
    oArray[count] = 0;
}

void WideStringToIntArray(const std::u16string& iText, int iMax, int32_t* oArray)
{
    const size_t count = std::min(iText.size(), static_cast<size_t>(std::max(iMax, 0)));
    for (size_t i = 0; i < count; ++i)
        oArray[i] = iText[i];
    oArray[count] = 0;
}

std::u16string WideStringFromIntArray(const int32_t* iArray)
{
    std::u16string result;
    // Reading runs until a 0 value and keeps the low 16 bits, so 0x10041 becomes 'A'.
    for (; *iArray != 0; ++iArray)
        result += static_cast<char16_t>(*iArray & 0xFFFF);
    return result;
}

const char* SkipLine(const char* iText)
{
    // A zero byte is never passed, so repeated calls at the end return the same pointer. LF CR
    // counts as two line ends.
    while (*iText != 0 && *iText != '\r' && *iText != '\n' && *iText != 0x1A)
        ++iText;
    if (*iText == 0)
        return iText;
    if (iText[0] == '\r' && iText[1] == '\n')
        return iText + 2;
    return iText + 1;
}

const char* ReadToken(const char* iText, std::string& oToken, const char* iDelimiters)
{
    // strcspn also stops at the zero byte. The pointer returned sits on the delimiter: "ab,cd"
    // with "," gives "ab" and points at ','.
    const size_t length = std::strcspn(iText, iDelimiters);
    oToken.assign(iText, length);
    return iText + length;
}

void ReplaceAllInPlace(std::string& ioText, const std::string& iFrom, const std::string& iTo)
{
    // An empty search text would match at every position forever.
    if (iFrom.empty())
        return;
    // The search resumes after the inserted text, so replacing "a" with "aa" in "aa" gives "aaaa"
    // and ends.
    for (size_t pos = ioText.find(iFrom); pos != std::string::npos;
         pos = ioText.find(iFrom, pos + iTo.size()))
        ioText.replace(pos, iFrom.size(), iTo);
}

std::string ReplaceAll(const std::string& iText, const std::string& iFrom, const std::string& iTo)
{
    std::string result = iText;
    ReplaceAllInPlace(result, iFrom, iTo);
    return result;
}

void SplitString(std::vector<std::string>& oPieces, const std::string& iText, const std::string& iSeparator)
{
    // An empty separator occurs nowhere, so the text is one piece.
    if (iSeparator.empty())
    {
        oPieces.push_back(iText);
        return;
    }
    size_t start = 0;
    for (size_t pos = iText.find(iSeparator); pos != std::string::npos; pos = iText.find(iSeparator, start))
    {
        // Earlier pieces in oPieces are kept. "a,,b" gives "a", "", "b", and "a,b," ends with an
        // empty piece.
        oPieces.push_back(iText.substr(start, pos - start));
        start = pos + iSeparator.size();
    }
    oPieces.push_back(iText.substr(start));
}

std::string EscapeSpaceAndPlus(const std::string& iText)
{
    // "%" itself stays unchanged: "a+b c" becomes "a%2Bb%20c".
    return ReplaceAll(ReplaceAll(iText, " ", "%20"), "+", "%2B");
}

const uint8_t* ReadLittleInt32(const uint8_t* iPos, const uint8_t* iEnd, int32_t* oValue)
{
    // A position past iEnd also throws, since the difference is negative.
    if (iEnd - iPos < 4)
        QRV_THROW(xEOFException());
    *oValue =
        static_cast<int32_t>(static_cast<uint32_t>(iPos[0]) | static_cast<uint32_t>(iPos[1]) << 8 |
                             static_cast<uint32_t>(iPos[2]) << 16 | static_cast<uint32_t>(iPos[3]) << 24);
    return iPos + 4;
}
