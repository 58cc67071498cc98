// Note tables and stacks of the guitar model: gap filling, layer bounds and multi-channel files.
#include "platform/audio/BlockSystem/GuitarLab/GuitarLabSamples.h"
#include "tools/make_guitar/GuitarContent.h"

#include <gtest/gtest.h>

namespace
{

using namespace Block::GuitarLab;

// Notes 45 to 50 each get one supplier filled with its fret number. Every other note must then
// hold the supplier of the nearest filled note, shifted by the distance and keeping that note's
// nominal frequency: note 30 takes note 45 with shift -15, and note 60 takes note 50 with shift
// 10.
TEST(FillNoteGaps, SixFretsCoverTheOther122NotesShiftedFromTheNearest)
{
    tNoteTable table;
    std::vector<tSupplierPtr> suppliers;
    for (int f = 0; f <= 5; ++f)
    {
        suppliers.push_back(std::make_shared<cAEDataSupplier>(std::vector<float>(4, static_cast<float>(f))));
        table[static_cast<size_t>(45 + f)].fAlternates.push_back(suppliers.back());
        table[static_cast<size_t>(45 + f)].fNominalFrequency = nominalFrequency(45 + f);
    }
    FillNoteGaps(table);
    for (int note = 0; note < 128; ++note)
    {
        SCOPED_TRACE(note);
        const cAENoteEntry& entry = table[static_cast<size_t>(note)];
        // The filled notes are the unbroken run 45 to 50, so clamping a note into that run gives
        // the nearest one.
        const int source = std::clamp(note, 45, 50);
        ASSERT_EQ(entry.fAlternates.size(), 1u);
        EXPECT_EQ(entry.fAlternates[0], suppliers[static_cast<size_t>(source - 45)]);
        EXPECT_FLOAT_EQ(entry.fShift, static_cast<float>(note - source));
        EXPECT_FLOAT_EQ(entry.fNominalFrequency, nominalFrequency(source));
    }
}

// Note 61 lies one step from both 60 and 62; the test expects the higher note, so the shift is -1,
// one below its source.
TEST(FillNoteGaps, TieTakesTheHigherNoteAndAnEmptyTableStaysEmpty)
{
    tNoteTable table;
    auto low = std::make_shared<cAEDataSupplier>(std::vector<float>(4));
    auto high = std::make_shared<cAEDataSupplier>(std::vector<float>(4));
    table[60].fAlternates.push_back(low);
    table[62].fAlternates.push_back(high);
    FillNoteGaps(table);
    EXPECT_EQ(table[61].fAlternates[0], high);
    EXPECT_FLOAT_EQ(table[61].fShift, -1.0f);

    // A table with no entries has nothing to copy, so every note stays without alternates.
    tNoteTable empty;
    FillNoteGaps(empty);
    EXPECT_TRUE(empty[64].fAlternates.empty());
}

TEST(SampleStack, LayerBoundsFollowTheFileNumbers)
{
    EXPECT_EQ(layerLowerBound(0), 1);
    EXPECT_EQ(layerLowerBound(32), 64);
    EXPECT_EQ(layerLowerBound(48), 95);
    // The first layer takes values below 64 and the second values below 95. The third has no bound
    // set and takes the rest, as 95 and 127 show. A stack without layers gives nullptr.
    cAESampleStack stack;
    stack.fLayers.resize(3);
    stack.fLayers[0].fUpperBound = 64;
    stack.fLayers[1].fUpperBound = 95;
    EXPECT_EQ(stack.findLayer(1), &stack.fLayers[0]);
    EXPECT_EQ(stack.findLayer(63), &stack.fLayers[0]);
    EXPECT_EQ(stack.findLayer(64), &stack.fLayers[1]);
    EXPECT_EQ(stack.findLayer(94), &stack.fLayers[1]);
    EXPECT_EQ(stack.findLayer(95), &stack.fLayers[2]);
    EXPECT_EQ(stack.findLayer(127), &stack.fLayers[2]);
    EXPECT_EQ(cAESampleStack().findLayer(10), nullptr);
}

TEST(CachedSampleData, AFileOfTwoChannelsGivesItsFirst)
{
    const float frames[] = {0.5f, -0.25f, 0.25f, -0.5f, 0.125f, 0.0f};
    // Six interleaved samples make three stereo frames; only the left channel's 0.5, 0.25 and
    // 0.125 are kept, while fNumChannels still reports 2.
    const std::string wav = guitarWav(frames, 6, 2);
    auto object = cCachedSampleData::create(static_cast<int>(wav.size()), wav.data(), "two.wav", nullptr);
    const auto& data = dynamic_cast<const cCachedSampleData&>(*object);
    EXPECT_EQ(data.fNumChannels, 2);
    ASSERT_EQ(data.fFrames.size(), 3u);
    EXPECT_NEAR(data.fFrames[0], 0.5f, 1e-4f);
    EXPECT_NEAR(data.fFrames[1], 0.25f, 1e-4f);
    EXPECT_NEAR(data.fFrames[2], 0.125f, 1e-4f);
}

} // namespace
