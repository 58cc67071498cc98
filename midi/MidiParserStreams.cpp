/*
 * Implements the memory and hex-text MIDI streams. The read streams stop advancing their positions
 * just short of INT_MAX so reads far past the end do not overflow, and they return 0 past the end.
 * The write streams append to the caller's vector; the text writer uses two upper-case digits per
 * byte.
 */
#include "midi/MidiParserStreams.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{

int hexDigitValue(char iCharacter)
{
    if (iCharacter >= '0' && iCharacter <= '9')
        return iCharacter - '0';
    if (iCharacter >= 'A' && iCharacter <= 'F')
        return iCharacter - 'A' + 10;
    if (iCharacter >= 'a' && iCharacter <= 'f')
        return iCharacter - 'a' + 10;
    return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

// A null pointer also counts as empty, so readByte returns 0 without reading fData.
cMidiParserReadStreamMem::cMidiParserReadStreamMem(int iSize, const uint8_t* iData)
    : fSize(iSize > 0 && iData ? iSize : 0), fData(iData)
{
}

int cMidiParserReadStreamMem::readByte()
{
    const int position = fPosition;
    if (fPosition < INT_MAX)
        ++fPosition;
    return position < fSize ? fData[position] : 0;
}

// The size is half the text length rounded down, so an odd last character is never read. It is
// capped at INT_MAX / 2.
cMidiParserReadTextMem::cMidiParserReadTextMem(const char* iText)
    : fText(iText), fSize(iText ? static_cast<int>(std::min<size_t>(std::strlen(iText) / 2, INT_MAX / 2)) : 0)
{
}

int cMidiParserReadTextMem::readByte()
{
    // For the text "4D5" the size is 1: position 0 reads 0x4D, and position 2 is pair 1, which is
    // at or past the size and gives 0.
    const int position = fCharPosition;
    if (fCharPosition < INT_MAX - 1)
        fCharPosition += 2;
    // Only whole pairs before the terminating zero are read.
    if (position / 2 >= fSize)
        return 0;
    const int high = hexDigitValue(fText[position]);
    const int low = hexDigitValue(fText[position + 1]);
    return (high * 16) | low; // signed: a bad digit (-1) makes the whole value negative
}

int cMidiParserWriteStreamMem::writeByte(int iValue)
{
    fOut.push_back(static_cast<uint8_t>(iValue & 0xFF));
    return 1;
}

int cMidiParserWriteTextMem::writeByte(int iValue)
{
    fOut.push_back(kHexDigits[(iValue >> 4) & 0xF]);
    fOut.push_back(kHexDigits[iValue & 0xF]);
    return 1;
}
