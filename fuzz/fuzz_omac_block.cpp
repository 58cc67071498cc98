// Block decoder: two type bytes (any value, so the refused types 10 and above are reached), the channel
// headers' table indexes, two slopes, then the codes in an exactly sized buffer. The decoder must read
// exactly the block's codes and write 64 frames of each channel, or refuse and write nothing.
// Then a run of 0 to 9 whole blocks (headers and codes) of the same types, in an exactly sized buffer,
// through the run decoder: the bits of the single-block decoder block by block, or a refusal that writes
// nothing.
#include "codec/DecodeOMACBlock.h"
#include "codec/OMACTables.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
void CheckRun(FuzzedDataProvider& ioData, unsigned iType1, unsigned iType2, bool iRefused)
{
    const int count = ioData.ConsumeIntegralInRange<int>(0, 9);
    const size_t blockBytes = iRefused ? 0 : size_t(OMACBlockBytes(iType1, iType2));
    std::vector<uint8_t> blocks = ioData.ConsumeBytes<uint8_t>(size_t(count) * blockBytes);
    blocks.resize(size_t(count) * blockBytes);
    const size_t frames = size_t(count) * kOMACFramesPerBlock;
    // Exact-size heap blocks: a read before the first block or past the last is an AddressSanitizer error.
    auto source = std::make_unique<uint8_t[]>(blocks.size());
    if (!blocks.empty())
        std::memcpy(source.get(), blocks.data(), blocks.size());
    auto left = std::make_unique<float[]>(frames);
    auto right = std::make_unique<float[]>(frames);
    std::fill_n(left.get(), frames, -7.0f);
    std::fill_n(right.get(), frames, -7.0f);
    const bool decoded = DecodeOMACBlocks(source.get(), count, iType1, iType2, left.get(), right.get());
    if (decoded == iRefused)
        std::abort();
    if (iRefused)
    {
        for (size_t i = 0; i < frames; ++i)
            if (left[i] != -7.0f || right[i] != -7.0f)
                std::abort();
        return;
    }
    float wantLeft[kOMACFramesPerBlock];
    float wantRight[kOMACFramesPerBlock];
    for (int b = 0; b < count; ++b)
    {
        const uint8_t* p = blocks.data() + size_t(b) * blockBytes;
        float steps[2] = {0.0f, 0.0f};
        float starts[2] = {0.0f, 0.0f};
        const unsigned types[2] = {iType1, iType2};
        for (int c = 0; c < 2; ++c)
            if (types[c] != 0)
            {
                steps[c] = kOMACStepTable[p[0]] * kOMACTypeFactor[types[c]];
                starts[c] = kOMACStartTable[p[1]];
                p += 2;
            }
        DecodeOMACBlock(p, kOMACFramesPerBlock, iType1, iType2, steps[0], steps[1], starts[0], starts[1],
                        0.0f, 0.0f, wantLeft, wantRight);
        if (std::memcmp(wantLeft, left.get() + size_t(b) * kOMACFramesPerBlock, sizeof wantLeft) != 0 ||
            std::memcmp(wantRight, right.get() + size_t(b) * kOMACFramesPerBlock, sizeof wantRight) != 0)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    BuildOMACTables();
    FuzzedDataProvider data(iData, iSize);
    const unsigned type1 = data.ConsumeIntegral<uint8_t>() % 12;
    const unsigned type2 = data.ConsumeIntegral<uint8_t>() % 12;
    const float step1 = kOMACStepTable[data.ConsumeIntegral<uint8_t>()];
    const float step2 = kOMACStepTable[data.ConsumeIntegral<uint8_t>()];
    const float start1 = kOMACStartTable[data.ConsumeIntegral<uint8_t>()];
    const float start2 = kOMACStartTable[data.ConsumeIntegral<uint8_t>()];
    const float slope1 = data.ConsumeFloatingPoint<float>();
    const float slope2 = data.ConsumeFloatingPoint<float>();
    const bool refused = type1 >= kOMACNumTypes || type2 >= kOMACNumTypes;
    const size_t codeBytes =
        refused ? 0 : size_t(kOMACGroupsPerBlock) * size_t(OMACGroupBytes(type1) + OMACGroupBytes(type2));
    std::vector<uint8_t> codes = data.ConsumeBytes<uint8_t>(codeBytes);
    codes.resize(codeBytes);
    // Heap blocks of exactly the sizes the decoder may touch.
    std::vector<uint8_t> source(codes);
    const uint8_t* const begin = source.empty() ? nullptr : source.data();
    std::vector<float> left(kOMACFramesPerBlock, -7.0f);
    std::vector<float> right(kOMACFramesPerBlock, -7.0f);
    const uint8_t* end = DecodeOMACBlock(begin, kOMACFramesPerBlock, type1, type2, step1, step2, start1,
                                         start2, slope1, slope2, left.data(), right.data());
    if (refused)
    {
        if (end != nullptr || left[0] != -7.0f || right[kOMACFramesPerBlock - 1] != -7.0f)
            std::abort();
    }
    else if (end != begin + codeBytes)
        std::abort();
    CheckRun(data, type1, type2, refused);
    return 0;
}
