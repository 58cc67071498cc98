/*
 * Tests cAEKPSlotParams through a store-backed fixture. SetUp writes a 48 kHz sample rate, builds
 * a block spec from a small kit text and loads its keymap; Make then builds the slot for the kit's
 * first slot. Set and SetMixer write a "Drums_Kick_" parameter and call Deliver, which dispatches
 * the spec's observer and then the slot's own handle. The tests cover defaults, range clamping,
 * int saturation, value conversions, channel-mixer routing and its errors, and how selections move
 * use counts between fake stacks.
 */
#include "platform/audio/KVSampler/cAEKPSlotParams.h"

#include "platform/audio/KVSampler/SamplerCurves.h"
#include "platform/common/DspGainLaws.h"
#include "platform/common/ZRExceptions.h"
#include "tests/sampler/FakeStack.h"
#include "tests/sampler/KitTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace SamplerTest;

namespace
{
// Three outputs (Main with L and R, K, OH with OL and OR), one slot "Kick" in voice-stealing group
// "Drums" whose positions name those channels, and note 36 keyed to that slot.
const std::string kSlotKit = "OutPortName\nMain\t2\tL\tR\nK\t1\tK\nOH\t2\tOL\tOR\n---\n"
                             "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\n"
                             "Kick\tDrums\tK\tL\tR\tOL\tOR\n---\nNote\n36\tKick\t036\n";

// Counts solo updates and content-change notices so tests can check how often the slot reports
// them.
struct cOwner : iOwnerCallbacks
{
    void UpdateSoloState() override { ++fSolo; }
    int GetFilterEnvUpdateRate() override { return 2; }
    void OnSlotContentChanged() override { ++fChanged; }
    int fSolo = 0;
    int fChanged = 0;
};

struct cSlotFixture : testing::Test
{
    std::shared_ptr<Model::iStore> fStore = Model::createStore(2000);
    std::shared_ptr<cFakeGlobals> fGlobals = std::make_shared<cFakeGlobals>();
    Block::cBlockSpec fSpec;
    scAEGlobals fKit;
    std::vector<std::string> fMixer;
    cOwner fOwner;
    Block::cBlockListeners fListeners;
    std::unique_ptr<cAEKPSlotParams> fSlot;

    void SetUp() override
    {
        // Written before the spec is built; Defaults expects the slot's fSampleRate and attack
        // rate to follow this 48 kHz.
        fStore->setFloat(fStore->createObject("SampleRate", 0), 48000.0f);
        fSpec = MakeSpec(fStore, fGlobals, kSlotKit);
        fKit.LoadKeymap(fSpec, fMixer);
    }
    void Make()
    {
        fSlot = std::make_unique<cAEKPSlotParams>(fKit.GetSlot(0), fSpec, &fOwner, fMixer, fListeners);
    }
    // Parameter objects are named by group, then slot, then parameter; Defaults treats an id of 0
    // or more as present.
    int Id(const std::string& iName) { return fStore->lookupId(("Drums_Kick_" + iName).c_str()); }
    void Set(const std::string& iName, float v)
    {
        fStore->setFloat(Id(iName), v);
        Deliver();
    }
    void SetMixer(const std::string& iText)
    {
        fStore->setString(Id("ChannelMixer"), iText.data(), int(iText.size()));
        Deliver();
    }
    // As the engine runs the slot's graph.
    void Deliver()
    {
        fListeners.setAdopted(true);
        fStore->dispatchNotifications(fSpec.fObserverHandleA);
        fStore->dispatchNotifications(fSlot->GetHandle());
    }
};
} // namespace

