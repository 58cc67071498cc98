#pragma once
// Free functions over byte strings (UTF-8 or 8-bit text) and wide strings (UTF-16): number text in the
// "C" locale, comparisons, conversions, line and token scanning, search-and-replace and splitting.
// Everything here may be called from any thread ([any]); nothing keeps state between calls.
#include <cstdint>
#include <locale.h>
#include <string>
#include <vector>

// The "C" locale, for number text that must not follow whatever locale the host has set. // [any]
locale_t GetCLocale();

// Makes the calling thread format and parse numbers in the "C" locale while it lives. // [any]
class cCLocaleScope
{
public:
    cCLocaleScope();
    ~cCLocaleScope();
    cCLocaleScope(const cCLocaleScope&) = delete;
    cCLocaleScope& operator=(const cCLocaleScope&) = delete;

private:
    locale_t fPrevious;
};

// printf into a std::string, numbers always in the "C" locale. // [any]
std::string StringPrintf(const char* iFormat, ...) __attribute__((format(printf, 1, 2)));

// Formatting and strict parsing ("C" locale). // [any]
std::string ConvertIntToDecimalString(int32_t iValue);
std::string IntToString(int32_t iValue);
std::string DoubleToString(double iValue);
// The local time as "%Y-%m-%d - %H-%M-%S" (the log file names and file-time texts); 0 means now.
std::string formatTimeStamp(int64_t iSecondsSince1970);
// Exactly iDigits lower-case hex digits of the value widened with its sign to 64 bits.
std::string IntToHexString(int32_t iValue, int iDigits);
// Base 10 with 32-bit long range (out-of-range values clamp); true only when the whole non-empty text
// was consumed. oValue is written in every case.
bool StringToInt(const std::string& iText, int32_t& oValue);
bool StringToDouble(const std::string& iText, double& oValue);

// Comparisons: negative, 0 or positive. // [any]
int CompareStrings(const std::string& iA, const std::string& iB);
int CompareCStrings(const char* iA, const char* iB);
// Case-insensitive in the "C" locale (A-Z only), as unsigned 16-bit values: the order of packed-file
// entry names, which must not change with the host's locale.
int CompareWideNoCase(const std::u16string& iA, const std::u16string& iB);
int CompareWideCStringsNoCase(const char16_t* iA, const char16_t* iB);

// The key of the compressed-sample file index. // [any]
uint32_t HashWideString(const std::u16string& iText);

// Conversions. // [any]
std::string ConvertToByteString(const std::u16string& iText);
std::u16string WidenString(const std::string& iText);
// UTF-16 to UTF-8 up to the first zero character; lenient, never fails: a surrogate without its partner
// becomes U+FFFD, so the result is always valid UTF-8.
std::string ConvertToUTF8(const std::u16string& iText);
std::string UTF8FromWideString(const std::u16string& iText);
// UTF-8 up to the first zero byte to UTF-16; lenient, never fails: every byte that does not start a valid
// sequence (overlong forms, surrogates, stray or missing continuation bytes, 0xC0, 0xC1, 0xF5 to 0xFF)
// becomes one U+FFFD.
std::u16string WideStringFromUTF8(const char* iText);
std::u16string WideStringFromUTF8(const std::string& iText);
// Strict: every byte (zero bytes included) must be valid UTF-8, else std::runtime_error is thrown by the
// throw convention.
std::u16string UTF16FromUTF8(const std::string& iText);
// The same strict decoding without a throw (and without its log lines): false when the text is not UTF-8.
bool TryUTF16FromUTF8(const std::string& iText, std::u16string& oText);
// oArray must hold iMax + 1 values: at most iMax characters and a terminating 0.
void StringToIntArray(const std::string& iText, int iMax, int32_t* oArray);
void WideStringToIntArray(const std::u16string& iText, int iMax, int32_t* oArray);
std::u16string WideStringFromIntArray(const int32_t* iArray);

// Scanning and editing. // [any]
// The start of the next line; line ends are CR, LF, CR LF and Ctrl-Z.
const char* SkipLine(const char* iText);
// The position of the first delimiter (or the end); the text before it goes to oToken.
const char* ReadToken(const char* iText, std::string& oToken, const char* iDelimiters);
// Inserted text is never searched again; an empty search text leaves the text unchanged.
void ReplaceAllInPlace(std::string& ioText, const std::string& iFrom, const std::string& iTo);
std::string ReplaceAll(const std::string& iText, const std::string& iFrom, const std::string& iTo);
// Appends every piece between separators, empty pieces included.
void SplitString(std::vector<std::string>& oPieces, const std::string& iText, const std::string& iSeparator);
std::string EscapeSpaceAndPlus(const std::string& iText);

// Reads 4 bytes at iPos as a little-endian signed value and returns iPos + 4; with fewer than 4 bytes
// left it touches nothing and throws xEOFException by the throw convention. // [any]
const uint8_t* ReadLittleInt32(const uint8_t* iPos, const uint8_t* iEnd, int32_t* oValue);
