// MIDI file byte streams over raw bytes: the input is the data, held in exactly its own bytes.
// Properties: every byte inside reads back as it is; reads past the end touch nothing, return 0 and
// still advance, so a variable-length number cut off by the end finishes; the two writers hand the
// same bytes back (the text one through the hexadecimal reader).
#include "midi/MidiParserStreams.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}

// The variable-length numbers of a MIDI track, one after another, as the file reader takes them: a
// number ends at its first byte without the top bit, and none runs on past the end of the data.
void readNumbers(const uint8_t* iData, int iSize)
{
    cMidiParserReadStreamMem stream(iSize, iData);
    while (stream.getPosition() < stream.getSize())
    {
        const int start = stream.getPosition();
        int byte = 0;
        do
        {
            byte = stream.readByte();
            check(byte >= 0 && byte <= 255);
            check(stream.getPosition() <= iSize + 1);
        } while (byte & 0x80);
        check(stream.getPosition() > start);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize > 1 << 20)
        return 0;
    const int size = static_cast<int>(iSize);
    cMidiParserReadStreamMem stream(size, iData);
    check(stream.getSize() == size);
    std::vector<uint8_t> bytes;
    std::vector<char> text;
    cMidiParserWriteStreamMem byteWriter(bytes);
    cMidiParserWriteTextMem textWriter(text);
    for (int i = 0; i < size + 4; ++i)
    {
        const int byte = stream.readByte();
        check(stream.getPosition() == i + 1);
        check(byte == (i < size ? iData[i] : 0));
        if (i < size)
        {
            check(byteWriter.writeByte(byte) == 1 && textWriter.writeByte(byte) == 1);
            check(byteWriter.getSize() == i + 1 && textWriter.getSize() == i + 1);
        }
    }
    check(bytes == std::vector<uint8_t>(iData, iData + iSize));
    check(text.size() == 2 * iSize);
    text.push_back('\0');
    cMidiParserReadTextMem reader(text.data());
    check(reader.getSize() == size);
    for (int i = 0; i < size; ++i)
        check(reader.readByte() == iData[i]);
    readNumbers(iData, size);
    return 0;
}
