// Loading the guitar model: the generated data, the measured rates, stacks, shared decoded samples,
// missing files and missing parameters.
#include "platform/common/Model/ParamSets.h"
#include "tests/blocks/GuitarTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace qrvtest;
using namespace Block::GuitarLab;

// Uses the graph as it is, with the generated data served from memory.
class GuitarLoading : public GuitarGraph
{
};

TEST_F(GuitarLoading, LoadsTheGeneratedData)
{
    makeGuitar();
    EXPECT_EQ(data().getLoadError(), "");
    // Six strings and three translators come from the generated data.
    ASSERT_EQ(data().getNumStrings(), 6);
    EXPECT_EQ(data().getNumTranslators(), 3);
    EXPECT_EQ(data().getChords()->getDatabase().fChords.size(), 15u); // 14 rows and one "NEW:"

    // String 2 was recorded 30 cents flat: its rates correct it.
    const cAENoteEntry& a2 = string(1).getSamples().fN[45];
    ASSERT_EQ(a2.fAlternates.size(), 2u);
    // fPitchCorrection is in semitones: 0.3 lifts the 30 cents back, on both alternates of note
    // 45.
    EXPECT_NEAR(a2.fAlternates[0]->fPitchCorrection, 0.3f, 0.001f);
    EXPECT_NEAR(a2.fAlternates[1]->fPitchCorrection, 0.3f, 0.001f);
    EXPECT_NEAR(string(0).getSamples().fN[40].fAlternates[0]->fPitchCorrection, 0.0f, 0.001f);
    // A rate three semitones off is ignored.
    EXPECT_EQ(data().getRates().FindRow(0, "G1_00_a.wav", 0) >= 0, true);
    EXPECT_EQ(string(0).getSamples().fG[40].fAlternates[0]->fPitchCorrection, 0.0f);
    // Every note of every table is covered.
    for (int s = 0; s < 6; ++s)
        for (int note = 0; note < 128; ++note)
            ASSERT_FALSE(string(s).getSamples().fN[static_cast<size_t>(note)].fAlternates.empty());
    EXPECT_FLOAT_EQ(string(5).getSamples().fN[76].fShift, 7.0f);
    // Note 40 in the debug table plays the 329.63 Hz recording 24 semitones down: 329.63 / 4 is
    // about 82.4 Hz, the low E.
    EXPECT_FLOAT_EQ(string(0).getSamples().fDebug[40].fShift, -24.0f);
    EXPECT_FLOAT_EQ(string(0).getSamples().fDebug[40].fNominalFrequency, 329.63f);

    // Pick1: files 00, 32 and 48 give three layers.
    const cAESampleStack* pick = data().getPick1();
    ASSERT_EQ(pick->fLayers.size(), 3u);
    EXPECT_EQ(pick->fLayers[0].fUpperBound, 64);
    EXPECT_EQ(pick->fLayers[1].fUpperBound, 95);
    EXPECT_EQ(pick->fLayers[2].fUpperBound, cAESampleLayer::kNoUpperBound);
    EXPECT_EQ(string(3).getSamples().fFretNoiseHard->fLayers.size(), 1u);
}

// Copies Pick2_00_a.wav under the names b to e, so five files share the number 00. They load as
// alternates of one layer, which findLayer returns for both 1 and 127.
TEST_F(GuitarLoading, FiveAlternatesNumberedZeroMakeOneLayer)
{
    for (char letter : std::string("bcde"))
        fGuitarGlobals
            ->fFiles[cFakeQuilloGlobals::key("app", (std::string("Pick2_00_") + letter + ".wav").c_str())] =
            fGuitarGlobals->fFiles.at("app:Pick2_00_a.wav");
    makeGuitar();
    const cAESampleStack& pick2 = *string(0).getSamples().fPick2;
    ASSERT_EQ(pick2.fLayers.size(), 1u);
    EXPECT_EQ(pick2.fLayers[0].fAlternates.size(), 5u);
    EXPECT_EQ(pick2.findLayer(1), &pick2.fLayers[0]);
    EXPECT_EQ(pick2.findLayer(127), &pick2.fLayers[0]);
}

TEST_F(GuitarLoading, BlocksShareTheDecodedSamples)
{
    makeGuitar();
    // fNumCreated counts the shared resources the globals made. After one guitar it equals the
    // supplier count, so each supplier was decoded once.
    const int decoded = fGuitarGlobals->fResources.fNumCreated;
    EXPECT_EQ(decoded, static_cast<int>(data().getSuppliers().size()));
    // A second guitar block with the same prefix uses the same globals and adds no decoded
    // resource.
    std::shared_ptr<Block::iBlock> second = make("Second", "cGuitarLab", "", "G_");
    EXPECT_EQ(fGuitarGlobals->fResources.fNumCreated, decoded);
    fRoot->removeBlock("Second");
}

