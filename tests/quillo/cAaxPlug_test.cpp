// plughost's AAX plug in this process, over the test's own content: what the adapter reads of the host's
// transport while the host renders, and the bypass the plug lists first.
#include "tools/plughost/cAaxPlug.h"

#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

class AaxPlug : public ::testing::Test
{
protected:
    AaxPlug()
    {
        fDomains.write("app", "Params.csv",
                       "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                       "PlugWidth,float,900\nPlugHeight,float,600\nOutChannels,float,2,,,\n"
                       "Vol,float,0.5,%,1,1\n");
        fDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
        fPlug = std::make_unique<cAaxPlug>(kRate);
        fPlug->setNonRealtime(true);
        fPlug->prepare(fPlug->getInChannelCount(), fPlug->getOutChannelCount(), kRate, kBlock);
        for (auto& channel : fIn)
            fInPointers.push_back(channel.data());
        for (auto& channel : fOut)
            fOutPointers.push_back(channel.data());
    }

    // One buffer with a note at iNoteAt (none below 0); the sum of the outputs' magnitudes.
    float process(int iFrames, const PlugWrap::cTransport* iTransport, int iNoteAt = -1)
    {
        cMidiEvent note;
        note.fTime = iNoteAt;
        note.fStatus = 0x90;
        note.fData1 = 60;
        note.fData2 = 100;
        fPlug->process(iFrames, 2, fInPointers.data(), 2, fOutPointers.data(), iNoteAt >= 0 ? 1 : 0, &note,
                       iTransport);
        float sum = 0.0f;
        for (const auto& channel : fOut)
            for (int f = 0; f < iFrames; ++f)
                sum += std::fabs(channel[static_cast<size_t>(f)]);
        return sum;
    }
    juce::AudioPlayHead::PositionInfo position()
    {
        juce::AudioPlayHead* head = getAaxEffectProcessor(&fPlug->hosted().parameters())->getPlayHead();
        const auto position = head->getPosition();
        EXPECT_TRUE(position.hasValue());
        return position.orFallback(juce::AudioPlayHead::PositionInfo());
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    std::unique_ptr<cAaxPlug> fPlug;
    std::vector<std::vector<float>> fIn{2, std::vector<float>(kBlock)};
    std::vector<std::vector<float>> fOut{2, std::vector<float>(kBlock)};
    std::vector<float*> fInPointers;
    std::vector<float*> fOutPointers;
};

// Tempo, playing, the position in quarters (960,000 ticks each) and 4/4 as the host's buffer gives them,
// and the frames played before it as the sample location, as the plug-in library's host answers: a stopped
// transport stays where it is.
TEST_F(AaxPlug, TheAdapterReadsTheTransportTheOtherPathsGive)
{
    struct cStep
    {
        PlugWrap::cTransport fTransport;
        int fFrames;
        int64_t fSamplesBefore;
    };
    const cStep steps[] = {
        {{97.5f, true, 0.0, true}, kBlock, 0},
        {{97.5f, true, 2.25, false}, 300, kBlock},
        {{140.0f, false, 7.0 / 3.0, false}, kBlock, kBlock + 300},
        {{140.0f, false, 7.0 / 3.0, false}, kBlock, kBlock + 300},
    };
    for (const cStep& step : steps)
    {
        SCOPED_TRACE(step.fSamplesBefore);
        process(step.fFrames, &step.fTransport);
        const auto now = position();
        EXPECT_EQ(now.getBpm().orFallback(0.0), static_cast<double>(step.fTransport.fBpm));
        EXPECT_EQ(now.getIsPlaying(), step.fTransport.fIsPlaying);
        EXPECT_NEAR(now.getPpqPosition().orFallback(-1.0), step.fTransport.fPpqPosition, 0.5 / 960000.0);
        EXPECT_EQ(now.getTimeInSamples().orFallback(-1), step.fSamplesBefore);
        EXPECT_EQ(now.getTimeInSeconds().orFallback(-1.0), static_cast<double>(step.fSamplesBefore) / kRate);
        const auto meter = now.getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature{0, 0});
        EXPECT_EQ(meter.numerator, 4);
        EXPECT_EQ(meter.denominator, 4);
    }
    // A buffer without a transport change keeps the host's values; its location still moves on.
    process(100, nullptr);
    EXPECT_EQ(position().getBpm().orFallback(0.0), 140.0);
    EXPECT_EQ(position().getTimeInSamples().orFallback(-1), kBlock + 300);
    process(100, nullptr);
    EXPECT_EQ(position().getTimeInSamples().orFallback(-1), kBlock + 400);
    // A new render starts at the top.
    fPlug->prepare(2, 2, kRate, kBlock);
    process(kBlock, &steps[0].fTransport);
    EXPECT_EQ(position().getTimeInSamples().orFallback(-1), 0);
}

// The first parameter is the host's bypass: set through the plug, the instance renders bypassed (an
// instrument without inputs: silence) and plays again once it is cleared.
TEST_F(AaxPlug, TheBypassParameterBypassesTheRender)
{
    ASSERT_EQ(fPlug->getParamName(0), "Master Bypass");
    const PlugWrap::cTransport transport{120.0f, true, 0.0, true};
    fPlug->setParam(0, 1.0f);
    EXPECT_EQ(fPlug->getParamAsText(0), "on");
    EXPECT_EQ(process(kBlock, &transport, 10), 0.0f);
    fPlug->setParam(0, 0.0f);
    EXPECT_GT(process(kBlock, &transport, 10), 0.0f);
}
// An offline render writes no automation: the host's idle lets the instance's reports go, as the plug-in
// library's host does, so a render that reports on every buffer does not pile them up.
TEST_F(AaxPlug, IdleLetsTheInstancesAutomationReportsGo)
{
    aax::cHostController& controller = fPlug->hosted().controller();
    controller.touchParameter("0");
    controller.setParameterNormalisedValue("0", 0.25);
    controller.releaseParameter("0");
    fPlug->idle();
    EXPECT_TRUE(controller.takeAutomation().empty());
}
} // namespace
