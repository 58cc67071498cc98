/*
 * Tests WAVReader on RIFF WAVE files built in memory by little-endian helpers and read through
 * MemoryByteReader, a reader whose end can be moved, or StreamByteReader over a disk file. le16
 * and le32 write values, chunk adds id, size and pad byte, fmtBody and fmtChunk build the format
 * chunk, and riff wraps the chunks with "WAVE" and a size that counts it. Parameterized suites
 * cover sample formats, single stored values, chunk layouts and header errors; further tests cover
 * data cut short by the file or by the source, and the system's own sounds. Frames outside what
 * the file holds are expected to read as silence.
 */
#include "platform/common/OmxAudioFiles.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace OmxAudioFiles;

namespace
{

std::string le16(int iValue)
{
    // Low byte first; a negative value gives its two's-complement bytes, so -2 gives FE FF.
    return {char(iValue & 0xFF), char((iValue >> 8) & 0xFF)};
}

std::string le32(int64_t iValue)
{
    // Negative values come out as their 32-bit two's complement, which the bad-size chunks rely
    // on.
    return le16(int(iValue & 0xFFFF)) + le16(int((iValue >> 16) & 0xFFFF));
}

// One chunk; odd bodies get their pad byte unless told otherwise.
std::string chunk(const std::string& iId, const std::string& iBody, bool iPad = true)
{
    std::string bytes = iId + le32(int64_t(iBody.size())) + iBody;
    // RIFF pads odd bodies to even length; the pad byte is not counted in the size.
    if (iPad && (iBody.size() & 1))
        bytes += '\0';
    return bytes;
}

std::string chunkWithSize(const std::string& iId, int64_t iSize, const std::string& iBody)
{
    // Writes the size as given, so it can disagree with the body: negative, huge, or more than
    // what follows.
    return iId + le32(iSize) + iBody;
}

std::string fmtBody(int iTag, int iChannels, int iRate, int iBlockAlign, int iBits)
{
    // Field order: tag, channels, rate, bytes per second (rate times block align), block align,
    // bits per sample.
    return le16(iTag) + le16(iChannels) + le32(iRate) + le32(int64_t(iRate) * iBlockAlign) +
           le16(iBlockAlign) + le16(iBits);
}

std::string fmtChunk(int iTag, int iChannels, int iBits, int iContainer)
{
    // Block align is container bytes times channels: 24 bits in 3 bytes, stereo, gives 6.
    return chunk("fmt ", fmtBody(iTag, iChannels, 44100, iContainer * iChannels, iBits));
}

std::string riff(const std::string& iChunks)
{
    // The RIFF size counts "WAVE" plus the chunks, hence the 4.
    return "RIFF" + le32(int64_t(iChunks.size()) + 4) + "WAVE" + iChunks;
}

// The stored bytes of one right-aligned integer sample.
std::string encodeInt(int32_t iValue, int iBits, int iContainer)
{
    // Left-justifies the value in its container: 20 bits in 3 bytes shift by 4, so 1 is stored as
    // 0x10.
    const int shift = 8 * iContainer - iBits;
    uint32_t stored = uint32_t(iValue) << shift;
    // 8-bit samples are stored unsigned with 128 as zero: 0 becomes 128 and -128 becomes 0.
    if (iContainer == 1)
        stored += 128;
    std::string bytes;
    for (int i = 0; i < iContainer; ++i)
        bytes += char((stored >> (8 * i)) & 0xFF);
    return bytes;
}

std::string encodeFloat(float iValue)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &iValue, 4);
    return bytes;
}

// A byte source whose end can be moved after the header has been read.
class ShrinkingReader : public ByteReader
{
public:
    // fMemory reads from fBytes' storage; fBytes is declared first, so it is built before fMemory
    // takes its data pointer.
    explicit ShrinkingReader(std::string iBytes)
        : fBytes(std::move(iBytes)), fMemory(fBytes.data(), fBytes.size())
    {
    }
    int read(int iOffset, int iSize, void* oBuffer) override
    {
        // Bytes at or past fLimit are missing: a read starting there returns 0, and one crossing
        // it is cut short.
        const int64_t room = int64_t(fLimit) - iOffset;
        return room <= 0 ? 0 : fMemory.read(iOffset, int(std::min<int64_t>(iSize, room)), oBuffer);
    }
    // Left at the largest int until a test lowers it after the header is read.
    int fLimit = std::numeric_limits<int>::max();

private:
    std::string fBytes;
    MemoryByteReader fMemory;
};

