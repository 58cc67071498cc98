/*
 * Delays audio by a time in milliseconds that glides toward its target once per call. cAEDelayPlug
 * turns "time" and "maxTime" into a target delay in frames and a used line length. It writes each
 * block into a cAEDelay ring first, then reads the block back from behind the write position.
 * cAEDelay keeps a power-of-two buffer indexed through a mask, plus a count of its newest samples
 * known to be zero, so reads from silence need no copying. Process and SetParam do nothing useful
 * until Prepare has reserved the buffer.
 */
#include "effects/cAEDelayPlug.h"

#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kMaxTimeMs = 10000.0f;
const cAEPlugParamInfo kDelayParams[] = {{"time", 0.0f, kMaxTimeMs}, {"maxTime", 0.0f, kMaxTimeMs}};

// Smallest power of two at or above iLength, so ring positions can wrap with a mask: 3000 gives
// 4096, and 1 or less gives 1.
int powerOfTwoAtLeast(int iLength)
{
    int size = 1;
    while (size < iLength)
        size *= 2;
    return size;
}
} // namespace

void cAEDelay::Reserve(int iLength)
{
    const size_t size = static_cast<size_t>(powerOfTwoAtLeast(std::max(iLength, 1)));
    // The buffer only ever grows, and assign also zeroes it.
    if (fBuffer.size() < size)
        fBuffer.assign(size, 0.0f);
}

void cAEDelay::Resize(int iLength)
{
    if (iLength == fLength)
        return;
    fLength = iLength;
    // The used size is capped by the reserved buffer so masked positions stay inside it, and it is
    // 1 while nothing is reserved; a length of 24064 gives 32768 when that much is reserved.
    fSize = std::min(powerOfTwoAtLeast(std::max(iLength, 1)), std::max(static_cast<int>(fBuffer.size()), 1));
    Clear();
}

void cAEDelay::Clear()
{
    // The whole used length counts as zeros, so any read with a delay up to it returns silence.
    fSilentRun = fLength;
    fWritePosition = 0;
    // Only the used part is read before it is written again.
    std::fill(fBuffer.begin(), fBuffer.begin() + std::min(static_cast<size_t>(fSize), fBuffer.size()), 0.0f);
}

void cAEDelay::Write(int iCount, const float* iSamples)
{
    if (fBuffer.empty())
        return;
    const uint32_t mask = static_cast<uint32_t>(fSize - 1);
    for (int i = 0; i < iCount; ++i)
        fBuffer[(fWritePosition + i) & mask] = iSamples[i];
    fWritePosition += static_cast<uint32_t>(iCount);
    fSilentRun = 0;
}

void cAEDelay::WriteSilence(int iCount)
{
    if (fBuffer.empty())
        return;
    const uint32_t mask = static_cast<uint32_t>(fSize - 1);
    for (int i = 0; i < iCount; ++i)
        fBuffer[(fWritePosition + i) & mask] = 0.0f;
    fWritePosition += static_cast<uint32_t>(iCount);
    // The zero run grows by iCount, capped at the used length; the 64-bit sum cannot overflow.
    fSilentRun = static_cast<int>(std::min<int64_t>(int64_t(fSilentRun) + iCount, fLength));
}

void cAEDelay::Read(int iDelay, int iCount, float* oSamples) const
{
    // A read starting iDelay samples back lies wholly inside the newest zeros when the run reaches
    // that far, provided iCount is not above iDelay.
    if (fSilentRun >= iDelay || fBuffer.empty())
    {
        std::fill(oSamples, oSamples + iCount, 0.0f);
        return;
    }
    const uint32_t mask = static_cast<uint32_t>(fSize - 1);
    for (int i = 0; i < iCount; ++i)
        oSamples[i] = fBuffer[(fWritePosition - static_cast<uint32_t>(iDelay) + i) & mask];
}

cAEDelayPlug::cAEDelayPlug() : abcAEPlug(kDelayParams, 2) {}

int cAEDelayPlug::lineLength(float iMaxTime) const
{
    // Frames for the longest time plus one block of margin, because a block is written before it
    // is read; interleaved stereo doubles it. At 48000 Hz with 64-frame blocks, 500 ms gives 24000
    // + 64 frames, or 48128 samples in stereo.
    const int frames = Model::truncateToInt(iMaxTime * 0.001f * fSampleRate + 0.5f) + fBlockSize;
    return fStereo ? 2 * frames : frames;
}

void cAEDelayPlug::renewDelay()
{
    // Rounded half up and bounded by maxTime: 100 ms at 44100 Hz gives trunc(4410.5) = 4410
    // frames.
    fTarget =
        static_cast<float>(Model::truncateToInt(std::min(fTime, fMaxTime) * 0.001f * fSampleRate + 0.5f));
    fLine.Resize(lineLength(fMaxTime));
}

