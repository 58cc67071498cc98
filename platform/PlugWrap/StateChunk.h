#pragma once
// The state chunk a host stores in its project: "QUIL", then for each entry in key order the key, a 0
// byte, the value and a 0 byte. No count, version or checksum.
#include "platform/PlugWrap/iPlug.h"
#include "platform/common/LogUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PlugWrap
{
// Entries a chunk may hold: far above the ~1,100 keys an instance saves, and far below the billions of
// empty strings a chunk of zero bytes would make.
constexpr size_t kMaxStateChunkEntries = 65536;

inline std::vector<uint8_t> writeStateChunk(const tStateMap& iState) // [any]
{
    std::vector<uint8_t> chunk{'Q', 'U', 'I', 'L'};
    for (const auto& [key, value] : iState)
    {
        chunk.insert(chunk.end(), key.begin(), key.end());
        chunk.push_back(0);
        chunk.insert(chunk.end(), value.begin(), value.end());
        chunk.push_back(0);
    }
    return chunk;
}

// The map of a chunk; false (oState untouched, the reason traced) for a short, foreign or odd chunk,
// which must apply nothing. Bytes after the last 0 byte are ignored; a repeated key keeps its last value.
inline bool readStateChunk(const void* iData, size_t iSize, tStateMap& oState) // [any]
{
    const auto* bytes = static_cast<const char*>(iData);
    if (iData == nullptr || iSize < 6)
    {
        QRV_TRACE("setStateInformation Failed, to small");
        return false;
    }
    if (bytes[0] != 'Q' || bytes[1] != 'U' || bytes[2] != 'I' || bytes[3] != 'L')
    {
        QRV_TRACE("setStateInformation Failed, not magic QUIL");
        return false;
    }
    std::vector<std::string> strings;
    size_t start = 4;
    for (size_t i = 4; i < iSize; ++i)
    {
        if (bytes[i] != 0)
            continue;
        if (strings.size() == 2 * kMaxStateChunkEntries)
        {
            LogMessage("setStateInformation Failed, more than %zu entries", kMaxStateChunkEntries);
            return false;
        }
        strings.emplace_back(bytes + start, i - start);
        start = i + 1;
    }
    if (strings.size() % 2 != 0)
    {
        QRV_TRACE("setStateInformation Failed, odd ending, count = %d, missing value: %s",
                  static_cast<int>(strings.size()), strings.back().c_str());
        return false;
    }
    tStateMap state;
    for (size_t i = 0; i < strings.size(); i += 2)
        state[strings[i]] = strings[i + 1];
    oState = std::move(state);
    return true;
}
} // namespace PlugWrap