TEST_F(cSlotFixture, Defaults)
{
    Make();
    const cAEKPSlotParams& s = *fSlot;
    EXPECT_NEAR(s.fLevelGain, 1.0f, 1e-4);
    EXPECT_FLOAT_EQ(s.fReleaseGain, 1.0f);
    EXPECT_FLOAT_EQ(s.fNoisesGain, 1.0f);
    float m[4];
    CalcPanWidthMatrix(0.0f, 1.0f, m);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(s.fMixer[1].fGains[i], m[i]);
    for (int p = 0; p < kAENumSlotPositions; ++p)
        EXPECT_EQ(s.fOutChannel[p], fKit.GetSlot(0).fChannelMap[size_t(p)]);
    for (bool u : s.fUsedChannels)
        EXPECT_TRUE(u);
    EXPECT_EQ(s.fRateShift, 0);
    EXPECT_EQ(s.fNoteRangeHigh, 127);
    // A default of 128 lies one above the note-range high of 127.
    EXPECT_EQ(s.fDisableReleaseFromKey, 128);
    EXPECT_TRUE(s.fUseAlts);
    EXPECT_EQ(s.fAmpEnv.fRates[0], 100.0f); // attack 0 at 48 kHz
    EXPECT_FLOAT_EQ(s.fSampleRate, 48000.0f);
    EXPECT_GE(fStore->lookupId("Drums_Kick_OH_Width"), 0);
    EXPECT_GE(fStore->lookupId("Drums_Kick_Level.Default"), 0);
    // Construction alone sends no content-change notice.
    EXPECT_EQ(fOwner.fChanged, 0);
}

// A value beyond a parameter's range acts as the end of the range it passes (a stored level of 25
// once made the level curve overflow to infinity).
TEST_F(cSlotFixture, ValuesBeyondTheRangeActAsItsEnds)
{
    Make();
    Set("Level", 25.0f);
    // A level of 25 gives the same gain as the range's end of 1.
    EXPECT_EQ(fSlot->fLevelGain, SdbToGain(1.0f));
    Set("ReleaseKPGain", 1e30f);
    EXPECT_EQ(fSlot->fReleaseGain, KPGainToLinear(1.0f));
    Set("AmpEnv_SustainLevel", 25.0f);
    EXPECT_EQ(fSlot->fAmpEnv.fLevels[3], 1.0f);
    Set("OH_Level", 25.0f);
    EXPECT_EQ(fSlot->fMixer[1].fLevel, KPGainToLinear(1.0f));
    Set("OH_Pan", -1.0f);
    EXPECT_EQ(fSlot->fMixer[1].fPan, -1.0f);
    Set("FilterHiLo_HiFreq", -1e30f);
    EXPECT_EQ(fSlot->fHiFreq, 20.0f);
    Set("AmpEnv_Release", 1.0f);
    // The release rate at 1 is kept to show that 25 gives exactly the same rate.
    const float atOne = fSlot->fAmpEnv.fRates[3];
    Set("AmpEnv_Release", 25.0f);
    EXPECT_EQ(fSlot->fAmpEnv.fRates[3], atOne);
}

// Selections and notes are ints: a value beyond the int range saturates (a plain conversion of 1e30
// was undefined and gave the lowest int on this machine).
TEST_F(cSlotFixture, IntParametersSaturate)
{
    Make();
    Set("KPSelection", 1e30f);
    EXPECT_EQ(fSlot->GetRequestedSelection(0), std::numeric_limits<int>::max());
    Set("NoisesKPSelection", -1e30f);
    EXPECT_EQ(fSlot->GetRequestedSelection(3), std::numeric_limits<int>::min());
    Set("NoteRangeHigh", 1e30f);
    // The note range saturates at 1000000, not at the int maximum as the selections do.
    EXPECT_EQ(fSlot->fNoteRangeHigh, 1000000);
}

