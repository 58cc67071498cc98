// Host state chunks: any bytes through the chunk reader; a map it accepts is written again and read
// back as the same map (except the empty one: its chunk is the bare magic, which is too short to read,
// and no instance saves one, its product name is always there), then applied to a booted instance, which
// renders a few blocks of hits with every output finite (a state's parameter values are outside input).
#include "fuzz/FuzzInstance.h"
#include "platform/PlugWrap/StateChunk.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    static qrvfuzz::cFuzzInstance sPlug;
    PlugWrap::tStateMap state;
    if (!PlugWrap::readStateChunk(iData, iSize, state))
        return 0;
    const std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(state);
    PlugWrap::tStateMap again;
    if (!state.empty() && (!PlugWrap::readStateChunk(chunk.data(), chunk.size(), again) || again != state))
        std::abort();
    sPlug.instance().setState(state);
    if (!sPlug.renderFinite(4))
        std::abort();
    return 0;
}
