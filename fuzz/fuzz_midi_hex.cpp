// MIDI file byte streams over hexadecimal text: the input is the text, ended by a zero byte and held in
// exactly its own bytes. Properties: the stream holds the whole pairs before the first zero; a byte is
// 0 .. 255 exactly when both characters are digits (either case), and the text writer then gives the
// pair back in upper case; any other pair reads negative, down to -16; past the end nothing is read,
// the byte is 0 and the position advances.
#include "midi/MidiParserStreams.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}

bool isHexDigit(char iCharacter)
{
    return (iCharacter >= '0' && iCharacter <= '9') || (iCharacter >= 'A' && iCharacter <= 'F') ||
           (iCharacter >= 'a' && iCharacter <= 'f');
}

char upper(char iCharacter)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(iCharacter)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize > 1 << 20)
        return 0;
    auto text = std::make_unique<char[]>(iSize + 1);
    if (iSize != 0)
        std::memcpy(text.get(), iData, iSize);
    text[iSize] = '\0';
    const int length = static_cast<int>(std::strlen(text.get()));
    cMidiParserReadTextMem stream(text.get());
    check(stream.getSize() == length / 2);
    for (int i = 0; i < length / 2 + 4; ++i)
    {
        const int byte = stream.readByte();
        check(stream.getPosition() == i + 1);
        if (i >= length / 2)
        {
            check(byte == 0);
            continue;
        }
        const char high = text[2 * i];
        const char low = text[2 * i + 1];
        check(byte >= -16 && byte <= 255);
        check((byte >= 0) == (isHexDigit(high) && isHexDigit(low)));
        if (byte < 0)
            continue;
        std::vector<char> written;
        cMidiParserWriteTextMem writer(written);
        writer.writeByte(byte);
        check(written.size() == 2 && written[0] == upper(high) && written[1] == upper(low));
    }
    return 0;
}
