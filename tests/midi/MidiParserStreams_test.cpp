/*
 * Tests the memory streams the MIDI parser reads and writes through. One reader turns pairs of hex
 * digits into bytes, another reads raw bytes from a buffer, and two writers append either hex text
 * or raw bytes to a caller's vector. Reading past the end returns 0 and still advances the
 * position, and sizes count bytes, not characters.
 */
#include "midi/MidiParserStreams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

// Collects iCount reads in order, including any that run past the end.
std::vector<int> readAll(iMidiParserReadStream& ioStream, int iCount)
{
    std::vector<int> bytes;
    for (int i = 0; i < iCount; ++i)
        bytes.push_back(ioStream.readByte());
    return bytes;
}

TEST(MidiParserReadTextMem, ReadsPairsOfHexDigitsHighDigitFirst)
{
    cMidiParserReadTextMem stream("4d546864");
    // Eight characters make four bytes.
    EXPECT_EQ(stream.getSize(), 4);
    EXPECT_EQ(stream.getPosition(), 0);
    EXPECT_EQ(readAll(stream, 2), (std::vector<int>{0x4D, 0x54}));
    EXPECT_EQ(stream.getPosition(), 2);
    EXPECT_EQ(readAll(stream, 2), (std::vector<int>{0x68, 0x64}));
}

struct cPairCase
{
    const char* fText;
    int fByte;
};

class MidiParserReadTextPairs : public ::testing::TestWithParam<cPairCase>
{
};

TEST_P(MidiParserReadTextPairs, ByteIsTheSignedCombinationOfTheDigits)
{
    cMidiParserReadTextMem stream(GetParam().fText);
    EXPECT_EQ(stream.readByte(), GetParam().fByte);
}

// Upper and lower case digits read alike. The cases with characters that are not hex digits pin
// the values those inputs give, all of them negative.
INSTANTIATE_TEST_SUITE_P(Digits, MidiParserReadTextPairs,
                         ::testing::Values(cPairCase{"00", 0}, cPairCase{"FF", 255}, cPairCase{"fF", 255},
                                           cPairCase{"aB", 0xAB}, cPairCase{"G0", -16}, cPairCase{"0G", -1},
                                           cPairCase{"G5", -11}, cPairCase{"GG", -1}, cPairCase{" 9", -7}));

TEST(MidiParserReadTextMem, AnOddLastCharacterLiesOutsideTheStream)
{
    // The text lives in exactly its own bytes, so ASan catches any read past the terminating zero.
    const std::string source = "ABC";
    auto text = std::make_unique<char[]>(source.size() + 1);
    source.copy(text.get(), source.size());
    text[source.size()] = '\0';
    cMidiParserReadTextMem stream(text.get());
    // Three characters make one whole byte; the lone last character forms no byte.
    EXPECT_EQ(stream.getSize(), 1);
    // Only the first read finds data; the three after it return 0 yet still move the position on
    // to 4.
    EXPECT_EQ(readAll(stream, 4), (std::vector<int>{0xAB, 0, 0, 0}));
    EXPECT_EQ(stream.getPosition(), 4);
}

TEST(MidiParserReadStreamMem, PastTheEndReadsNothingAdvancesAndReturnsZero)
{
    auto data = std::make_unique<uint8_t[]>(3);
    data[0] = 0x81;
    data[1] = 0xFF;
    data[2] = 0x80;
    cMidiParserReadStreamMem stream(3, data.get());
    EXPECT_EQ(stream.getSize(), 3);
    // A variable-length number cut off after its continuation bytes ends on the 0 read past the end.
    EXPECT_EQ(readAll(stream, 5), (std::vector<int>{0x81, 0xFF, 0x80, 0, 0}));
    EXPECT_EQ(stream.getPosition(), 5);

    // An empty stream returns 0 on its first read and still advances to position 1.
    cMidiParserReadStreamMem empty(0, nullptr);
    EXPECT_EQ(empty.readByte(), 0);
    EXPECT_EQ(empty.getPosition(), 1);
    // A negative size is taken as 0, so the buffer behind it is never read.
    cMidiParserReadStreamMem negative(-5, data.get());
    EXPECT_EQ(negative.getSize(), 0);
    EXPECT_EQ(negative.readByte(), 0);
}

TEST(MidiParserWriteTextMem, WritesTwoUpperCaseDigitsPerByte)
{
    std::vector<char> text;
    cMidiParserWriteTextMem stream(text);
    // writeByte reports one byte written, and getSize counts bytes, not the two characters each
    // one takes.
    EXPECT_EQ(stream.writeByte(0x0A), 1);
    EXPECT_EQ(stream.getSize(), 1);
    EXPECT_EQ(std::string(text.begin(), text.end()), "0A");
    stream.writeByte(0xFE);
    EXPECT_EQ(stream.getSize(), 2);
    EXPECT_EQ(std::string(text.begin(), text.end()), "0AFE");

    // Round trip through the reader (the writer adds no terminating zero; the caller does).
    text.push_back('\0');
    cMidiParserReadTextMem reader(text.data());
    EXPECT_EQ(readAll(reader, 2), (std::vector<int>{0x0A, 0xFE}));
}

TEST(MidiParserWriteStreamMem, AppendsTheLowByteAndCountsTheWholeVector)
{
    std::vector<uint8_t> bytes{1, 2};
    cMidiParserWriteStreamMem stream(bytes);
    EXPECT_EQ(stream.getSize(), 2);
    // 0x1FF keeps only its low byte, 0xFF, and the size counts the two bytes the vector already
    // held.
    EXPECT_EQ(stream.writeByte(0x1FF), 1);
    EXPECT_EQ(stream.getSize(), 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 0xFF}));
}

} // namespace