TEST_F(GuitarLoading, ParametersJoinTheSetsAndGetDefaults)
{
    makeGuitar();
    std::vector<int32_t> state;
    // Set_G lists the block's own 29 parameter ids in order, G_Enable first and
    // G_StaticNoise50HzVolume last. Set_State holds G_Detune among others.
    Model::readParamSet(fStore, id("Set_State"), state);
    std::vector<int32_t> own;
    Model::readParamSet(fStore, id("Set_G"), own);
    ASSERT_EQ(own.size(), 29u);
    EXPECT_EQ(own[0], id("G_Enable"));
    EXPECT_EQ(own[28], id("G_StaticNoise50HzVolume"));
    EXPECT_NE(std::find(state.begin(), state.end(), id("G_Detune")), state.end());
    // value reads G_TEnvelopeAmp's default under the .Default suffix, 0.5 here.
    EXPECT_EQ(value("G_TEnvelopeAmp.Default"), 0.5f);
}

struct cLoopCase
{
    double fRate;
    size_t fFrames;
    bool fPlayed; // a block's reading fits in the loop
};

class GuitarShortLoop : public GuitarGraph, public ::testing::WithParamInterface<cLoopCase>
{
};

// The static noise loop is a constant 0.5, so a playing block has an RMS of 0.5 and a refused one
// is silent. Both are checked over three blocks.
TEST_P(GuitarShortLoop, PlaysOnlyWhenABlockFits)
{
    set("G_StaticNoiseVolume", 1.0f);
    const std::vector<float> frames(GetParam().fFrames, 0.5f);
    // At 44,100 Hz a block reads 64 frames, its first and 63 more, so 63 frames are too short and
    // 64 fit.
    fGuitarGlobals->fFiles.at("app:StaticNoise.wav") = guitarWav(frames.data(), frames.size());
    makeGuitar(GetParam().fRate);
    for (int n = 0; n < 3; ++n)
    {
        play();
        if (GetParam().fPlayed)
            EXPECT_NEAR(rms(), 0.5f, 1e-4f);
        else
            EXPECT_EQ(rms(), 0.0f);
    }
}

// At 48 kHz a block reads from its first frame to 63 x 44,100 / 48,000 (57.9) frames further, between
// frames 57 and 58.
INSTANTIATE_TEST_SUITE_P(Loops, GuitarShortLoop,
                         ::testing::Values(cLoopCase{44100.0, 32, false}, cLoopCase{44100.0, 63, false},
                                           cLoopCase{44100.0, 64, true}, cLoopCase{48000.0, 58, false},
                                           cLoopCase{48000.0, 59, true}));

struct cMissingCase
{
    const char* fFile;
    int fTranslators;
    int fStrings;
};

class GuitarMissingFile : public GuitarGraph, public ::testing::WithParamInterface<cMissingCase>
{
};

TEST_P(GuitarMissingFile, KeepsWhatLoadedBefore)
{
    fGuitarGlobals->fFiles.erase(cFakeQuilloGlobals::key("app", GetParam().fFile));
    makeGuitar();
    // With the chord database gone, neither translators nor strings exist. With rates.txt gone,
    // the three translators remain but no string does.
    EXPECT_EQ(data().getNumTranslators(), GetParam().fTranslators);
    EXPECT_EQ(data().getNumStrings(), GetParam().fStrings);
    EXPECT_NE(data().getLoadError().find(GetParam().fFile), std::string::npos) << data().getLoadError();
    // It still plays: silence, and events for what does not exist are ignored.
    midi(0x90, 60, 100);
    midi(0x99, 11, 100);
    play();
    EXPECT_EQ(play(), 1.0f);
    EXPECT_EQ(rms(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Files, GuitarMissingFile,
                         ::testing::Values(cMissingCase{"ChordDatabase.csv", 0, 0},
                                           cMissingCase{"rates.txt", 3, 0}));

TEST(GuitarParameters, MissingParameterRefusesTheBlock)
{
    // An empty store has none of the parameters, and the thrown message names G_Enable.
    auto store = Model::createStore(256);
    Block::cBlockFactory factory;
    std::shared_ptr<Block::iBlock> block;
    try
    {
        // The globals are made without content, so no guitar files are served either.
        factory.create(block, Block::cBlockSpec("Root/G", "cGuitarLab", store, nullptr, nullptr, "G_", "",
                                                true, true, std::make_shared<cGuitarGlobals>(false)));
        FAIL() << "made without its parameters";
    }
    catch (const std::exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("cGuitarLab: parameter not found: G_Enable"), std::string::npos)
            << e.what();
    }
    // A missing one later in the list is named too.
    auto partial = Model::createStore(256);
    // Every parameter but VelFilterAmount is made, so the message must name that one rather than
    // G_Enable.
    for (int p = 0; p < eParam_Count; ++p)
        if (p != eParam_VelFilterAmount)
            Model::findOrCreateFloatObject(partial, (std::string("G_") + paramName(p)).c_str(), 0.0f);
    try
    {
        factory.create(block, Block::cBlockSpec("Root/G", "cGuitarLab", partial, nullptr, nullptr, "G_", "",
                                                true, true, std::make_shared<cGuitarGlobals>(false)));
        FAIL() << "made without G_VelFilterAmount";
    }
    catch (const std::exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("parameter not found: G_VelFilterAmount"), std::string::npos);
    }
}

} // namespace
