// Block decoder: two type bytes (any value, so the refused types 10 and above are reached), the channel
// headers' table indexes, two slopes, then the codes in an exactly sized buffer. The decoder must read
// exactly the block's codes and write 64 frames of each channel, or refuse and write nothing.
#include "codec/DecodeOMACBlock.h"
#include "codec/OMACTables.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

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
    return 0;
}