TEST_F(cSlotFixture, Conversions)
{
    Make();
    // UseAlts at 0.5 reads false while Solo at 0.5 reads true, so the two use different
    // thresholds.
    Set("UseAlts", 0.5f);
    EXPECT_FALSE(fSlot->fUseAlts);
    Set("Solo", 0.5f);
    EXPECT_TRUE(fSlot->fSolo);
    EXPECT_EQ(fOwner.fSolo, 1);
    // RateShift spreads 0..1 over -12..12 semitones: 0.6 gives 2 and 0.52 gives 0.
    for (auto [v, shift] : {std::pair{0.0f, -12}, {1.0f, 12}, {0.52f, 0}, {0.6f, 2}})
    {
        Set("RateShift", v);
        EXPECT_EQ(fSlot->fRateShift, shift) << v;
    }
    Set("AmpEnv_ReleaseLevel", 0.5f);
    EXPECT_FLOAT_EQ(fSlot->fAmpEnv.fLevels[4], 0.5f);
    Set("AmpEnv_SustainLevel", 0.5f);
    // The sustain level follows a curve: 0.5 becomes about 0.2113, while the release level stays
    // linear.
    EXPECT_NEAR(fSlot->fAmpEnv.fLevels[3], 0.2113f, 1e-3);
    Set("NoteOffMode", 1.0f);
    // A note-off mode of 1 ends the amp envelope loop and starts the filter envelope loop at stage
    // 3.
    EXPECT_EQ(fSlot->fAmpEnv.fLoopEnd, 3);
    EXPECT_EQ(fSlot->fFilterEnv.fLoopStart, 3);
    Set("OH_Level", 1.0f);
    EXPECT_GT(fSlot->fMixer[1].fGains[0], 3.0f);
    // Both enables are set before the filter coefficients are checked.
    Set("EnvFiltersEnable", 1.0f);
    Set("FilterHiLo_Enable", 1.0f);
    EXPECT_LT(fSlot->fHiCoef, 1.0f);
    EXPECT_GT(fSlot->fLoCoef, 0.0f);
}

struct cMixerCase
{
    const char* fName;
    std::string fText;
    std::vector<int> fOut;   // fOutChannel of voice positions 0..4
    std::vector<int> fExtra; // extra outputs of voice position 1
    std::vector<bool> fUsed; // voice channels 0..2
};

class cSlotMixer : public cSlotFixture, public testing::WithParamInterface<cMixerCase>
{
};

// Each number names a voice position, and its index in the text picks the kit output through the
// slot's channel map. In "3 4 ", position 3 takes map[0] = 2 and position 4 takes map[1] = 0. A
// position named twice keeps its last entry as its output and earlier ones as extras. A number
// with no space after it is not read.
TEST_P(cSlotMixer, Routing)
{
    Make();
    SetMixer(GetParam().fText);
    const cMixerCase& c = GetParam();
    for (size_t m = 0; m < c.fOut.size(); ++m)
        EXPECT_EQ(fSlot->fOutChannel[m], c.fOut[m]) << m;
    std::vector<int> extra;
    // The extras list ends at the first -1.
    for (int i = 0; fSlot->fExtraOutChannels[1][i] != -1; ++i)
        extra.push_back(fSlot->fExtraOutChannels[1][i]);
    EXPECT_EQ(extra, c.fExtra);
    for (size_t v = 0; v < c.fUsed.size(); ++v)
        EXPECT_EQ(fSlot->fUsedChannels[v], c.fUsed[v]) << v;
    // One accepted mixer text gives exactly one content-change notice.
    EXPECT_EQ(fOwner.fChanged, 1);
}

// Kit channels: L 0, R 1, K 2, OL 3, OR 4; slot row K L R OL OR -> positions 0..4 = 2 0 1 3 4.
INSTANTIATE_TEST_SUITE_P(
    Texts, cSlotMixer,
    testing::Values(cMixerCase{"ThreeSpaced", "0 1 2 ", {2, 0, 1, -1, -1}, {}, {1, 1, 0}},
                    cMixerCase{"NoLastSpace", "0 1 2", {2, 0, -1, -1, -1}, {}, {1, 1, 0}},
                    cMixerCase{"Doubled", "0 1 1 ", {2, 1, -1, -1, -1}, {0}, {1, 1, 0}},
                    cMixerCase{"Swapped", "3 4 ", {-1, -1, -1, 2, 0}, {}, {0, 0, 1}},
                    cMixerCase{"Empty", "", {2, 0, 1, 3, 4}, {}, {1, 1, 1}}),
    [](const testing::TestParamInfo<cMixerCase>& i) { return std::string(i.param.fName); });

