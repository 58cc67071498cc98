/*
 * Checks two host-facing helpers. copyString must cut text to fit a given capacity and terminate
 * it without writing past that capacity. The AEffect record and its flag constants must keep the
 * byte values a host reads at fixed offsets.
 */
#include "platform/vst24/VstInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
struct CopyCase
{
    const char* text;
    size_t capacity;
    std::string expected;
};

class VstCopyString : public testing::TestWithParam<CopyCase>
{
};

TEST_P(VstCopyString, CutsToFitAndTerminates)
{
    char buffer[80];
    // Filling with 'z' makes both checks possible: the string ends at the terminator copyString
    // wrote, and buffer[capacity] still holding 'z' proves that nothing landed past it.
    memset(buffer, 'z', sizeof buffer);
    vst24::copyString(buffer, GetParam().text, GetParam().capacity);
    EXPECT_EQ(std::string(buffer), GetParam().expected);
    EXPECT_EQ(buffer[GetParam().capacity], 'z') << "nothing written past the capacity";
}

// At capacity 8, ten characters keep seven plus the terminator, and "0123456" just fits. Capacity
// 1 leaves room only for the terminator. A null source yields an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, VstCopyString,
                         testing::Values(CopyCase{"Brevanic Drums", 32, "Brevanic Drums"},
                                         CopyCase{"0123456789", 8, "0123456"}, CopyCase{"", 8, ""},
                                         CopyCase{nullptr, 8, ""}, CopyCase{"abc", 1, ""},
                                         CopyCase{"0123456", 8, "0123456"}));

TEST(VstInterface, RecordsHaveTheHostLayout)
{
    // The static asserts pin the offsets; this checks the values a host reads through them.
    vst24::AEffect effect{};
    effect.magic = vst24::kEffectMagic;
    effect.uniqueID = 0x71614b56;
    unsigned char bytes[sizeof effect];
    memcpy(bytes, &effect, sizeof effect);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "PtsV"); // little-endian 'VstP'
    // The uniqueID occupies offsets 112 to 115, least significant byte first, so 0x56 comes first
    // and 0x71 last.
    EXPECT_EQ(bytes[112], 0x56);
    EXPECT_EQ(bytes[115], 0x71);
    // The OR of the four flags must equal this exact mask, so each flag keeps its own bit.
    EXPECT_EQ(vst24::eFlag_HasEditor | vst24::eFlag_CanReplacing | vst24::eFlag_ProgramChunks |
                  vst24::eFlag_IsSynth,
              0x131);
}
} // namespace
