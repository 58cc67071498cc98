/*
 * Decodes a mono or stereo WAV file into float vectors at construction and serves every read
 * straight from them.
 */
#include "platform/audio/KVSampler/cAERawSample.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"

#include <algorithm>
#include <cstdio>

cAERawSample::cAERawSample(OmxAudioFiles::ByteReader& iSource)
{
    OmxAudioFiles::WAVReader reader(&iSource);
    const int frames = reader.getNumFrames();
    const int channels = reader.getNumChannels();
    // Any channel count but 1 or 2 is rejected before anything is allocated.
    if (channels != 1 && channels != 2)
        QRV_THROW(xZRException("More than two channels in wav file"));
    fSampleRate = float(reader.getSampleRate());
    fLeft = std::make_shared<std::vector<float>>(size_t(frames));
    // Mono shares one vector for both channels, which is what IsMono tests.
    fRight = channels == 1 ? fLeft : std::make_shared<std::vector<float>>(size_t(frames));
    constexpr int kChunk = 2048;
    // Stereo chunks are read interleaved into a buffer of 2 × 2,048 floats and split per frame;
    // mono chunks land in place.
    std::vector<float> interleaved(channels == 2 ? size_t(2 * kChunk) : 0);
    for (int at = 0; at < frames; at += kChunk)
    {
        // The last chunk is shorter: 5000 frames read as 2048, 2048 and 904.
        const int n = std::min(kChunk, frames - at);
        if (channels == 1)
        {
            reader.readFloats(at, n, fLeft->data() + at);
            continue;
        }
        reader.readFloats(at, n, interleaved.data());
        for (int i = 0; i < n; ++i)
        {
            (*fLeft)[size_t(at + i)] = interleaved[size_t(2 * i)];
            (*fRight)[size_t(at + i)] = interleaved[size_t(2 * i + 1)];
        }
    }
}

std::string cAERawSample::GetName()
{
    // Low 32 bits of the address, sign-extended to 64: the name the design gives a raw supplier.
    return "cAERawSample @" + IntToHexString(int32_t(uint32_t(reinterpret_cast<uintptr_t>(this))), 16);
}

int cAERawSample::ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight)
{
    const int length = GetLength();
    const float* left = fLeft->data();
    const float* right = fRight->data();
    for (int i = 0; i < iCount; ++i)
    {
        const int64_t p = int64_t(iPosition) + i;
        // Out-of-range positions read as zeros, and the 64-bit p keeps iPosition + i from
        // overflowing. The call returns iCount, or 0 for a negative count.
        const bool inside = p >= 0 && p < length;
        oLeft[i] = inside ? left[p] : 0.0f;
        oRight[i] = inside ? right[p] : 0.0f;
    }
    return std::max(iCount, 0);
}
