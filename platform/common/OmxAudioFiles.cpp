/*
 * Checks a RIFF WAVE header from a byte source and reads its sample frames as 32-bit integers or
 * floats. The constructor walks the chunks until it has one format chunk and one data chunk, then
 * probes the source to count the frames actually present. readInts and readFloats use readClipped
 * to zero frames outside the file. They read the rest through fixed stack pieces, and a value of
 * the other kind goes through that kind's reader and convertInPieces. MemoryByteReader supplies
 * bytes from a memory block.
 */
#include "platform/common/OmxAudioFiles.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace OmxAudioFiles
{

namespace
{

// Every read goes through a fixed stack buffer of this size; nothing is allocated while reading.
constexpr int kPieceBytes = 8192;
// Samples are converted through 4-byte values (int32_t or float), giving 2048 values per piece.
constexpr int kPieceValues = kPieceBytes / 4;

// A frame must fit in one piece, and one piece must hold at least one frame of values.
constexpr int kMaxChannels = kPieceValues;

// ByteReader::read takes an int offset, so no byte past this position can be addressed.
constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();

// Packs the four characters big-endian, so the value equals readBigEndian32 of those same bytes in
// the file.
constexpr uint32_t fourCC(const char (&iId)[5])
{
    return uint32_t(uint8_t(iId[0])) << 24 | uint32_t(uint8_t(iId[1])) << 16 |
           uint32_t(uint8_t(iId[2])) << 8 | uint32_t(uint8_t(iId[3]));
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;

[[noreturn]] void fail(const char* iText)
{
    throw Exception(iText);
}

[[noreturn]] void failChunkSize()
{
    fail("Invalid WAV file (encountered an invalid chunk size)");
}

// Header bytes as the source delivered them; a read outside them is an end-of-file error.
class HeaderBytes
{
public:
    // iSize is the count the source actually delivered, so a file shorter than the header makes
    // at() fail with an end-of-file error.
    HeaderBytes(const unsigned char* iBytes, int iSize) : fBytes(iBytes), fSize(iSize) {}

    uint32_t readBigEndian32(int iPos) const
    {
        const unsigned char* p = at(iPos, 4);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    int32_t readLittle32(int iPos) const
    {
        const unsigned char* p = at(iPos, 4);
        return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    int16_t readLittle16(int iPos) const
    {
        const unsigned char* p = at(iPos, 2);
        return int16_t(uint16_t(p[0] | p[1] << 8));
    }

private:
    const unsigned char* at(int iPos, int iCount) const
    {
        if (iPos < 0 || iPos + iCount > fSize)
            fail("End of file error");
        return fBytes + iPos;
    }

    const unsigned char* fBytes;
    int fSize;
};

// Clamps the reported count to 0..iSize, so a source returning a negative or oversized count
// cannot push later indexing past the buffer.
int readExactly(ByteReader& iSource, int64_t iOffset, int iSize, unsigned char* oBuffer)
{
    const int got = iSource.read(int(iOffset), iSize, oBuffer);
    return std::clamp(got, 0, iSize);
}

// Decodes one little-endian sample and sign-extends it to 32 bits. The arithmetic right shift then
// drops the padding bits, leaving the value at the file's bit depth. 8-bit samples are unsigned:
// byte 0x80 gives 0 and 0x00 gives -128. The 24-bit bytes 00 00 80 get the sign mask and give
// -8388608; with 20 bits in 3 bytes, the shift of 4 divides that by 16.
int32_t sampleFromBytes(const unsigned char* iBytes, int iWidth, int iShift)
{
    switch (iWidth)
    {
    case 1:
        return (int32_t(iBytes[0]) - 128) >> iShift;
    case 2:
        return int32_t(int16_t(uint16_t(iBytes[0] | iBytes[1] << 8))) >> iShift;
    case 3:
    {
        const uint32_t sign = (iBytes[2] & 0x80) ? 0xFF000000u : 0u;
        return int32_t(uint32_t(iBytes[0]) | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]) << 16 | sign) >>
               iShift;
    }
    // Width 4, the only other width the constructor's checks allow.
    default:
        return int32_t(uint32_t(iBytes[0]) | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]) << 16 |
                       uint32_t(iBytes[3]) << 24) >>
               iShift;
    }
}

// Scales by 2^23 and rounds half up: 0.5 gives 4194304 and -1.0 gives -8388608. NaN gives 0, and
// an infinity or any result beyond int32 is clamped to its limit.
int32_t floatToInt(float iSample)
{
    const float product = iSample * 8388608.0f;
    const double rounded = std::floor(double(product) + 0.5);
    if (std::isnan(rounded))
        return 0;
    if (rounded >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rounded <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(rounded);
}

} // namespace

// A null pointer gives size 0, so every read returns 0.
MemoryByteReader::MemoryByteReader(const void* iData, std::size_t iSize)
    : fData(static_cast<const unsigned char*>(iData)), fSize(iData ? iSize : 0)
{
}

int MemoryByteReader::read(int iOffset, int iSize, void* oBuffer)
{
    // A read starting at or past the end, or with a non-positive size, returns 0; otherwise it is
    // cut short at the end.
    if (iOffset < 0 || iSize <= 0 || std::size_t(iOffset) >= fSize)
        return 0;
    const std::size_t count = std::min(std::size_t(iSize), fSize - std::size_t(iOffset));
    std::memcpy(oBuffer, fData + iOffset, count);
    return int(count);
}

WAVReader::WAVReader(ByteReader* iSource) : fSource(iSource)
{
    unsigned char riff[12];
    const HeaderBytes riffHeader(riff, readExactly(*fSource, 0, 12, riff));
    const uint32_t riffId = riffHeader.readBigEndian32(0);
    const int32_t riffSize = riffHeader.readLittle32(4);
    const uint32_t formType = riffHeader.readBigEndian32(8);
    // riffSize must at least cover the 4-byte form type that follows it.
    if (riffId != fourCC("RIFF") || riffSize <= 3 || formType != fourCC("WAVE"))
        fail("Invalid WAV file (not valid RIFF WAVE format)");

    // Positions are 64-bit here so that no size in the file can wrap them.
    const int64_t end = int64_t(riffSize) + 8;
    int64_t chunkStart = 12;
    bool haveFormat = false;
    bool haveData = false;
    int32_t dataSize = 0;
    // Stops as soon as both chunks are found, so chunks after them are never read.
    while (chunkStart < end && !(haveFormat && haveData))
    {
        // The chunk header itself must lie within the addressable range.
        if (chunkStart + 8 > kMaxOffset)
            failChunkSize();
        unsigned char chunkBytes[8];
        const HeaderBytes chunkHeader(chunkBytes, readExactly(*fSource, chunkStart, 8, chunkBytes));
        const uint32_t chunkId = chunkHeader.readBigEndian32(0);
        const int32_t chunkSize = chunkHeader.readLittle32(4);
        // A size field of 2^31 or more reads as negative here and is rejected.
        if (chunkSize < 0)
            failChunkSize();

        if (chunkId == fourCC("fmt "))
        {
            if (haveFormat)
                fail("Invalid WAV file (found more than one format chunk)");
            // Only the first 16 bytes are read; any extension bytes are skipped by the chunk
            // advance.
            if (chunkSize < 16)
                fail("Invalid WAV file (format chunk too small)");
            unsigned char formatBytes[16];
            const HeaderBytes format(formatBytes, readExactly(*fSource, chunkStart + 8, 16, formatBytes));
            const uint16_t formatTag = uint16_t(format.readLittle16(0));
            const int16_t channels = format.readLittle16(2);
            const int32_t sampleRate = format.readLittle32(4);
            const int16_t blockAlign = format.readLittle16(12);
            const int16_t bits = format.readLittle16(14);
            if (bits < 1 || bits > 32)
                fail("Invalid WAV file (unsupported bit resolution)");
            if (channels < 1 || channels > kMaxChannels)
                fail("Invalid WAV file (invalid channel count)");
            // Each sample takes whole bytes: 24-bit stereo needs 3 * 2 = 6, and 12-bit mono needs
            // 2.
            if (blockAlign != (bits + 7) / 8 * channels)
                fail("Invalid WAV file (invalid block align)");
            if (formatTag == kFormatFloat)
            {
                if (bits != 32)
                    fail("Cannot read WAV file (unsupported float format)");
                fIsFloat = true;
            }
            else if (formatTag == kFormatPcm)
                fIsFloat = false;
            else
                fail("Cannot read WAV file (unsupported format tag)");
            fChannels = channels;
            fSampleRate = sampleRate;
            fBlockAlign = blockAlign;
            fBitsPerSample = bits;
            haveFormat = true;
        }
        else if (chunkId == fourCC("data"))
        {
            if (haveData)
                fail("Invalid WAV file (found more than one data chunk)");
            // Every sample must be addressable by the source's 32-bit offsets.
            if (chunkStart + 8 + chunkSize > kMaxOffset)
                failChunkSize();
            fDataOffset = int32_t(chunkStart + 8);
            dataSize = chunkSize;
            haveData = true;
        }
        // Odd-sized chunks are followed by a pad byte.
        chunkStart += 8 + int64_t(chunkSize) + (chunkSize & 1);
    }
    // Reaching here without a chunk means the walk ran past the RIFF end first.
    if (!haveFormat)
        fail("Invalid WAV file (missing format chunk)");
    if (!haveData)
        fail("Invalid WAV file (missing data chunk)");

    // Callers size their buffers by the frame count, so it never exceeds what the file holds.
    fFrameCount = availableDataBytes(dataSize) / fBlockAlign;
}

// If the last declared data byte is readable, all the data is taken as present. Otherwise a binary
// search finds the first missing index, assuming the source is contiguous. For example, with 100
// declared bytes of which the source holds 40, low converges to 40. With a 4-byte block align, the
// frame count is then 10.
int WAVReader::availableDataBytes(int iDataSize)
{
    unsigned char probe;
    const auto present = [&](int iIndex) { return fSource->read(fDataOffset + iIndex, 1, &probe) == 1; };
    if (iDataSize == 0 || present(iDataSize - 1))
        return iDataSize;
    // The source ends inside the data: find its end by halving.
    int low = 0;
    int high = iDataSize - 1;
    while (low < high)
    {
        const int middle = low + (high - low) / 2;
        if (present(middle))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Splits frames [start, start + count) into zeros before frame 0, a read of the part inside [0,
// fFrameCount), and zeros after it; output positions are relative to start. With 100 frames, start
// -10 and count 30: output frames 0..9 are zeroed and file frames 0..19 land at output frame 10. A
// negative count reads nothing.
template <class tValue, class tRead>
void WAVReader::readClipped(int iStartFrame, int iCount, tValue* oOutput, tRead iReadInside)
{
    const int64_t start = iStartFrame;
    const int64_t stop = start + std::max(iCount, 0);
    const int64_t insideStart = std::clamp<int64_t>(start, 0, fFrameCount);
    const int64_t insideStop = std::clamp<int64_t>(stop, insideStart, fFrameCount);
    const std::size_t channels = std::size_t(fChannels);
    const auto silence = [&](int64_t iFrom, int64_t iTo)
    {
        if (iTo > iFrom)
            std::fill(oOutput + std::size_t(iFrom - start) * channels,
                      oOutput + std::size_t(iTo - start) * channels, tValue(0));
    };
    silence(start, std::min(stop, insideStart));
    if (insideStop > insideStart)
        iReadInside(int(insideStart), int(insideStop - insideStart),
                    oOutput + std::size_t(insideStart - start) * channels);
    silence(std::max(start, insideStop), stop);
}

void WAVReader::readInts(int iStartFrame, int iCount, int32_t* oOutput)
{
    readClipped(iStartFrame, iCount, oOutput,
                [this](int iStart, int iFrames, int32_t* oOut) { readIntFrames(iStart, iFrames, oOut); });
}

void WAVReader::readFloats(int iStartFrame, int iCount, float* oOutput)
{
    readClipped(iStartFrame, iCount, oOutput,
                [this](int iStart, int iFrames, float* oOut) { readFloatFrames(iStart, iFrames, oOut); });
}

// Zero-fills the bytes the source did not deliver and returns the number of whole frames it did
// deliver.
int WAVReader::readPiece(int iStartFrame, int iCount, unsigned char* oBytes)
{
    const int size = fBlockAlign * iCount;
    const int got = readExactly(*fSource, fDataOffset + int64_t(fBlockAlign) * iStartFrame, size, oBytes);
    std::memset(oBytes + got, 0, std::size_t(size - got));
    return got / fBlockAlign;
}

// Reads frames into a stack buffer of kPieceValues values and converts each value. A piece is
// kPieceValues / channels frames, at least 1 because channels never exceeds kMaxChannels; stereo
// gives 1024 frames per piece.
template <class tScratch, class tValue, class tRead, class tConvert>
void WAVReader::convertInPieces(int iStartFrame, int iCount, tValue* oOutput, tRead iRead, tConvert iConvert)
{
    tScratch scratch[kPieceValues];
    const int channels = fChannels;
    const int piece = kPieceValues / channels;
    for (int done = 0; done < iCount; done += piece)
    {
        const int frames = std::min(piece, iCount - done);
        iRead(iStartFrame + done, frames, scratch);
        tValue* out = oOutput + std::size_t(done) * channels;
        for (int i = 0; i < frames * channels; ++i)
            out[i] = iConvert(scratch[i]);
    }
}

void WAVReader::readIntFrames(int iStartFrame, int iCount, int32_t* oOutput)
{
    const int channels = fChannels;
    if (fIsFloat)
    {
        convertInPieces<float>(
            iStartFrame, iCount, oOutput,
            [this](int iStart, int iFrames, float* oOut) { readFloatFrames(iStart, iFrames, oOut); },
            floatToInt);
        return;
    }

    unsigned char bytes[kPieceBytes];
    // The block align is width times channels, so width is the bytes per sample. The shift drops
    // the padding: 20 bits in 3 bytes gives 4, and full-width samples give 0.
    const int width = fBlockAlign / channels;
    const int shift = 8 * width - fBitsPerSample;
    // At most 8192 / 8192 = 1 frame at the widest block align, so a piece never exceeds the
    // buffer.
    const int piece = kPieceBytes / fBlockAlign;
    for (int done = 0; done < iCount; done += piece)
    {
        const int frames = std::min(piece, iCount - done);
        const int delivered = readPiece(iStartFrame + done, frames, bytes);
        int32_t* out = oOutput + std::size_t(done) * channels;
        for (int i = 0; i < delivered * channels; ++i)
            out[i] = sampleFromBytes(bytes + i * width, width, shift);
        // Zero bytes are not silence in 8-bit files, so missing frames are written directly.
        std::fill(out + delivered * channels, out + frames * channels, 0);
    }
}

void WAVReader::readFloatFrames(int iStartFrame, int iCount, float* oOutput)
{
    const int channels = fChannels;
    if (fIsFloat)
    {
        unsigned char bytes[kPieceBytes];
        const int piece = kPieceBytes / (channels * 4);
        for (int done = 0; done < iCount; done += piece)
        {
            const int frames = std::min(piece, iCount - done);
            // Missing bytes were zeroed by readPiece, and all-zero float bytes are 0.0, so missing
            // frames are already silence.
            readPiece(iStartFrame + done, frames, bytes);
            std::memcpy(oOutput + std::size_t(done) * channels, bytes, std::size_t(frames) * channels * 4);
        }
        return;
    }

    // 2^-(bits - 1) maps the file's full scale to -1..1: a 16-bit sample of 16384 gives 0.5, and
    // -32768 gives -1.0.
    const double scale = std::ldexp(1.0, -(fBitsPerSample - 1));
    convertInPieces<int32_t>(
        iStartFrame, iCount, oOutput,
        [this](int iStart, int iFrames, int32_t* oOut) { readIntFrames(iStart, iFrames, oOut); },
        [scale](int32_t iValue) { return float(iValue * scale); });
}

} // namespace OmxAudioFiles
