// Compressed sample file reader: the bytes as a whole file; header and cluster table checked, then the
// clusters decoded (the block decoder sees only what the checks let through).
#include "codec/OMACTables.h"
#include "tools/omac_common/cOMACFile.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Enough clusters to reach every path; bounds the work and memory of one input.
constexpr size_t kMaxClustersDecoded = 8;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    cOMACFile file;
    std::string error;
    if (!file.Parse(std::vector<uint8_t>(iData, iData + iSize), error))
        return 0;
    const size_t clusters = file.Clusters().size();
    if (clusters <= kMaxClustersDecoded)
    {
        std::vector<float> left;
        std::vector<float> right;
        (void)file.DecodeAll(left, right);
        return 0;
    }
    std::vector<float> left(kOMACFramesPerCluster);
    std::vector<float> right(kOMACFramesPerCluster);
    for (size_t c : {size_t(0), clusters / 2, clusters - 1})
        (void)file.DecodeCluster(int(c), left.data(), right.data());
    return 0;
}
