#pragma once
// Reader of uncompressed RIFF WAVE audio (integer PCM of 1 to 32 bits, 32-bit float) over a
// random-access byte source, so the same code reads resource streams and bytes in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace OmxAudioFiles
{

// The one error of the audio-file layer; made silently, the callers log it.
class Exception : public std::exception
{
public:
    explicit Exception(std::string iMessage) : fMessage(std::move(iMessage)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return fMessage.c_str(); }

private:
    std::string fMessage;
};

// A random-access source of bytes.
class ByteReader
{
public:
    // Copies up to iSize bytes from iOffset; fewer (possibly 0) at the end of the source.
    virtual int read(int iOffset, int iSize, void* oBuffer) = 0; // [any]
    virtual ~ByteReader() = default;
};

// A byte source over a block of memory the caller keeps alive.
class MemoryByteReader : public ByteReader
{
public:
    MemoryByteReader(const void* iData, std::size_t iSize);
    int read(int iOffset, int iSize, void* oBuffer) override; // [any]

private:
    const unsigned char* fData;
    std::size_t fSize;
};

// A byte source over a seekable stream that reads exactly what it is asked for: anything with
// getSize() -> int, seek(int) and read(int count, void* buffer), such as a resource input stream.
// Requests are clipped to the stream's size, so the stream is never asked past its end.
template <class tStream> class StreamByteReader : public ByteReader
{
public:
    explicit StreamByteReader(tStream& iStream) : fStream(iStream) {}

    int read(int iOffset, int iSize, void* oBuffer) override // [any]
    {
        const int size = fStream.getSize();
        if (iOffset < 0 || iSize <= 0 || iOffset >= size)
            return 0;
        const int count = std::min(iSize, size - iOffset);
        fStream.seek(iOffset);
        fStream.read(count, oBuffer);
        return count;
    }

private:
    tStream& fStream;
};

// The operations of a reader of one audio file.
class AudioReader
{
public:
    virtual int getNumFrames() const = 0;
    virtual int getNumChannels() const = 0;
    virtual double getSampleRate() const = 0;
    virtual bool isFloatFormat() const = 0;
    virtual int getBitsPerSample() const = 0;
    // Interleaved frames, nominally -1 to +1 (float files are copied as stored).
    virtual void readFloats(int iStartFrame, int iCount, float* oOutput) = 0; // [any]
    // Interleaved frames, right-aligned to the file's bit depth (float files: scaled by 2^23).
    virtual void readInts(int iStartFrame, int iCount, int32_t* oOutput) = 0; // [any]
    virtual ~AudioReader() = default;
};

// The reader of a WAV file. Frames outside the file, and frames a short source does not deliver,
// read as silence.
class WAVReader : public AudioReader
{
public:
    // Reads and checks the header; throws Exception on any problem. The source is not owned.
    explicit WAVReader(ByteReader* iSource); // [any]

    int getNumFrames() const override { return fFrameCount; }
    int getNumChannels() const override { return fChannels; }
    double getSampleRate() const override { return fSampleRate; }
    bool isFloatFormat() const override { return fIsFloat; }
    int getBitsPerSample() const override { return fBitsPerSample; }
    void readFloats(int iStartFrame, int iCount, float* oOutput) override; // [any]
    void readInts(int iStartFrame, int iCount, int32_t* oOutput) override; // [any]

private:
    // Reads iCount frames of one piece that lies inside [0, frame count); the bytes a short
    // source leaves out are zero and the return value is the number of whole frames delivered.
    int readPiece(int iStartFrame, int iCount, unsigned char* oBytes);
    void readIntFrames(int iStartFrame, int iCount, int32_t* oOutput);
    void readFloatFrames(int iStartFrame, int iCount, float* oOutput);
    // Calls iReadInside for the part of the range inside the file and gives silence elsewhere.
    template <class tValue, class tRead>
    void readClipped(int iStartFrame, int iCount, tValue* oOutput, tRead iReadInside);
    // Reads the other kind of values through a stack buffer, one piece at a time, and converts them.
    template <class tScratch, class tValue, class tRead, class tConvert>
    void convertInPieces(int iStartFrame, int iCount, tValue* oOutput, tRead iRead, tConvert iConvert);
    // How many of the data chunk's bytes the source really holds.
    int availableDataBytes(int iDataSize);

    ByteReader* fSource;
    int32_t fSampleRate = 0;
    int32_t fFrameCount = 0;
    bool fIsFloat = false;
    int16_t fBitsPerSample = 0;
    int16_t fChannels = 0;
    int16_t fBlockAlign = 0;
    int32_t fDataOffset = 0;
};

} // namespace OmxAudioFiles
