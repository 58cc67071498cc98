// The instance the state-chunk fuzz target boots: the default content over a kit of one piece, which
// must come up with a running engine and sound, with no state and with each of the target's
// reproducers applied.
#include "fuzz/FuzzInstance.h"
#include "platform/PlugWrap/StateChunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

TEST(FuzzInstance, ItsOnePieceKitSoundsWithAndWithoutEachReproducer)
{
    qrvfuzz::cFuzzInstance plug;
    ASSERT_EQ(plug.instance().bootError(), "");
    ASSERT_TRUE(plug.renderFinite(4));
    EXPECT_GT(plug.peak(), 0.01f);

    std::vector<std::filesystem::path> reproducers;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QRV_SOURCE_DIR) +
                                                                 "/fuzz/reproducers/fuzz_state_chunk"))
        reproducers.push_back(entry.path());
    std::sort(reproducers.begin(), reproducers.end());
    ASSERT_FALSE(reproducers.empty());
    for (const std::filesystem::path& file : reproducers)
    {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = qrvtest::TempRoot::readFile(file.string());
        PlugWrap::tStateMap state;
        ASSERT_TRUE(
            PlugWrap::readStateChunk(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), state));
        plug.instance().setState(state);
        ASSERT_TRUE(plug.renderFinite(4));
        EXPECT_GT(plug.peak(), 0.01f);
    }
}
