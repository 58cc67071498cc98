// Compressed sample file reader: the bytes as a whole ".omac" file read through the sampler's reader
// (header and cluster table checked), then its clusters loaded and decoded as a voice reads them.
#include "codec/OMACTables.h"
#include "platform/audio/KVSampler/cAEOMACData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace
{
class cBytes : public iAESampleStream
{
public:
    cBytes(const uint8_t* iData, size_t iSize) : fBytes(iData, iData + iSize) {}
    int64_t getSize() override { return int64_t(fBytes.size()); }
    int readAt(int64_t iPosition, int iCount, void* oBuffer) override
    {
        if (iPosition < 0 || iCount <= 0 || iPosition >= int64_t(fBytes.size()))
            return 0;
        const int n = int(std::min<int64_t>(iCount, int64_t(fBytes.size()) - iPosition));
        std::memcpy(oBuffer, fBytes.data() + iPosition, size_t(n));
        return n;
    }

private:
    std::vector<uint8_t> fBytes;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    try
    {
        cAEOMACData data(std::make_shared<cBytes>(iData, iSize), nullptr);
        const int clusters = data.GetClusterCount();
        std::vector<float> left(kOMACFramesPerCluster);
        std::vector<float> right(kOMACFramesPerCluster);
        // The first clusters, the middle and the end: every path, with bounded work per input.
        for (int c : {0, 1, 2, 3, clusters / 2, clusters - 2, clusters - 1})
        {
            if (c < 0 || c >= clusters)
                continue;
            data.LoadCluster(c);
            data.DecodeBlocks(c, 0, kOMACBlocksPerCluster, left.data(), right.data());
            data.DecodeBlocks(c, 31, 5, left.data(), right.data());
        }
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