// fContainer is the bytes one sample occupies; fBits may be fewer.
struct Format
{
    const char* fName;
    int fTag;
    int fBits;
    int fContainer;
    int fChannels;
};

class WavFormats : public testing::TestWithParam<Format>
{
};

TEST_P(WavFormats, ReadsEveryFrameAsIntsAndFloats)
{
    const Format format = GetParam();
    // Tag 3 marks float data, tag 1 integer data.
    const bool isFloat = format.fTag == 3;
    // More frames than one read piece holds, so the piecewise reads are crossed.
    const int frames = 3001;
    const int values = frames * format.fChannels;
    // top is 2^(bits-1), the size of the most negative value: 32768 for 16 bits, 1 for 1 bit.
    const int64_t top = int64_t(1) << (format.fBits - 1);
    std::vector<int32_t> ints(values);
    std::vector<float> floats(values);
    std::string data;
    for (int i = 0; i < values; ++i)
    {
        if (isFloat)
        {
            floats[i] = float(std::sin(i * 0.01) * 1.5);
            // The expected int is the float times 2^23, rounded half up and clamped to int32; the
            // samples stay within ±1.5, so 0.5 would give 4194304.
            ints[i] = int32_t(
                std::clamp(std::floor(double(floats[i] * 8388608.0f) + 0.5), -2147483648.0, 2147483647.0));
            data += encodeFloat(floats[i]);
        }
        else
        {
            // Both extremes, zero and a spread of values between.
            const int64_t v = i == 0   ? top - 1
                              : i == 1 ? -top
                              : i == 2 ? 0
                                       : (int64_t(i) * 7919 % (2 * top)) - top;
            // Past the first three, i times 7919 modulo 2·top, less top, lands in [-top, top); for
            // 1 bit every value is 0 or -1.
            ints[i] = int32_t(v);
            // Integer samples read as floats are divided by top: 16-bit -32768 gives -1.0.
            floats[i] = float(double(v) / double(top));
            data += encodeInt(int32_t(v), format.fBits, format.fContainer);
        }
    }
    // A LIST chunk after the data must not be taken as samples.
    const std::string file = riff(fmtChunk(format.fTag, format.fChannels, format.fBits, format.fContainer) +
                                  chunk("data", data) + chunk("LIST", "trailing"));
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(&source);

    EXPECT_EQ(reader.getNumFrames(), frames);
    EXPECT_EQ(reader.getNumChannels(), format.fChannels);
    EXPECT_EQ(reader.getBitsPerSample(), format.fBits);
    EXPECT_EQ(reader.getSampleRate(), 44100.0);
    EXPECT_EQ(reader.isFloatFormat(), isFloat);

    std::vector<int32_t> readInts(values);
    std::vector<float> readFloats(values);
    {
        // The loader reads through stack buffers only.
        const qrvtest::NoAllocScope noAlloc;
        reader.readInts(0, frames, readInts.data());
        reader.readFloats(0, frames, readFloats.data());
    }
    EXPECT_EQ(readInts, ints);
    EXPECT_EQ(readFloats, floats);

    // A read from the middle sees the same frames.
    std::vector<float> middle(5 * format.fChannels);
    // Frame 1234 starts at value 1234 times channels in the interleaved vector.
    reader.readFloats(1234, 5, middle.data());
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), floats.begin() + 1234 * format.fChannels));
}