void cAEDelayPlug::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    fSampleRate = std::isfinite(iSampleRate) && iSampleRate > 0.0f ? iSampleRate : 44100.0f;
    fBlockSize = std::max(iBlockSize, 0);
    fStereo = iStereo;
    // Per-block one-pole smoothing with a 5 Hz corner: 64-frame blocks at 44100 Hz move the delay
    // about 0.0446 of the remaining distance per call.
    fGlide = static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 5.0 * fBlockSize / fSampleRate));
    // The whole line for the longest time is made here, so a bound "maxTime" only changes the used
    // length while processing.
    fLine.Reserve(lineLength(kMaxTimeMs));
    fInterleaved.assign(static_cast<size_t>(2 * fBlockSize), 0.0f);
    // An impossible length makes the Resize in renewDelay always run and clear.
    fLine.fLength = -1;
    renewDelay();
    // Starts at the target so the first blocks do not glide.
    fCurrent = fTarget;
    fLine.Clear();
}

void cAEDelayPlug::Reset()
{
    fLine.Clear();
}

void cAEDelayPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    if (iIndex == 0)
        fTime = held(0, iValue);
    else if (iIndex == 1)
        fMaxTime = held(1, iValue);
    else
        return;
    // Before Prepare only the values are stored, and Prepare derives the rest from them.
    if (!fLine.fBuffer.empty())
        renewDelay();
}

void cAEDelayPlug::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    if (fLine.fBuffer.empty() || iNumFrames <= 0)
        return;
    // More frames than prepared for would overrun the line's block margin and the scratch.
    const int n = std::min(iNumFrames, fBlockSize);
    const bool stereo = fStereo && ioLeft != ioRight;
    const float before = fCurrent;
    const int d0 = static_cast<int>(fCurrent);
    // Adding and removing 0.0001 flushes a vanishing difference to zero. d0 and d1 are the whole
    // delays in frames before and after this step.
    fCurrent += (((fTarget - fCurrent) + 0.0001f) - 0.0001f) * fGlide;
    const int d1 = static_cast<int>(fCurrent);
    const int samples = stereo ? 2 * n : n;

    // The block goes into the line even when bypassed, so history is present when the bypass ends.
    if (*ioSilent)
        fLine.WriteSilence(samples);
    else if (!stereo)
        fLine.Write(n, ioLeft);
    else
    {
        for (int i = 0; i < n; ++i)
        {
            fInterleaved[2 * i] = ioLeft[i];
            fInterleaved[2 * i + 1] = ioRight[i];
        }
        fLine.Write(samples, fInterleaved.data());
    }
    if (iBypass)
        return;

    // Oldest frame this block may read, counted back from the write position; when all of those
    // lie in the zero run, the output is silence.
    const int64_t reach = int64_t(std::max(d0, d1)) + n;
    if ((stereo ? 2 * reach : reach) <= fLine.fSilentRun)
    {
        if (*ioSilent)
            return;
        std::fill(ioLeft, ioLeft + n, 0.0f);
        if (ioRight != ioLeft)
            std::fill(ioRight, ioRight + n, 0.0f);
        *ioSilent = true;
        return;
    }
    const uint32_t mask = static_cast<uint32_t>(fLine.fSize - 1);
    const uint32_t w = fLine.fWritePosition;
    const std::vector<float>& buffer = fLine.fBuffer;
    if (d0 != d1)
    {
        for (int i = 0; i < n; ++i)
        {
            // The delay moves linearly across the block from the old value to the new one: going
            // from 100 to 110 over 64 frames, frame 32 reads 105 frames back.
            const uint32_t d = static_cast<uint32_t>(before + (fCurrent - before) * float(i) / float(n));
            if (stereo)
            {
                // The block just written ends at w, so in stereo frame i with delay d sits 2(n - i
                // + d) samples back.
                const uint32_t at = w - 2u * n + 2u * i - 2u * d;
                ioLeft[i] = buffer[at & mask];
                ioRight[i] = buffer[(at + 1) & mask];
            }
            else
                ioLeft[i] = buffer[(w - n + i - d) & mask];
        }
    }
    else if (d1 != 0)
    {
        // A steady nonzero delay reads n frames starting n + d1 back. With a delay of 0 the
        // buffers already hold the output and are left as they are.
        if (!stereo)
            fLine.Read(n + d1, n, ioLeft);
        else
        {
            fLine.Read(2 * (n + d1), 2 * n, fInterleaved.data());
            for (int i = 0; i < n; ++i)
            {
                ioLeft[i] = fInterleaved[2 * i];
                ioRight[i] = fInterleaved[2 * i + 1];
            }
        }
    }
    *ioSilent = false;
}
