/*
 * Checks the state chunk's byte layout and how reading treats damaged input. Writing gives the
 * magic "QUIL", then each key and its value as zero-terminated strings in the map's key order. The
 * parameterised cases check that a refused chunk leaves the caller's map as it was and traces
 * exactly one line. The cap test and the null test cover oversized and missing input.
 */
#include "platform/PlugWrap/StateChunk.h"

#include "tests/common/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string bytes(const std::vector<uint8_t>& iChunk)
{
    return std::string(iChunk.begin(), iChunk.end());
}

TEST(StateChunk, WritesMagicThenKeysAndValuesInKeyOrder)
{
    // The map sorts "A" before "B": 4 magic bytes plus "A\0", "1\0", "B\0", "x\0" at 2 bytes each
    // makes 12.
    const std::string chunk = bytes(PlugWrap::writeStateChunk({{"B", "x"}, {"A", "1"}}));
    EXPECT_EQ(chunk, std::string("QUILA\0"
                                 "1\0B\0x\0",
                                 12));
    EXPECT_EQ(bytes(PlugWrap::writeStateChunk({})), "QUIL");
}

struct ReadCase
{
    std::string chunk;
    bool accepted;
    PlugWrap::tStateMap expected; // when accepted
    std::string message;          // traced when refused
};

class StateChunkRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(StateChunkRead, AcceptsWholeChunksOnlyAndKeepsTheMapOtherwise)
{
    qrvtest::LogCapture log;
    SetTraceEnabled(true);
    PlugWrap::tStateMap state{{"keep", "me"}};
    // The map starts with keep=me, and accepted cases expect maps without it, so an accepted read
    // replaces the whole map.
    const bool accepted = PlugWrap::readStateChunk(GetParam().chunk.data(), GetParam().chunk.size(), state);
    EXPECT_EQ(accepted, GetParam().accepted);
    if (accepted)
    {
        EXPECT_EQ(state, GetParam().expected);
        return;
    }
    EXPECT_EQ(state, (PlugWrap::tStateMap{{"keep", "me"}})) << "a refused chunk changes nothing";
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], GetParam().message);
}

// A 5-byte chunk is refused as too small, while 6-byte chunks are read. "QUILab" reads as empty
// because its unterminated bytes are ignored. The 14-byte case cuts "tail" to "ta" and repeats key
// A, so the later value 2 wins. Three strings (A, 1, B) are an odd count and are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateChunkRead,
    testing::Values(ReadCase{std::string("QUILA", 5), false, {}, "setStateInformation Failed, to small"},
                    ReadCase{std::string("QUIXA\0"
                                         "1\0",
                                         8),
                             false,
                             {},
                             "setStateInformation Failed, not magic QUIL"},
                    ReadCase{std::string("QUILA\0"
                                         "1\0B\0",
                                         10),
                             false,
                             {},
                             "setStateInformation Failed, odd ending, count = 3, missing value: B"},
                    ReadCase{"QUILab", true, {}, ""},
                    ReadCase{std::string("QUILA\0"
                                         "1\0A\0"
                                         "2\0tail",
                                         14),
                             true,
                             {{"A", "2"}},
                             ""},
                    ReadCase{std::string("QUIL\0\0", 6), true, {{"", ""}}, ""}));

// A chunk at the cap of entries reads; one entry more, or a run of zero bytes (each an empty string),
// is refused with its own line before the strings are made.
TEST(StateChunk, EntriesAreCapped)
{
    PlugWrap::tStateMap atCap;
    for (size_t i = 0; i < PlugWrap::kMaxStateChunkEntries; ++i)
        atCap["k" + std::to_string(i)] = "v";
    const std::vector<uint8_t> whole = PlugWrap::writeStateChunk(atCap);
    PlugWrap::tStateMap state;
    ASSERT_TRUE(PlugWrap::readStateChunk(whole.data(), whole.size(), state));
    EXPECT_EQ(state, atCap);

    // The appended "z" and "v" strings make one entry more than the cap.
    std::string oneMore = bytes(whole) + std::string("z\0v\0", 4);
    // 16 MiB of zero bytes reads as millions of empty strings, far past the cap, so it must be
    // refused by counting rather than by building them.
    const std::string zeros = "QUIL" + std::string(size_t(16) << 20, '\0');
    for (const std::string& chunk : {oneMore, zeros})
    {
        qrvtest::LogCapture log;
        PlugWrap::tStateMap kept{{"keep", "me"}};
        EXPECT_FALSE(PlugWrap::readStateChunk(chunk.data(), chunk.size(), kept));
        EXPECT_EQ(kept, (PlugWrap::tStateMap{{"keep", "me"}}));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"setStateInformation Failed, more than 65536 entries"});
    }
}

TEST(StateChunk, ANullChunkIsRefused)
{
    PlugWrap::tStateMap state;
    // A null pointer is refused even with a nonzero size.
    EXPECT_FALSE(PlugWrap::readStateChunk(nullptr, 12, state));
}
} // namespace