// Int12In16 and Int20In24 keep fewer bits than their container; Int1Mono holds only 0 and -1.
INSTANTIATE_TEST_SUITE_P(Formats, WavFormats,
                         testing::Values(Format{"Int8Mono", 1, 8, 1, 1}, Format{"Int8Stereo", 1, 8, 1, 2},
                                         Format{"Int12In16Mono", 1, 12, 2, 1},
                                         Format{"Int16Stereo", 1, 16, 2, 2},
                                         Format{"Int20In24Stereo", 1, 20, 3, 2},
                                         Format{"Int24Mono", 1, 24, 3, 1}, Format{"Int24Stereo", 1, 24, 3, 2},
                                         Format{"Int32Stereo", 1, 32, 4, 2}, Format{"Int1Mono", 1, 1, 1, 1},
                                         Format{"FloatMono", 3, 32, 4, 1}, Format{"FloatStereo", 3, 32, 4, 2},
                                         Format{"Int16SixChannels", 1, 16, 2, 6}),
                         [](const auto& iInfo) { return std::string(iInfo.param.fName); });

struct SampleCase
{
    const char* fName;
    int fTag;
    int fBits;
    std::string fBytes;
    int32_t fInt;
    float fFloat;
};

class WavSamples : public testing::TestWithParam<SampleCase>
{
};

TEST_P(WavSamples, ConvertsStoredBytes)
{
    const SampleCase sample = GetParam();
    // The stored bytes give the container size.
    const int container = int(sample.fBytes.size());
    const std::string file =
        riff(fmtChunk(sample.fTag, 1, sample.fBits, container) + chunk("data", sample.fBytes));
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(&source);
    // Both outputs start at 99 so an unwritten value shows.
    int32_t value = 99;
    float real = 99.0f;
    reader.readInts(0, 1, &value);
    reader.readFloats(0, 1, &real);
    EXPECT_EQ(value, sample.fInt);
    EXPECT_EQ(real, sample.fFloat);
}

