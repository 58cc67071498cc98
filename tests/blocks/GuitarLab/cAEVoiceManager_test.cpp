// The guitar model's voices: Catmull-Rom reading, the end of the data (also for a step far past it),
// filters that pass the signal until designed, stealing voice 0, and the rate scaling at 48 kHz.
#include "platform/audio/BlockSystem/GuitarLab/cAEVoiceManager.h"
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "tests/blocks/GuitarTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace Block::GuitarLab;

class GuitarVoices : public ::testing::Test
{
protected:
    static std::unique_ptr<cGuitarLabModel> makeModel(const std::shared_ptr<Model::iStore>& iStore)
    {
        qrvtest::makeGuitarParams(iStore, "G_");
        return std::make_unique<cGuitarLabModel>(Block::cBlockSpec("Root/G", "cGuitarLab", iStore, nullptr,
                                                                   nullptr, "G_", "", false, false, nullptr));
    }
    std::vector<float> render()
    {
        std::vector<float> out(64, 0.0f);
        fVoices.render(out.data());
        return out;
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(512);
    std::unique_ptr<cGuitarLabModel> fModel = makeModel(fStore);
    cTiming fTiming;
    cAEVoiceManager fVoices{*fModel, fTiming};
    cAEDataSupplier fRamp{qrvtest::ramp(1000, 0.0f, 0.001f)};
};

TEST_F(GuitarVoices, CatmullRomPassesThroughItsPoints)
{
    EXPECT_FLOAT_EQ(CatmullRom(0.0f, 1.0f, 2.0f, 3.0f, 5.0f), 2.0f);
    EXPECT_FLOAT_EQ(CatmullRom(1.0f, 1.0f, 2.0f, 3.0f, 5.0f), 3.0f);
    EXPECT_FLOAT_EQ(CatmullRom(0.5f, 0.0f, 1.0f, 2.0f, 3.0f), 1.5f); // a line stays a line
}

TEST_F(GuitarVoices, ReadsFromPositionOneAndEndsFortyFourFramesAfterTheData)
{
    cVoiceRef voice = fVoices.start(&fRamp, 1.0f, 0, 0.0f);
    std::vector<float> out = render();
    for (int i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(i)], 0.001f * static_cast<float>(i + 1));
    // A step far past the data: the read ends there, silence, and the voice after 44 frames.
    voice.fVoice->fRate = 1e9f;
    out = render();
    EXPECT_FLOAT_EQ(out[0], 0.065f);
    for (int i = 1; i < 64; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f);
    EXPECT_FALSE(voice.fVoice->fActive);
    EXPECT_EQ(voice.get(), nullptr);
}

TEST_F(GuitarVoices, FiltersPassTheSignalUntilDesignedForTheVoice)
{
    fModel->setCached(eParam_VelFilterAmount, 1.0f);
    fModel->setCached(eParam_DampFilterEnable, 1.0f);
    cVoiceRef loud = fVoices.start(&fRamp, 1.0f, 30, 440.0f);
    EXPECT_NE(loud.fVoice->fVelocityFilter.fB0, 1.0f);
    loud.fVoice->fDampRate = 0.5f;
    render();
    loud.fVoice->fActive = false;
    // The same slot, started without velocity (a noise): nothing of the last voice's filters is left.
    cVoiceRef noise = fVoices.start(&fRamp, 1.0f, 0, 0.0f);
    ASSERT_EQ(noise.fVoice, loud.fVoice);
    const std::vector<float> out = render();
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], 0.001f * static_cast<float>(i + 1), 1e-6f);
}

TEST_F(GuitarVoices, AllBusyTakesVoiceZeroAndAt48kHzTheStepFollowsTheRate)
{
    for (int v = 0; v < cAEVoiceManager::kNumVoices; ++v)
        fVoices.start(&fRamp, 1.0f, 0, 0.0f);
    cVoiceRef first{&const_cast<cAEVoice&>(fVoices.getVoices()[0]), fVoices.getVoices()[0].fGeneration};
    cVoiceRef taken = fVoices.start(&fRamp, 1.0f, 0, 0.0f);
    EXPECT_EQ(taken.fVoice, first.fVoice);
    EXPECT_EQ(first.get(), nullptr); // the old holder sees a new generation

    fTiming.prepare(48000.0);
    cAEVoiceManager voices(*fModel, fTiming);
    EXPECT_FLOAT_EQ(voices.start(&fRamp, 1.0f, 0, 0.0f).fVoice->fRate, 44100.0f / 48000.0f);
}

} // namespace