TEST_F(cSlotFixture, BadMixerAtConstructionThrows)
{
    // Each text is refused at construction with a format exception.
    for (const char* text : {"17 ", "-2 ", "0 1 99999999999 "})
    {
        const int id = fStore->createObject("Drums_Kick_ChannelMixer", 1);
        fStore->setString(id, text, int(strlen(text)));
        try
        {
            Make();
            // Reached only when Make did not throw.
            ADD_FAILURE() << text;
        }
        catch (const xZRFormatException& e)
        {
            EXPECT_STREQ(e.what(), "Invalid Channel-Mixer");
        }
    }
}

TEST_F(cSlotFixture, BadMixerWhilePlayingKeepsTheRouting)
{
    Make();
    SetMixer("0 1 ");
    // The refused text leaves the "0 1 " routing and sends no further notice.
    SetMixer("0 17 ");
    EXPECT_EQ(fSlot->fOutChannel[0], 2);
    EXPECT_EQ(fSlot->fOutChannel[1], 0);
    EXPECT_EQ(fSlot->fOutChannel[2], -1);
    EXPECT_EQ(fOwner.fChanged, 1);
    std::string longText(400, ' ');
    SetMixer(longText); // read up to 255 bytes: 17 zero entries
    // Index 16 is the last of the 17 entries, so its channel wins position 0.
    EXPECT_EQ(fSlot->fOutChannel[0], fKit.GetSlot(0).fChannelMap[16]);
}

TEST_F(cSlotFixture, SelectionChangeMovesUseCounts)
{
    auto s3 = std::make_shared<cFakeStack>();
    auto s5 = std::make_shared<cFakeStack>();
    // Fake stacks are keyed by selection and note 36.
    fGlobals->fStacks[{3, 36}] = s3;
    fGlobals->fStacks[{5, 36}] = s5;
    Make();
    Set("KPSelection", 3);
    EXPECT_EQ(s3->fUseCount, 1);
    const int before = fOwner.fChanged;
    // Switching the selection from 3 to 5 sends one notice and moves the single use from stack 3
    // to stack 5.
    Set("KPSelection", 5);
    EXPECT_EQ(fOwner.fChanged, before + 1);
    EXPECT_EQ(s3->fUseCount, 0);
    EXPECT_EQ(s5->fUseCount, 1);
    ASSERT_EQ(s5->fCalls.size(), 3u);
    EXPECT_EQ(s5->fCalls[1].fWhat, "load");
    EXPECT_EQ(s5->fCalls[1].fA, 3);
    EXPECT_EQ(s5->fCalls[1].fC, 32768);
    EXPECT_EQ(s5->fCalls[2].fA, 4);
    EXPECT_EQ(s5->fCalls[2].fB, 32768);
    EXPECT_EQ(s5->fCalls[2].fC, -1);
    EXPECT_EQ(fSlot->GetActiveSelection(0), 5);
    // A mixer change moves the counts to the new channels.
    SetMixer("0 ");
    EXPECT_EQ(s5->fCalls.back().fWhat, "use");
    EXPECT_EQ(s5->fCalls.back().fMask, "111111111");
    EXPECT_EQ(s5->fCalls[s5->fCalls.size() - 4].fMask, "100000000");
    // Destroying the slot gives up its use of the selected stack.
    fSlot.reset();
    EXPECT_EQ(s5->fUseCount, 0);
}

TEST_F(cSlotFixture, LoadProgress)
{
    auto s = std::make_shared<cFakeStack>();
    s->fHeadsLoaded = 0;
    fGlobals->fStacks[{3, 36}] = s;
    Make();
    Set("KPSelection", 3);
    // Progress is reset before stepping. One stack is counted, and it reports loaded only once its
    // heads load.
    fSlot->ResetLoadProgress();
    int loaded = -1, counted = -1;
    fSlot->StepLoadProgress(&loaded, &counted, 32);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(counted, 1);
    s->fHeadsLoaded = 1;
    fSlot->StepLoadProgress(&loaded, &counted, 32);
    EXPECT_EQ(loaded, 1);
}
