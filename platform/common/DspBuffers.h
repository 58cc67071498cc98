#pragma once
// Sample buffers of the blocks: a power-of-two ring, a delay line and the ports' aligned channel
// buffers. Each owns its 16-byte aligned, zeroed memory; allocation happens at prepare time only.

// Power-of-two sample ring: index with (i & fIndexMask).
struct cAEPow2Buffer
{
    float* fSamples = nullptr;
    int fIndexMask = -1; // size - 1

    cAEPow2Buffer() = default;
    ~cAEPow2Buffer();
    cAEPow2Buffer(cAEPow2Buffer&& ioOther) noexcept;
    cAEPow2Buffer& operator=(cAEPow2Buffer&& ioOther) noexcept;
    cAEPow2Buffer(const cAEPow2Buffer&) = delete;
    cAEPow2Buffer& operator=(const cAEPow2Buffer&) = delete;

    // Replaces the samples with the smallest power of two of at least 2 and at least iMinSize
    // zeroed samples. A size beyond int throws std::bad_alloc.
    void Allocate(unsigned iMinSize);
    int size() const { return fIndexMask + 1; }
};

// One circular delay line. Length, last and position are kept by the owning block, which moves
// them as it reads, writes and resizes.
struct cAEDelayLine
{
    int fSize = 0; // capacity in samples
    float* fSamples = nullptr;
    int fLength = 0;
    float* fLast = nullptr;     // fSamples + fLength - 1
    float* fPosition = nullptr; // next sample to read and write
    int fWritePosition = 0;

    cAEDelayLine() = default;
    ~cAEDelayLine();
    cAEDelayLine(cAEDelayLine&& ioOther) noexcept;
    cAEDelayLine& operator=(cAEDelayLine&& ioOther) noexcept;
    cAEDelayLine(const cAEDelayLine&) = delete;
    cAEDelayLine& operator=(const cAEDelayLine&) = delete;

    // Replaces the samples with iCapacity (at least 1) zeroed ones; length 1, position at the
    // start.
    void Allocate(int iCapacity);
    // Zeroes all iSize samples and the write position; length and read/write pointers stay.
    void Clear(); // [audio]
};

// A port's channel buffer.
struct cAlignedBuffer
{
    int fSize = 0;
    float* fSamples = nullptr;

    cAlignedBuffer() = default;
    ~cAlignedBuffer();
    cAlignedBuffer(cAlignedBuffer&& ioOther) noexcept;
    cAlignedBuffer& operator=(cAlignedBuffer&& ioOther) noexcept;
    cAlignedBuffer(const cAlignedBuffer&) = delete;
    cAlignedBuffer& operator=(const cAlignedBuffer&) = delete;

    // Replaces the samples with iSize (0 or more) zeroed ones.
    void allocate(int iSize);
    // Frees the samples, when present, and clears the pointer.
    void release();
};
