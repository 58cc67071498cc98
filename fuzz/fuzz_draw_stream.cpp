// Drawing streams: the bytes as floats, interpreted onto a 48 x 32 back buffer with two bitmaps, a font and
// a pattern blob. Unknown opcodes and missing fonts throw their errors; nothing else may go wrong.
#include "fuzz/FuzzDrawing.h"

#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // A bound on the records, so every input ends quickly.
    if (iSize > 4096)
        return 0;
    std::vector<float> stream(iSize / sizeof(float));
    if (!stream.empty())
        std::memcpy(stream.data(), iData, stream.size() * sizeof(float));
    qrvtest::DrawingBench bench(48, 32);
    qrvfuzz::prepareDrawing(bench);
    try
    {
        bench.run(stream);
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