// Integer samples become floats divided by 2^(bits-1); float samples become ints scaled by 2^23
// and clamped, so 1000.0 saturates at the int32 limits while its float stays 1000.
INSTANTIATE_TEST_SUITE_P(
    Bytes, WavSamples,
    testing::Values(SampleCase{"Int24Min", 1, 24, std::string("\x00\x00\x80", 3), -8388608, -1.0f},
                    SampleCase{"Int24Max", 1, 24, std::string("\xFF\xFF\x7F", 3), 8388607,
                               8388607.0f / 8388608.0f},
                    SampleCase{"Int8Centre", 1, 8, std::string("\x80", 1), 0, 0.0f},
                    SampleCase{"Int8Min", 1, 8, std::string("\x00", 1), -128, -1.0f},
                    SampleCase{"Int32Max", 1, 32, std::string("\xFF\xFF\xFF\x7F", 4), 2147483647,
                               float(2147483647.0 / 2147483648.0)},
                    SampleCase{"Int20ShiftedBy4", 1, 20, std::string("\x10\x00\x80", 3), -524287,
                               float(-524287.0 / 524288.0)},
                    SampleCase{"FloatHalf", 3, 32, encodeFloat(0.5f), 4194304, 0.5f},
                    SampleCase{"FloatClampedHigh", 3, 32, encodeFloat(1000.0f), 2147483647, 1000.0f},
                    SampleCase{"FloatClampedLow", 3, 32, encodeFloat(-1000.0f), -2147483647 - 1, -1000.0f}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST(WavReader, Int32MaxIsJustBelowOne)
{
    // 2147483647 / 2^31 rounds to 1.0f as a float, so equality with one is allowed.
    const std::string file = riff(fmtChunk(1, 1, 32, 4) + chunk("data", "\xFF\xFF\xFF\x7F"));
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(&source);
    float value = 0;
    reader.readFloats(0, 1, &value);
    EXPECT_GT(value, 0.999f);
    EXPECT_LE(value, 1.0f);
}

struct Layout
{
    const char* fName;
    std::string fFile;
    std::vector<int32_t> fInts;
};

class WavLayouts : public testing::TestWithParam<Layout>
{
};

TEST_P(WavLayouts, FindsTheSamples)
{
    const Layout layout = GetParam();
    MemoryByteReader source(layout.fFile.data(), layout.fFile.size());
    WAVReader reader(&source);
    // Filled with 99 so any value the reader skips shows.
    std::vector<int32_t> values(reader.getNumFrames(), 99);
    reader.readInts(0, reader.getNumFrames(), values.data());
    EXPECT_EQ(values, layout.fInts);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, WavLayouts,
    testing::Values(
        // An odd "LIST" chunk with its pad byte before the format, an odd unknown chunk between, and a
        // broken chunk after the data that is never looked at.
        Layout{"OddChunksArePadded",
               riff(chunk("LIST", "odd") + fmtChunk(1, 1, 16, 2) + chunk("junk", "12345") +
                    chunk("data", encodeInt(1000, 16, 2) + encodeInt(-2, 16, 2)) +
                    chunkWithSize("tail", -5, "")),
               {1000, -2}},
        // Data first, of odd size: its pad byte is not a sample.
        Layout{"DataBeforeFormat", riff(chunk("data", "\x81\x7F\x80") + fmtChunk(1, 1, 8, 1)), {1, -1, 0}},
        Layout{"EmptyData", riff(fmtChunk(1, 2, 16, 2) + chunk("data", "")), {}}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

struct BadFile
{
    const char* fName;
    std::string fBytes;
    const char* fText;
};

class WavBadFiles : public testing::TestWithParam<BadFile>
{
};

TEST_P(WavBadFiles, ThrowTheReadersError)
{
    const BadFile bad = GetParam();
    MemoryByteReader source(bad.fBytes.data(), bad.fBytes.size());
    try
    {
        // The constructor reads the whole header and throws on the first problem; the message must
        // match exactly.
        WAVReader reader(&source);
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), bad.fText);
    }
}

// Valid format and data chunks the bad files are built around.
const std::string kFmt16 = fmtChunk(1, 1, 16, 2);
const std::string kData = chunk("data", "\x01\x02");

// A RIFF size of 3 cannot hold "WAVE", and a size of exactly 4 holds no chunks, so the format is
// missing. 16-bit mono needs a block align of 2, not 3. Bit depths 0 and 33 are refused, while 1
// and 32 read in the format suite. With 44 header bytes before it, a data size of 0x7FFFFFF0 would
// end past the largest int, unlike 0x7FFF0000 below. TruncatedFormat keeps the 8-byte header and 6
// of the 16 body bytes it claims.
INSTANTIATE_TEST_SUITE_P(
    Headers, WavBadFiles,
    testing::Values(
        BadFile{"Empty", "", "End of file error"}, BadFile{"ShortRiff", "RIFF\x10\x00", "End of file error"},
        BadFile{"NotRiff", "RIFX" + le32(40) + "WAVE" + kFmt16 + kData,
                "Invalid WAV file (not valid RIFF WAVE format)"},
        BadFile{"NotWave", "RIFF" + le32(40) + "AVI " + kFmt16 + kData,
                "Invalid WAV file (not valid RIFF WAVE format)"},
        BadFile{"RiffSize3", "RIFF" + le32(3) + "WAVE", "Invalid WAV file (not valid RIFF WAVE format)"},
        BadFile{"RiffSize4", "RIFF" + le32(4) + "WAVE" + kFmt16 + kData,
                "Invalid WAV file (missing format chunk)"},
        BadFile{"NegativeChunk", riff(chunkWithSize("LIST", -2, "") + kFmt16 + kData),
                "Invalid WAV file (encountered an invalid chunk size)"},
        BadFile{"TwoFormats", riff(kFmt16 + kFmt16 + kData),
                "Invalid WAV file (found more than one format chunk)"},
        BadFile{"SmallFormat", riff(chunk("fmt ", fmtBody(1, 1, 44100, 2, 16).substr(0, 14)) + kData),
                "Invalid WAV file (format chunk too small)"},
        BadFile{"ZeroBits", riff(chunk("fmt ", fmtBody(1, 1, 44100, 0, 0)) + kData),
                "Invalid WAV file (unsupported bit resolution)"},
        BadFile{"Bits33", riff(chunk("fmt ", fmtBody(1, 1, 44100, 5, 33)) + kData),
                "Invalid WAV file (unsupported bit resolution)"},
        BadFile{"BlockAlign", riff(chunk("fmt ", fmtBody(1, 1, 44100, 3, 16)) + kData),
                "Invalid WAV file (invalid block align)"},
        BadFile{"Float24", riff(fmtChunk(3, 1, 24, 3) + kData),
                "Cannot read WAV file (unsupported float format)"},
        BadFile{"Extensible", riff(fmtChunk(0xFFFE, 1, 16, 2) + kData),
                "Cannot read WAV file (unsupported format tag)"},
        BadFile{"Adpcm", riff(fmtChunk(2, 1, 16, 2) + kData),
                "Cannot read WAV file (unsupported format tag)"},
        BadFile{"NoFormat", riff(kData), "Invalid WAV file (missing format chunk)"},
        BadFile{"NoData", riff(kFmt16), "Invalid WAV file (missing data chunk)"},
        BadFile{"TwoData", riff(kData + kData + kFmt16), "Invalid WAV file (found more than one data chunk)"},
        BadFile{"ZeroChannels", riff(chunk("fmt ", fmtBody(1, 0, 44100, 0, 16)) + kData),
                "Invalid WAV file (invalid channel count)"},
        BadFile{"NegativeChannels", riff(chunk("fmt ", fmtBody(1, -1, 44100, -2, 16)) + kData),
                "Invalid WAV file (invalid channel count)"},
        BadFile{"AbsurdChannels", riff(chunk("fmt ", fmtBody(1, 4097, 44100, 4097, 8)) + kData),
                "Invalid WAV file (invalid channel count)"},
        // A skip that would wrap 32-bit positions back to the start of the file.
        BadFile{"WrappingChunk", "RIFF" + le32(0x7FFFFFFF) + "WAVE" + chunkWithSize("LIST", 0x7FFFFFF0, ""),
                "Invalid WAV file (encountered an invalid chunk size)"},
        BadFile{"DataPastOffsets", riff(kFmt16 + chunkWithSize("data", 0x7FFFFFF0, "\x01\x02")),
                "Invalid WAV file (encountered an invalid chunk size)"},
        BadFile{"TruncatedFormat", riff(kFmt16.substr(0, 14)), "End of file error"},
        BadFile{"TruncatedChunkHeader", riff(kFmt16 + "da"), "End of file error"}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST(WavReader, TruncatedDataGivesTheFramesTheFileHolds)
{
    // The data chunk claims far more than the file holds, even more than memory could.
    const std::string samples = encodeInt(5, 24, 3) + encodeInt(-5, 24, 3) + encodeInt(7, 24, 3) + "\x01\x02";
    // 0x7FFF0000 bytes are claimed but 11 follow; a frame is 2 channels × 3 bytes = 6 bytes, so
    // one whole frame fits.
    const std::string file = riff(fmtChunk(1, 2, 24, 3) + chunkWithSize("data", 0x7FFF0000, samples));
    MemoryByteReader source(file.data(), file.size());
    WAVReader reader(&source);
    EXPECT_EQ(reader.getNumFrames(), 1);

    // Frames before and after the file read as silence.
    int32_t values[6] = {9, 9, 9, 9, 9, 9};
    // Frame -1 and frame 1, of which only 5 of 6 bytes exist, read as zeros around frame 0's 5 and
    // -5.
    reader.readInts(-1, 3, values);
    EXPECT_EQ(std::vector<int32_t>(values, values + 6), (std::vector<int32_t>{0, 0, 5, -5, 0, 0}));
}

TEST(WavReader, SourceThatStopsDeliveringGivesSilence)
{
    std::string data;
    for (int i = 0; i < 4000; ++i)
        data += encodeInt(100, 8, 1);
    const std::string file = riff(fmtChunk(1, 1, 8, 1) + chunk("data", data));
    ShrinkingReader source(file);
    WAVReader reader(&source);
    ASSERT_EQ(reader.getNumFrames(), 4000);
    // The header is 44 bytes (12 RIFF, 24 format, 8 data header); cutting 1000 of 4044 bytes
    // leaves 3000 data bytes, so frames 0 to 2999 arrive and the rest are silence.
    source.fLimit = int(file.size()) - 1000;

    std::vector<int32_t> ints(4000, 9);
    reader.readInts(0, 4000, ints.data());
    EXPECT_EQ(ints[2999], 100);
    EXPECT_EQ(ints[3000], 0);
    EXPECT_EQ(ints[3999], 0);
    std::vector<float> floats(4000, 9.0f);
    reader.readFloats(0, 4000, floats.data());
    // The 8-bit value 100 over 128.
    EXPECT_EQ(floats[2999], 100.0f / 128.0f);
    EXPECT_EQ(floats[3000], 0.0f);
}

TEST(ByteReaders, MemoryReaderStopsAtItsEnd)
{
    const char bytes[] = "abcdef";
    MemoryByteReader reader(bytes, 6);
    char out[8] = {};
    // From 4 only "ef" remain; an offset at the end, a negative offset or a negative size each
    // give 0.
    EXPECT_EQ(reader.read(4, 8, out), 2);
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(reader.read(6, 1, out), 0);
    EXPECT_EQ(reader.read(-1, 1, out), 0);
    EXPECT_EQ(reader.read(0, -1, out), 0);
}

// A stream that reads exactly what it is asked, as the resource streams do, over a disk file.
class FileStream
{
public:
    explicit FileStream(const std::string& iPath) : fFile(iPath, std::ios::binary)
    {
        fFile.seekg(0, std::ios::end);
        // The size is the position of the end; later reads seek back first.
        fSize = int(fFile.tellg());
    }
    int getSize() const { return fSize; }
    void seek(int iPosition) { fFile.seekg(iPosition); }
    void read(int iCount, void* oBuffer)
    {
        // Flags any read past the end, so StreamByteReader must keep its requests within the
        // stream's size.
        EXPECT_LE(int(fFile.tellg()) + iCount, fSize) << "read past the end of the stream";
        fFile.read(static_cast<char*>(oBuffer), iCount);
    }

private:
    std::ifstream fFile;
    int fSize = 0;
};

TEST(WavReader, ReadsTheSystemSounds)
{
    const std::filesystem::path folder = "/usr/share/sounds/alsa";
    // Runs only where these sound files are installed.
    if (!std::filesystem::exists(folder / "Front_Center.wav"))
        GTEST_SKIP() << "alsa-utils sounds are not installed";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().extension() != ".wav")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FileStream stream(entry.path().string());
        StreamByteReader<FileStream> source(stream);
        WAVReader reader(&source);
        ASSERT_EQ(reader.getNumChannels(), 1);
        ASSERT_EQ(reader.getBitsPerSample(), 16);
        EXPECT_EQ(reader.getSampleRate(), 48000.0);
        const int frames = reader.getNumFrames();
        ASSERT_GT(frames, 48000);

        // The samples are the 16-bit values after the "data" chunk header.
        const std::size_t data = bytes.find("data") + 8;
        ASSERT_LE(data + std::size_t(frames) * 2, bytes.size());
        std::vector<int32_t> ints(frames);
        std::vector<float> floats(frames);
        reader.readInts(0, frames, ints.data());
        reader.readFloats(0, frames, floats.data());
        int loud = 0;
        for (int i = 0; i < frames; ++i)
        {
            const int16_t stored =
                int16_t(uint8_t(bytes[data + 2 * i]) | uint8_t(bytes[data + 2 * i + 1]) << 8);
            ASSERT_EQ(ints[i], stored) << "frame " << i;
            // Floats are the 16-bit values over 32768.
            ASSERT_EQ(floats[i], float(stored / 32768.0)) << "frame " << i;
            loud += std::abs(stored) > 1000;
        }
        // More than 1000 loud samples shows real audio was read, not silence.
        EXPECT_GT(loud, 1000);
    }
    EXPECT_GE(files, 9);
}

} // namespace
