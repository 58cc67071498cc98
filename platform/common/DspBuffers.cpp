/*
 * Creates and frees the 16-byte aligned, zeroed float storage behind the three buffer types; each
 * type owns its pointer and passes it on when moved. All memory is released through freeFloats,
 * which also nulls the pointer, so a released or moved-from buffer can be destroyed or reallocated
 * without freeing twice. A move leaves the source empty (null samples, with a mask of -1 or a size
 * of 0), so its destructor frees nothing.
 */
#include "platform/common/DspBuffers.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace
{
// The aligned delete in freeFloats must be given the same alignment as the aligned new.
constexpr std::align_val_t kAlignment{16};

// iCount zeroed floats, 16-byte aligned; nullptr for a count of 0 or less.
float* allocateFloats(int iCount)
{
    if (iCount <= 0)
        return nullptr;
    // iCount is known positive here, so the size_t product holds the full byte count.
    const std::size_t bytes = static_cast<std::size_t>(iCount) * sizeof(float);
    float* samples = static_cast<float*>(::operator new(bytes, kAlignment));
    std::memset(samples, 0, bytes);
    return samples;
}

void freeFloats(float*& ioSamples)
{
    if (ioSamples)
        ::operator delete(ioSamples, kAlignment);
    // Nulling the caller's pointer keeps a later release or destructor from freeing it again.
    ioSamples = nullptr;
}
} // namespace

cAEPow2Buffer::~cAEPow2Buffer()
{
    freeFloats(fSamples);
}

cAEPow2Buffer::cAEPow2Buffer(cAEPow2Buffer&& ioOther) noexcept
    : fSamples(std::exchange(ioOther.fSamples, nullptr)), fIndexMask(std::exchange(ioOther.fIndexMask, -1))
{
}

cAEPow2Buffer& cAEPow2Buffer::operator=(cAEPow2Buffer&& ioOther) noexcept
{
    if (this != &ioOther)
    {
        freeFloats(fSamples);
        fSamples = std::exchange(ioOther.fSamples, nullptr);
        fIndexMask = std::exchange(ioOther.fIndexMask, -1);
    }
    return *this;
}

// Sizes run 2, 4, 8...: a request of 0 or 1 gives 2, 100 gives 128, and 128 stays 128.
void cAEPow2Buffer::Allocate(unsigned iMinSize)
{
    // Doubling in 64 bits cannot wrap, so an absurd request ends instead of looping.
    uint64_t size = 2;
    while (size < iMinSize)
        size *= 2;
    freeFloats(fSamples);
    // Reset before the size check, so a request that throws leaves no samples and size() 0.
    fIndexMask = -1;
    if (size > static_cast<uint64_t>(INT_MAX))
        throw std::bad_alloc();
    fSamples = allocateFloats(static_cast<int>(size));
    fIndexMask = static_cast<int>(size) - 1;
}

cAEDelayLine::~cAEDelayLine()
{
    freeFloats(fSamples);
}

cAEDelayLine::cAEDelayLine(cAEDelayLine&& ioOther) noexcept
    : fSize(std::exchange(ioOther.fSize, 0)), fSamples(std::exchange(ioOther.fSamples, nullptr)),
      fLength(std::exchange(ioOther.fLength, 0)), fLast(std::exchange(ioOther.fLast, nullptr)),
      fPosition(std::exchange(ioOther.fPosition, nullptr)),
      fWritePosition(std::exchange(ioOther.fWritePosition, 0))
{
}

cAEDelayLine& cAEDelayLine::operator=(cAEDelayLine&& ioOther) noexcept
{
    if (this != &ioOther)
    {
        freeFloats(fSamples);
        fSize = std::exchange(ioOther.fSize, 0);
        fSamples = std::exchange(ioOther.fSamples, nullptr);
        fLength = std::exchange(ioOther.fLength, 0);
        fLast = std::exchange(ioOther.fLast, nullptr);
        fPosition = std::exchange(ioOther.fPosition, nullptr);
        fWritePosition = std::exchange(ioOther.fWritePosition, 0);
    }
    return *this;
}

void cAEDelayLine::Allocate(int iCapacity)
{
    freeFloats(fSamples);
    // Zeroed first, so a throwing allocation leaves a size that matches the null pointer.
    fSize = 0;
    // A capacity below 1 becomes 1, so fLast and fPosition always point at a real sample.
    fSamples = allocateFloats(iCapacity < 1 ? 1 : iCapacity);
    fSize = iCapacity < 1 ? 1 : iCapacity;
    fLength = 1;
    fLast = fSamples;
    fPosition = fSamples;
    fWritePosition = 0;
}

void cAEDelayLine::Clear()
{
    // Only the samples and the write index are reset; fLength, fLast and fPosition keep pointing
    // where the owner left them.
    if (fSamples)
        std::memset(fSamples, 0, static_cast<std::size_t>(fSize) * sizeof(float));
    fWritePosition = 0;
}

cAlignedBuffer::~cAlignedBuffer()
{
    release();
}

cAlignedBuffer::cAlignedBuffer(cAlignedBuffer&& ioOther) noexcept
    : fSize(std::exchange(ioOther.fSize, 0)), fSamples(std::exchange(ioOther.fSamples, nullptr))
{
}

cAlignedBuffer& cAlignedBuffer::operator=(cAlignedBuffer&& ioOther) noexcept
{
    if (this != &ioOther)
    {
        release();
        fSize = std::exchange(ioOther.fSize, 0);
        fSamples = std::exchange(ioOther.fSamples, nullptr);
    }
    return *this;
}

void cAlignedBuffer::allocate(int iSize)
{
    release();
    fSamples = allocateFloats(iSize);
    // A size of 0 or less gives no samples, so the recorded size also falls to 0.
    fSize = fSamples ? iSize : 0;
}

void cAlignedBuffer::release()
{
    freeFloats(fSamples);
    fSize = 0;
}
