#include "platform/audio/KVSampler/cKVSamplerBlock.h"

#include "platform/audio/KVSampler/SamplerCurves.h"

#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/ZRExceptions.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/common/QueuedLog.h"
#include "tests/common/LogCapture.h"
#include "tests/sampler/FakeStack.h"
#include "tests/sampler/KitTestSupport.h"
#include "tests/sampler/VoiceFramePages.h"
#include "tests/support/LeakCheck.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace SamplerTest;

namespace
{
// Kick plays its first stereo channel into L and R (and its mono close channel into K); the hats choke.
const std::string kKVKit = "OutPortName\tNum\tChannels\n"
                           "Main\t2\tL\tR\n"
                           "Kick\t1\tK\n"
                           "---\n"
                           "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
                           "Kick\tDrums\tK\tL\tR\n"
                           "Hat\tCymbals\tK\tL\tR\n"
                           "---\n"
                           "Note\tSlot\tType\tOwn\tChoke\n"
                           "36\tKick\t036\n"
                           "38\tKick\t038\n"
                           "46\tHat\tOpn\tB\n"
                           "42\tHat\tCls\tA\tB\n"
                           "1\tKick\tPed\n"
                           "37\tKick\tHit\n";

struct cBlockFixture : testing::Test
{
    std::shared_ptr<Model::iStore> fStore = Model::createStore(4000);
    std::shared_ptr<cFakeGlobals> fGlobals = std::make_shared<cFakeGlobals>();
    cRampSupplier fSupplier{32768.0f};
    std::shared_ptr<cFakeStack> fKick = std::make_shared<cFakeStack>();
    std::shared_ptr<cFakeStack> fOpen = std::make_shared<cFakeStack>();
    std::shared_ptr<cFakeStack> fClosed = std::make_shared<cFakeStack>();
    Block::cBlockSpec fSpec;
    std::shared_ptr<Block::cKVSamplerBlock> fBlock;
    int fStamp = 0;
    int fFirstPort = 1000; // Main's port id; Kick's follows
    alignas(16) float fMain[2][64] = {};
    alignas(16) float fK[64] = {};

    void SetUp() override
    {
        fStore->setFloat(fStore->createObject("SampleRate", 0), 44100.0f);
        for (auto* stack : {fKick.get(), fOpen.get(), fClosed.get()})
            stack->fLayer.fAlt[1] = &fSupplier;
        fGlobals->fStacks[{1, 36}] = fKick;
        fGlobals->fStacks[{1, 38}] = fKick;
        fGlobals->fStacks[{1, fGlobals->strokeTypeNameToId("Opn")}] = fOpen;
        fGlobals->fStacks[{1, fGlobals->strokeTypeNameToId("Cls")}] = fClosed;
        fSpec = MakeSpec(fStore, fGlobals, kKVKit);
    }
    void Make(double iRate = 44100.0)
    {
        for (const char* slot : {"Drums_Kick_KPSelection", "Drums_Hat_KPSelection"})
            fStore->setFloat(fStore->createObject(slot, 0), 1.0f);
        fStore->setFloat(fStore->lookupId("SampleRate"), float(iRate));
        fBlock = std::make_shared<Block::cKVSamplerBlock>(fSpec);
        fBlock->prepare(iRate, 64);
        fBlock->setAdopted(true); // run as the engine runs its graph
    }
    void Note(int iStatus, int iNote, int iVelocity, int iTime = 0)
    {
        cMidiEvent e;
        e.fTime = iTime;
        e.fStatus = uint8_t(iStatus);
        e.fData1 = uint8_t(iNote);
        e.fData2 = uint8_t(iVelocity);
        fBlock->GetEngine().HandleMidiEvent(e);
    }
    float Pull()
    {
        fStore->dispatchNotifications(fSpec.fObserverHandleA);
        float* buffers[2] = {fMain[0], fMain[1]};
        float level = -1;
        fBlock->process(fFirstPort, fStamp, 64, 2, buffers, &level);
        fStamp += 64;
        return level;
    }
    // Kick's first pair plays the ramp (in the windows iFirst and iSecond ask for) into Main (its close
    // channel) and a second port, OH (its overheads).
    void UseTwoPorts(bool iFirst, bool iSecond)
    {
        fSpec = MakeSpec(fStore, fGlobals,
                         "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nOH\t2\tOL\tOR\n---\n"
                         "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\n"
                         "Kick\tDrums\tL\tL\tR\tOL\tOR\n---\nNote\tSlot\tType\n36\tKick\t036\n");
        fKick->fLayer.fAlt[1] = iFirst ? &fSupplier : nullptr;
        fKick->fLayer.fAlt[2] = iSecond ? &fSupplier : nullptr;
    }
    // One block of Main and of the second port (two channels), in the no-allocation scope, each channel
    // appended to ioGot (Main's L, R, then the port's).
    void PullTwoPorts(std::vector<float> (&ioGot)[4])
    {
        alignas(16) float second[2][64] = {};
        {
            qrvtest::NoAllocScope scope;
            Pull();
            float* buffers[2] = {second[0], second[1]};
            float level = -1;
            fBlock->process(1001, fStamp - 64, 64, 2, buffers, &level);
        }
        for (int c = 0; c < 2; ++c)
        {
            ioGot[c].insert(ioGot[c].end(), fMain[c], fMain[c] + 64);
            ioGot[2 + c].insert(ioGot[2 + c].end(), second[c], second[c] + 64);
        }
    }
    // K, L and R over 12 blocks with the kick's channel mixer iMixer (iLater from block iChangeAt on), a
    // second note joining in block 5, every pull in the no-allocation scope.
    std::array<std::vector<float>, 3> RenderKLR(const std::string& iMixer, const std::string& iLater = {},
                                                int iChangeAt = -1)
    {
        Make();
        fStore->setString(fStore->lookupId("Drums_Kick_ChannelMixer"), iMixer.data(), int(iMixer.size()));
        fStore->dispatchNotifications(fSpec.fObserverHandleA); // the new routing, on this thread
        fStamp = 0;
        std::vector<float> out[3];
        for (int b = 0; b < 12; ++b)
        {
            if (b == 0 || b == 5)
                Note(0x99, 36, b == 0 ? 120 : 70, 9);
            if (b == iChangeAt)
            {
                fStore->setString(fStore->lookupId("Drums_Kick_ChannelMixer"), iLater.data(),
                                  int(iLater.size()));
                fStore->dispatchNotifications(fSpec.fObserverHandleA);
            }
            {
                qrvtest::NoAllocScope scope;
                Pull();
                float* k[1] = {fK};
                float level = -1;
                fBlock->process(fFirstPort + 1, fStamp - 64, 64, 1, k, &level);
            }
            out[0].insert(out[0].end(), fK, fK + 64);
            out[1].insert(out[1].end(), fMain[0], fMain[0] + 64);
            out[2].insert(out[2].end(), fMain[1], fMain[1] + 64);
        }
        fBlock.reset();
        return std::to_array(out);
    }
    cAEVoicePool& Pool() { return fBlock->GetEngine().GetVoicePool(); }
    int Float(const char* iName) { return int(fStore->getFloat(fStore->lookupId(iName))); }
};

// The kernels' process-wide test switches, put back to their defaults when the scope ends, also when an
// assertion ends the test early: a switch left off would change what every later test measures.
struct cKernelSwitchesScope
{
    cKernelSwitchesScope() = default;
    cKernelSwitchesScope(const cKernelSwitchesScope&) = delete;
    cKernelSwitchesScope& operator=(const cKernelSwitchesScope&) = delete;
    ~cKernelSwitchesScope()
    {
        AESetStraightResampling(true);
        AESetDirectFanOut(true);
        AESetKernelWidth(16);
    }
};

// The scalar read of a voice's window over the ramp: per output frame n, the first of its four source
// frames k and its Catmull-Rom weights w, four frames per step of the fraction, from a start iOffset
// frames into the first block. iFrame(n, k, w) for each of iBlocks blocks.
template <class tFrame>
void ReadRamp(const cRampSupplier& s, float iEngineRate, int iOffset, int iBlocks, tFrame&& iFrame)
{
    const float rateFactor = float(1.0 / double(iEngineRate));
    const double step = 1.0 * double(s.fRate) * double(rateFactor);
    const float p = float(-double(iOffset) * std::min(step, 16.0));
    const float whole = std::floor(p);
    int P = int(whole);
    float F = (p - whole) * 256.0f;
    for (int b = 0; b < iBlocks; ++b)
    {
        for (int h = 0; h < 16; ++h)
        {
            const float st = float(std::min(step, 16.0));
            for (int j = 0; j < 4; ++j)
            {
                const int fj = int(F + 256.0f * st * float(j));
                const float t = float(fj & 255) / 256.0f;
                const float w[4] = {
                    -t * (1.0f - t) * (1.0f - t) / 2.0f, (3.0f * t * t * t - 5.0f * t * t + 2.0f) / 2.0f,
                    (-3.0f * t * t * t + 4.0f * t * t + t) / 2.0f, (t * t * t - t * t) / 2.0f};
                iFrame(64 * b + 4 * h + j, P + (fj >> 8) - 1, w);
            }
            F += 1024.0f * st;
        }
        const int advance = int(F) >> 8;
        P += advance;
        F -= 256.0f * float(advance);
    }
}

// The scalar reference of a voice's first stereo channel, left signal, times iGain.
std::vector<float> ReferenceLeft(const cRampSupplier& s, float iEngineRate, int iOffset, int iBlocks,
                                 float iGain)
{
    std::vector<float> out;
    ReadRamp(s, iEngineRate, iOffset, iBlocks,
             [&](int, int k, const float(&w)[4])
             {
                 const float sum = s.Value(k) * w[0] + s.Value(k + 1) * w[1] + s.Value(k + 2) * w[2] +
                                   s.Value(k + 3) * w[3];
                 out.push_back(sum * iGain);
             });
    return out;
}
} // namespace

TEST_F(cBlockFixture, FactoryMakesPortsFromTheText)
{
    auto factory = Block::createBlockFactory();
    std::shared_ptr<Block::iBlock> block;
    factory->create(block, fSpec);
    ASSERT_TRUE(block);
    auto ports = block->getPortManager();
    EXPECT_EQ(Block::cConnection(block, "Main", false).fPortId, 1000);
    EXPECT_EQ(Block::cConnection(block, "Kick", false).fPortId, 1001);
    EXPECT_EQ(Block::cConnection(block, "inMidi", false).fPortId, 0);
    Block::cBlockSpec bad = MakeSpec(fStore, fGlobals, "OutPortName \n");
    EXPECT_THROW(factory->create(block, bad), xZRFormatException);
}

// Two output ports of one name: the block refuses the text, and what its constructor had allocated by
// then (the kit channels' buffer) goes with it.
TEST_F(cBlockFixture, TwoPortsOfOneNameAreRefusedWithoutALeak)
{
    fSpec = MakeSpec(fStore, fGlobals,
                     "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nMain\t1\tK\n---\n"
                     "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\nKick\tDrums\tK\tL\tR\n---\n"
                     "Note\tSlot\tType\n36\tKick\t036\n");
    EXPECT_ANY_THROW(Make());
    EXPECT_EQ(qrvtest::LeakCheck(), 0) << "a failed constructor leaked";
}

// The block handles outlive the blocks: a block destroyed, or one whose construction failed at its
// second slot's stored mixer text, leaves no listener and no use count behind.
TEST_F(cBlockFixture, NothingStaysOnTheSharedHandleOrTheStacks)
{
    Make();
    fBlock.reset();
    EXPECT_EQ(fKick->fUseCount, 0);
    const int hat = fStore->createObject("Drums_Hat_ChannelMixer", 1);
    fStore->setString(hat, "17 ", 3);
    EXPECT_THROW(Make(), xZRFormatException);
    EXPECT_EQ(fKick->fUseCount, 0);
    EXPECT_EQ(fOpen->fUseCount, 0);
    fStore->setFloat(fStore->lookupId("Drums_Kick_KPSelection"), 2.0f);
    fStore->setFloat(fStore->lookupId("Drums_Hat_KPSelection"), 2.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fSpec.fObserverHandleA), 0);
}

TEST_F(cBlockFixture, WrongChannelCountAndSilenceLeaveTheBuffersAtLevelZero)
{
    Make();
    float a[64], b[64];
    std::fill(a, a + 64, 7.0f);
    std::fill(b, b + 64, 7.0f);
    float* two[2] = {a, b};
    float level = -1;
    fBlock->process(1001, 0, 64, 2, two, &level);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(a[0], 7.0f);
    fBlock->process(1001, 0, 64, 1, two, &level);
    EXPECT_EQ(level, 0.0f); // silent: nothing written
    EXPECT_EQ(a[0], 7.0f);
    EXPECT_EQ(a[63], 7.0f);
}

// A gain straight on the mono port Kick pulls it with two channels: silence, since a port answers only
// its own channel count, and one log line says so (the port, its puller, both counts) however many blocks
// pull it; on the audio thread it is queued without allocating. A gain on the stereo port Main plays it
// and logs nothing.
TEST_F(cBlockFixture, APortPulledWithAnotherChannelCountLogsOnceAndPlaysSilence)
{
    fKick->fLayer.fAlt[0] = &fSupplier; // the kick's mono close channel, into K
    Make();
    std::shared_ptr<Block::iBlock> root = Block::createContainerBlock(
        Block::cBlockSpec("Root", "cContainer", fStore, nullptr, nullptr, "", "out=2", true, true, nullptr));
    Block::iConstruct& graph = *root->getConstruct();
    const auto factory = Block::createBlockFactory();
    graph.addBlock("Drums", fBlock);
    for (const char* name : {"KickGain", "MainGain"})
    {
        std::shared_ptr<Block::iBlock> gain;
        factory->create(gain, Block::cBlockSpec(std::string("Root/") + name, "cGain", fStore,
                                                fSpec.fObserverHandleA, fSpec.fObserverHandleB, "", name,
                                                false, false, nullptr));
        graph.addBlock(name, gain);
    }
    graph.connect("Drums.Kick", "KickGain.in");
    graph.connect("KickGain.out", "kick");
    graph.connect("Drums.Main", "MainGain.in");
    graph.connect("MainGain.out", "main");
    root->prepare(44100.0, 64);
    Block::cConnection kick(root, "kick", true), main(root, "main", true);
    const int timeStamp = fStore->lookupId("TimeStamp");
    DrainQueuedLog();
    float kickLevels = 0.0f, mainLevels = 0.0f;
    {
        cQueuedLogScope audioThread;
        qrvtest::NoAllocScope noAlloc;
        Note(0x99, 36, 127);
        for (int b = 0; b < 8; ++b, fStamp += 64)
        {
            // The sampler's wake of each block re-arms the ports its silence disarmed: pulled again.
            fStore->setFloat(timeStamp, float(fStamp));
            fBlock->wake(0);
            float* buffers[2] = {fMain[0], fMain[1]};
            float level = 0.0f;
            kick.pull(fStamp, 64, 2, buffers, &level);
            kickLevels += level;
            main.pull(fStamp, 64, 2, buffers, &level);
            mainLevels += level;
        }
        EXPECT_EQ(noAlloc.allocations(), 0u);
    }
    EXPECT_EQ(kickLevels, 0.0f);
    EXPECT_GT(mainLevels, 0.0f);
    qrvtest::LogCapture log;
    DrainQueuedLog();
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Warning! Port Root/Drums.Kick has 1 channel(s) and is pulled with 2 by "
                                 "Root/KickGain.in: it plays silence (a cConvertMono block passes a mono "
                                 "port on as two channels).");
}

TEST_F(cBlockFixture, NoteSoundsFromItsFrameBitExact)
{
    Make();
    Note(0x99, 36, 127, 10);
    EXPECT_EQ(Pull(), 1.0f);
    cAEVoice* voice = Pool().fVoices[0];
    ASSERT_TRUE(voice->fSounding);
    const cAEKPSlotParams& slot = *voice->fSlot;
    const float gain = voice->fGain * slot.fMixer[0].fGains[0] * fKick->fGains[1] * slot.fLevelGain;
    const std::vector<float> ref = ReferenceLeft(fSupplier, 44100.0f, 10, 4, gain);
    std::vector<float> got(fMain[0], fMain[0] + 64);
    for (int b = 1; b < 4; ++b)
    {
        Pull();
        got.insert(got.end(), fMain[0], fMain[0] + 64);
    }
    for (size_t n = 0; n < ref.size(); ++n)
        ASSERT_EQ(got[n], ref[n]) << n;
    // Silence until the interpolation taps reach the sample's first frame (two frames of pre-ringing).
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(got[size_t(n)], 0.0f) << n;
    EXPECT_NE(got[10], 0.0f);
    EXPECT_EQ(Float("Drums_VoiceCounter"), 1);
}

// A voice reads every frame from its window bit for bit whatever frame of its block it starts at: the
// window refills fall on each frame of a block in turn, and on some block the last frame's taps end on
// the window's last valid frame (a block checked as a whole must not let a tap past it). At the output
// rate (the straight path) and at another, with the kernels that read group by group.
TEST_F(cBlockFixture, EveryStartFrameReadsItsWindowBitExact)
{
    constexpr int kBlocks = 20; // more than a window of the sample (1,024 frames)
    const cKernelSwitchesScope switches;
    for (int width : {4, 8}) // (the widest take four groups at once where they can)
        for (float rate : {44100.0f, 48000.0f})
            for (int start = 0; start < 64; ++start)
            {
                AESetKernelWidth(width);
                fSupplier.fRate = rate;
                Make();
                fStamp = 0;
                Note(0x99, 36, 127, start);
                std::vector<float> got;
                for (int b = 0; b < kBlocks; ++b)
                {
                    {
                        qrvtest::NoAllocScope scope;
                        Pull();
                    }
                    got.insert(got.end(), fMain[0], fMain[0] + 64);
                }
                const cAEVoice& voice = *Pool().fVoices[0];
                const cAEKPSlotParams& slot = *voice.fSlot;
                const float gain =
                    voice.fGain * slot.fMixer[0].fGains[0] * fKick->fGains[1] * slot.fLevelGain;
                ASSERT_EQ(got, ReferenceLeft(fSupplier, 44100.0f, start, kBlocks, gain))
                    << "width " << width << ", rate " << rate << ", start frame " << start;
            }
}

// The two stereo channels of a pair (close into Main, overheads into OH) play the ramp, both or only
// one of them: the left and the right signal of each equal the scalar reference bit for bit, through
// the low and high cut when it is on (a silent window's zeros pass it too), or through a filter type
// without a kernel (the path of the filter-enabled frames, which only the rendered windows enter).
struct cPairWindowsCase
{
    bool fFirst, fSecond;
    int fStage; // 0: neither cut nor filter; 1: the cut; 2: a filter that leaves the signal as it is
    float fRate = 32768.0f; // the sample's; at the output rate the resampler takes its straight path
};

class cPairWindows : public cBlockFixture, public testing::WithParamInterface<cPairWindowsCase>
{
};

TEST_P(cPairWindows, EachSignalEqualsTheReference)
{
    const cPairWindowsCase k = GetParam();
    const bool cut = k.fStage == 1;
    fSupplier.fRate = k.fRate;
    UseTwoPorts(k.fFirst, k.fSecond);
    for (auto [name, v] : {std::pair{"Drums_Kick_EnvFiltersEnable", cut ? 1.0f : 0.0f},
                           {"Drums_Kick_FilterHiLo_Enable", cut ? 1.0f : 0.0f},
                           {"Drums_Kick_Filter_Enable", k.fStage == 2 ? 1.0f : 0.0f},
                           {"Drums_Kick_Filter_Type", 5.0f},
                           {"Drums_Kick_Filter_Drive", 0.0f}})
        fStore->setFloat(fStore->createObject(name, 0), v);
    Make();
    Note(0x99, 36, 127, 10);
    const std::vector<float> x = ReferenceLeft(fSupplier, 44100.0f, 10, 4, 1.0f);
    std::vector<float> got[4]; // L1, R1 (Main), L2, R2 (OH)
    for (int b = 0; b < 4; ++b)
        PullTwoPorts(got);
    const cAEVoice& voice = *Pool().fVoices[0];
    const cAEKPSlotParams& slot = *voice.fSlot;
    ASSERT_EQ(slot.fLoCoef > 0.0f, cut);
    ASSERT_EQ(slot.fFilterEnable, k.fStage == 2);
    const bool rendered[2] = {k.fFirst, k.fSecond};
    for (int s = 0; s < 4; ++s)
    {
        const int w = s / 2; // the window, and its stereo channel 1 + w
        const float gain =
            voice.fGain * slot.fMixer[w].fGains[s % 2 ? 3 : 0] * fKick->fGains[1 + w] * slot.fLevelGain;
        float p = 0, m = 0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            float y = rendered[w] ? (s % 2 ? -x[n] : x[n]) : 0.0f; // the ramp's right is its negation
            if (cut)
            {
                p = p + (1.0f * y + (n % 4 == 0 ? 1e-9f : 0.0f) - p) * slot.fHiCoef;
                m = m + (p - m) * slot.fLoCoef;
                y = p - m;
            }
            ASSERT_EQ(got[s][n], y * gain) << "signal " << s << " frame " << n;
        }
        if (rendered[w])
        {
            EXPECT_NE(got[s][20], 0.0f) << s;
        }
    }
}

std::string PairWindowsName(const testing::TestParamInfo<cPairWindowsCase>& i)
{
    const char* stages[] = {"Plain", "Cut", "Filter"};
    const char* windows = i.param.fFirst ? (i.param.fSecond ? "Both" : "FirstOnly") : "SecondOnly";
    return std::string(windows) + stages[i.param.fStage];
}

INSTANTIATE_TEST_SUITE_P(Table, cPairWindows,
                         testing::Values(cPairWindowsCase{true, true, 0}, cPairWindowsCase{true, true, 1},
                                         cPairWindowsCase{true, true, 2}, cPairWindowsCase{true, false, 0},
                                         cPairWindowsCase{true, false, 1}, cPairWindowsCase{true, false, 2},
                                         cPairWindowsCase{false, true, 0}, cPairWindowsCase{false, true, 1},
                                         cPairWindowsCase{false, true, 2}),
                         PairWindowsName);
INSTANTIATE_TEST_SUITE_P(
    AtTheOutputRate, cPairWindows,
    testing::Values(cPairWindowsCase{true, true, 0, 44100.0f}, cPairWindowsCase{true, true, 1, 44100.0f},
                    cPairWindowsCase{true, true, 2, 44100.0f}, cPairWindowsCase{true, false, 0, 44100.0f},
                    cPairWindowsCase{false, true, 1, 44100.0f}, cPairWindowsCase{true, false, 2, 44100.0f}),
    PairWindowsName);

// The mono close channel (into K) mixes each tap of the ramp as (1 - b) left + b right and scales the
// sum by its gain; after the slot's balance and level change, both move toward their targets once per
// group of four frames, frame j of a group j/4 of the group's move further. Then the amplitude gains
// (a release fading from block 3) and the low and high cut. Bit for bit the scalar definition, from a
// balance of 0 (left only), 1 (right only) or between.
struct cMonoCase
{
    float fBalance;
    bool fCut, fRelease;
    float fRate = 32768.0f; // the sample's
};

class cMonoChannel : public cBlockFixture, public testing::WithParamInterface<cMonoCase>
{
};

TEST_P(cMonoChannel, BalanceGainsAndCutEqualTheReference)
{
    const cMonoCase k = GetParam();
    fSupplier.fRate = k.fRate;
    fKick->fLayer.fAlt[0] = &fSupplier;
    fStore->setFloat(fStore->createObject("Drums_Kick_MicBalance", 0), k.fBalance);
    for (const char* name : {"Drums_Kick_EnvFiltersEnable", "Drums_Kick_FilterHiLo_Enable"})
        fStore->setFloat(fStore->createObject(name, 0), k.fCut ? 1.0f : 0.0f);
    Make();
    Note(0x99, 36, 127, 10);
    const int blocks = 6, released = 3;
    struct cTargets
    {
        float fGain, fBalance;
    };
    std::vector<cTargets> targets;
    std::vector<float> got;
    for (int b = 0; b < blocks; ++b)
    {
        if (b == 2)
        {
            fStore->setFloat(fStore->lookupId("Drums_Kick_MicBalance"), 1.0f - 0.5f * k.fBalance);
            fStore->setFloat(fStore->lookupId("Drums_Kick_Level"), 0.5f);
        }
        {
            qrvtest::NoAllocScope scope;
            if (b == released && k.fRelease)
                Pool().fVoices[0]->Release();
            Pull();
            float* out[1] = {fK};
            float level = -1;
            fBlock->process(1001, fStamp - 64, 64, 1, out, &level);
        }
        got.insert(got.end(), fK, fK + 64);
        const cAEVoice& voice = *Pool().fVoices[0];
        targets.push_back(
            {fKick->fGains[0] * voice.fGain * voice.fSlot->fLevelGain, voice.fSlot->fMicBalance});
    }
    const cAEKPSlotParams& slot = *Pool().fVoices[0]->fSlot;
    ASSERT_NE(targets[2].fGain, targets[0].fGain);
    ASSERT_EQ(slot.fLoCoef > 0.0f, k.fCut);
    const float c = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * std::min(40.0f / 44100.0f, 0.49999f));
    float g = targets[0].fGain, bal = k.fBalance, dg = 0, db = 0, fade = 1.0f, amp = 1.0f, cutP = 0, cutM = 0;
    std::vector<float> ref;
    ReadRamp(fSupplier, 44100.0f, 10, blocks,
             [&](int n, int s, const float(&w)[4])
             {
                 const cTargets& t = targets[size_t(n / 64)];
                 if (n % 64 == 0)
                 {
                     g = std::fabs(g - t.fGain) < 1e-4f ? t.fGain : g;
                     bal = std::fabs(bal - t.fBalance) < 1e-4f ? t.fBalance : bal;
                 }
                 if (n % 4 == 0)
                 {
                     dg = (t.fGain - g) * c;
                     db = (t.fBalance - bal) * c;
                 }
                 if (n % 2 == 0 && k.fRelease && n >= 64 * released)
                     amp = fade = std::max(fade - slot.fMuteRate, 0.0f);
                 const float q = float(n % 4) * 0.25f;
                 const float bj = bal + db * q, gj = g + dg * q;
                 float p[4];
                 for (int m = 0; m < 4; ++m)
                     p[m] = ((1.0f - bj) * fSupplier.Value(s + m) + bj * -fSupplier.Value(s + m)) * w[m];
                 const float x = (p[0] + p[1] + p[2] + p[3]) * gj;
                 if (k.fCut)
                 {
                     cutP = cutP + (amp * x + (n % 4 == 0 ? 1e-9f : 0.0f) - cutP) * slot.fHiCoef;
                     cutM = cutM + (cutP - cutM) * slot.fLoCoef;
                     ref.push_back(cutP - cutM);
                 }
                 else
                     ref.push_back(x * amp);
                 if (n % 4 == 3)
                 {
                     g += dg;
                     bal += db;
                 }
             });
    for (size_t n = 0; n < ref.size(); ++n)
        ASSERT_EQ(got[n], ref[n]) << "frame " << n;
    EXPECT_NE(got[20], 0.0f);
    EXPECT_NE(g, targets.back().fGain); // still moving: every block smoothed
    EXPECT_EQ(fade < 1.0f, k.fRelease);
}

INSTANTIATE_TEST_SUITE_P(Table, cMonoChannel,
                         testing::Values(cMonoCase{0.0f, false, false}, cMonoCase{1.0f, false, false},
                                         cMonoCase{0.3f, false, false}, cMonoCase{0.7f, false, true},
                                         cMonoCase{0.3f, true, false}, cMonoCase{0.6f, true, true}));
INSTANTIATE_TEST_SUITE_P(AtTheOutputRate, cMonoChannel,
                         testing::Values(cMonoCase{0.0f, false, false, 44100.0f},
                                         cMonoCase{0.3f, false, true, 44100.0f},
                                         cMonoCase{0.6f, true, true, 44100.0f}));

// At the output rate the resampler's straight path renders what its general path renders, bit for bit,
// zeros' signs included (the ramp's right channel is the negation of its left, so -0 before the sample),
// for the mono channel with a moving balance and for both windows of a pair through the cut and not. A
// pitch bend and its return leave the read between two frames while the step is one frame again: that
// block and the ones after it stay on the general path.
class cStraightPath : public cBlockFixture, public testing::WithParamInterface<bool>
{
};

TEST_P(cStraightPath, EqualsTheGeneralPath)
{
    fSpec = MakeSpec(fStore, fGlobals,
                     "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nOH\t2\tOL\tOR\nKick\t1\tK\n---\n"
                     "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\n"
                     "Kick\tDrums\tK\tL\tR\tOL\tOR\n---\nNote\tSlot\tType\n36\tKick\t036\n38\tKick\t038\n");
    fSupplier.fRate = 44100.0f;
    fKick->fLayer.fAlt[0] = &fSupplier;
    fKick->fLayer.fAlt[2] = &fSupplier;
    for (const char* name : {"Drums_Kick_EnvFiltersEnable", "Drums_Kick_FilterHiLo_Enable"})
        fStore->setFloat(fStore->createObject(name, 0), GetParam() ? 1.0f : 0.0f);
    const int balance = fStore->createObject("Drums_Kick_MicBalance", 0);
    const int bend = fStore->createObject("PitchBend", 0);
    const cKernelSwitchesScope switches;
    auto render = [&](bool iStraight)
    {
        AESetStraightResampling(iStraight);
        fStore->setFloat(balance, 0.3f);
        fStore->setFloat(bend, 0.5f);
        Make();
        fStamp = 0;
        Note(0x99, 36, 127, 10);
        Note(0x99, 38, 90, 33);
        std::vector<uint32_t> bits;
        alignas(16) float oh[2][64];
        for (int b = 0; b < 24; ++b)
        {
            if (b == 2)
                fStore->setFloat(balance, 0.8f);
            if (b == 8 || b == 10) // bent for two blocks, back over the bend's ramp
                fStore->setFloat(bend, b == 8 ? 0.7f : 0.5f);
            for (float* channel : std::initializer_list<float*>{fMain[0], fMain[1], oh[0], oh[1], fK})
                std::fill(channel, channel + 64, 0.0f);
            {
                qrvtest::NoAllocScope scope;
                Pull();
                float* ohOut[2] = {oh[0], oh[1]};
                float* kOut[1] = {fK};
                float level = -1;
                fBlock->process(1001, fStamp - 64, 64, 2, ohOut, &level);
                fBlock->process(1002, fStamp - 64, 64, 1, kOut, &level);
            }
            for (const float* channel :
                 std::initializer_list<const float*>{fMain[0], fMain[1], oh[0], oh[1], fK})
                for (int n = 0; n < 64; ++n)
                    bits.push_back(std::bit_cast<uint32_t>(channel[n]));
        }
        fBlock.reset();
        return bits;
    };
    const std::vector<uint32_t> general = render(false);
    const std::vector<uint32_t> straight = render(true);
    ASSERT_EQ(straight.size(), general.size());
    for (size_t i = 0; i < general.size(); ++i)
        ASSERT_EQ(straight[i], general[i]) << "value " << i;
    for (int channel = 0; channel < 5; ++channel) // block 3 of each channel sounds
        EXPECT_NE(std::bit_cast<float>(general[size_t(64 * (5 * 3 + channel) + 20)]), 0.0f) << channel;
}

INSTANTIATE_TEST_SUITE_P(CutOffAndOn, cStraightPath, testing::Bool());

// A pair's output stage without the filter and the cut runs on each group as the resampler gives it:
// both windows of the pair or one, the matrices settled (diagonal, or full when the mixer channels are
// panned) or moving toward new targets after a level change, the amplitude gains at unity or fading
// after a release, resampled or at the output rate. Every destination equals the scalar definition bit
// for bit, in vectors of 4, 8 and 16 floats alike (those the processor has).
struct cPairMixCase
{
    std::string fName;
    bool fFirst, fSecond, fPanned, fMoving, fRelease;
    float fRate; // the sample's
    int fWidth;  // of the kernels' vectors, in floats
};

class cPairMix : public cBlockFixture, public testing::WithParamInterface<cPairMixCase>
{
};

TEST_P(cPairMix, EachDestinationEqualsTheDefinition)
{
    const cPairMixCase& k = GetParam();
    if (AESetKernelWidth(k.fWidth) != k.fWidth)
        GTEST_SKIP() << "the processor has no vectors of " << k.fWidth << " floats";
    fSupplier.fRate = k.fRate;
    UseTwoPorts(k.fFirst, k.fSecond);
    fKick->fGains[1] = 0.8f;
    fKick->fGains[2] = 1.3f;
    if (k.fPanned)
        for (auto [name, v] : {std::pair{"Drums_Kick_Close_Pan", 0.3f},
                               {"Drums_Kick_Close_Width", 0.6f},
                               {"Drums_Kick_OH_Pan", 0.8f}})
            fStore->setFloat(fStore->createObject(name, 0), v);
    Make();
    Note(0x99, 36, 127, 10);
    const int blocks = 24;     // past a refill of the windows mid-block
    std::vector<float> got[4]; // L, R (the first window's), OL, OR (the second's)
    std::vector<std::array<float, 8>> targets;
    for (int b = 0; b < blocks; ++b)
    {
        // The slot's level, and later its mixer alone when panned, move while the voice rings.
        if (b == 2 && k.fMoving)
            fStore->setFloat(fStore->lookupId("Drums_Kick_Level"), 0.3f);
        if (b == 5 && k.fMoving && k.fPanned)
            fStore->setFloat(fStore->lookupId("Drums_Kick_OH_Pan"), -0.4f);
        if (b == 3 && k.fRelease)
            Pool().fVoices[0]->Release();
        PullTwoPorts(got);
        const cAEVoice& voice = *Pool().fVoices[0];
        std::array<float, 8> t;
        for (int i = 0; i < 8; ++i)
            t[size_t(i)] = voice.fGain * voice.fSlot->fMixer[i / 4].fGains[i % 4] * fKick->fGains[1 + i / 4] *
                           voice.fSlot->fLevelGain;
        targets.push_back(t);
    }
    AESetKernelWidth(16);
    const cAEKPSlotParams& slot = *Pool().fVoices[0]->fSlot;
    ASSERT_EQ(slot.fMixer[0].fGains[1] != 0.0f, k.fPanned);
    const float c = slot.fDCCoef;
    std::array<float, 8> g = targets[0]; // a voice starts with its gains at their targets
    const bool rendered[2] = {k.fFirst, k.fSecond};
    bool settled = true, everMoving = false;
    bool diagonal = false;
    float fade = 1.0f, amp = 1.0f;
    std::vector<float> ref[4];
    ReadRamp(fSupplier, 44100.0f, 10, blocks,
             [&](int n, int s, const float(&w)[4])
             {
                 const std::array<float, 8>& t = targets[size_t(n / 64)];
                 if (n % 64 == 0)
                 {
                     settled = g == t;
                     diagonal = settled && g[1] == 0.0f && g[2] == 0.0f && g[5] == 0.0f && g[6] == 0.0f;
                     everMoving = everMoving || !settled;
                 }
                 if (n % 4 == 0 && !settled)
                     for (int i = 0; i < 8; ++i)
                         g[size_t(i)] = g[size_t(i)] * (1.0f - c) + t[size_t(i)] * c;
                 if (n % 2 == 0 && k.fRelease && n >= 64 * 3)
                     amp = fade = std::max(fade - slot.fMuteRate, 0.0f);
                 const float x = fSupplier.Value(s) * w[0] + fSupplier.Value(s + 1) * w[1] +
                                 fSupplier.Value(s + 2) * w[2] + fSupplier.Value(s + 3) * w[3];
                 for (int wi = 0; wi < 2; ++wi)
                 {
                     const float* m = g.data() + 4 * wi;
                     const float l = rendered[wi] ? x : 0.0f, r = rendered[wi] ? -x : 0.0f;
                     const float d0 = diagonal ? l * m[0] : l * m[0] + r * m[1];
                     const float d1 = diagonal ? r * m[3] : l * m[2] + r * m[3];
                     // A window that renders nothing adds nothing to its destinations' zeros.
                     ref[2 * wi].push_back(rendered[wi] ? 0.0f + d0 * amp : 0.0f);
                     ref[2 * wi + 1].push_back(rendered[wi] ? 0.0f + d1 * amp : 0.0f);
                 }
                 if (n % 64 == 63 && !settled)
                     for (int i = 0; i < 8; ++i)
                         if (std::fabs(g[size_t(i)] - t[size_t(i)]) < 1e-4f)
                             g[size_t(i)] = t[size_t(i)];
             });
    EXPECT_EQ(everMoving, k.fMoving);
    for (int d = 0; d < 4; ++d)
    {
        for (size_t n = 0; n < ref[d].size(); ++n)
            ASSERT_EQ(std::bit_cast<uint32_t>(got[d][n]), std::bit_cast<uint32_t>(ref[d][n]))
                << "destination " << d << " frame " << n << ": " << got[d][n] << " vs " << ref[d][n];
        if (rendered[d / 2])
        {
            EXPECT_NE(got[d][100], 0.0f) << d;
        }
    }
}

std::vector<cPairMixCase> PairMixCases()
{
    std::vector<cPairMixCase> cases;
    auto add = [&](bool first, bool second, bool panned, bool moving, bool release, float rate)
    {
        for (int width : {4, 8, 16})
        {
            std::string name = std::string(first ? (second ? "Both" : "First") : "Second") +
                               (panned ? "Panned" : "Diagonal") + (moving ? "Moving" : "") +
                               (release ? "Released" : "") + (rate == 44100.0f ? "AtTheOutputRate" : "") +
                               (rate > 44100.0f ? "FourFramesAStep" : "") + "Width" + std::to_string(width);
            cases.push_back({name, first, second, panned, moving, release, rate, width});
        }
    };
    add(true, true, false, false, false, 32768.0f);
    add(true, true, true, true, true, 32768.0f);
    add(true, false, true, false, true, 32768.0f);
    add(false, true, false, true, true, 32768.0f);
    add(true, false, false, true, false, 44100.0f);
    add(true, true, true, true, true, 44100.0f);
    add(false, true, true, false, false, 44100.0f);
    add(true, true, false, false, true, 44100.0f);
    add(true, true, true, true, true, 4.0f * 44100.0f); // four frames a step: groups wider than a chunk
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, cPairMix, testing::ValuesIn(PairMixCases()),
                         [](const testing::TestParamInfo<cPairMixCase>& i) { return i.param.fName; });

// The kit channels and the discard block, where the widest kernels add sixteen frames at a time, each
// start on a cache line.
TEST_F(cBlockFixture, KitChannelsStartOnCacheLines)
{
    UseTwoPorts(true, true);
    Make();
    Note(0x99, 36, 127, 10);
    std::vector<float> got[4];
    PullTwoPorts(got);
    PullTwoPorts(got);
    const cAEVoice& voice = *Pool().fVoices[0];
    ASSERT_NE(voice.fRoutedKit, nullptr);
    for (int c = 0; c < 4; ++c) // L, R, OL, OR
        EXPECT_EQ(reinterpret_cast<uintptr_t>(voice.fRoutedKit[c]) % 64, 0u) << c;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(voice.fRoutedDiscard) % 64, 0u);
    EXPECT_NE(got[0][100], 0.0f);
}

// Every kernel width renders what the baseline renders, bit for bit, through what moves the read from one
// 8-frame span to the next (a pitch envelope, vibrato) or widens it past a chunk, the amplitude envelope,
// the filter and the cut, with the mono channel, both windows of a pair and a second voice.
struct cWidthCase
{
    std::string fName;
    std::vector<std::pair<std::string, float>> fParams; // slot parameters, "Drums_" ones as named
};

class cKernelWidths : public cBlockFixture, public testing::WithParamInterface<cWidthCase>
{
};

TEST_P(cKernelWidths, RenderWhatTheBaselineRenders)
{
    UseTwoPorts(true, true);
    fKick->fLayer.fAlt[0] = &fSupplier;
    fSupplier.fRate = 32768.0f;
    for (const auto& [name, v] : GetParam().fParams)
        fStore->setFloat(
            fStore->createObject((name.starts_with("Drums_") ? name : "Drums_Kick_" + name).c_str(), 0), v);
    auto render = [&](int iWidth)
    {
        std::vector<uint32_t> bits;
        if (AESetKernelWidth(iWidth) != iWidth)
            return bits;
        Make();
        fStamp = 0;
        Note(0x99, 36, 127, 10);
        std::vector<float> got[4];
        for (int b = 0; b < 40; ++b)
        {
            if (b == 7)
                Note(0x99, 36, 90, 33);
            PullTwoPorts(got);
        }
        fBlock.reset();
        for (const std::vector<float>& channel : got)
            for (float v : channel)
                bits.push_back(std::bit_cast<uint32_t>(v));
        return bits;
    };
    const std::vector<uint32_t> baseline = render(4);
    ASSERT_NE(std::count(baseline.begin(), baseline.end(), 0u), std::ptrdiff_t(baseline.size()));
    for (int width : {8, 16})
    {
        const std::vector<uint32_t> wide = render(width);
        if (wide.empty())
            continue; // the processor has no such vectors
        ASSERT_EQ(wide.size(), baseline.size());
        for (size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ(wide[i], baseline[i]) << "width " << width << ", value " << i;
    }
    AESetKernelWidth(16);
}

INSTANTIATE_TEST_SUITE_P(Table, cKernelWidths,
                         testing::Values(cWidthCase{"PitchEnvelopeAndVibrato",
                                                    {{"EnvFiltersEnable", 1.0f},
                                                     {"Pitch_Enable", 1.0f},
                                                     {"PitchEnv_OffsetLevel", 0.9f},
                                                     {"PitchEnv_Release", 0.3f},
                                                     {"Close_Pan", 0.3f},
                                                     {"Drums_Vibrato_Depth", 0.7f},
                                                     {"Drums_Vibrato_Rate", 0.6f}}},
                                         cWidthCase{"PitchEnvelopeThroughTheCut",
                                                    {{"EnvFiltersEnable", 1.0f},
                                                     {"Pitch_Enable", 1.0f},
                                                     {"PitchEnv_OffsetLevel", 0.1f},
                                                     {"PitchEnv_Release", 0.3f},
                                                     {"FilterHiLo_Enable", 1.0f},
                                                     {"FilterHiLo_LoFreq", 0.3f}}},
                                         cWidthCase{"AmpEnvelopeAndFilter",
                                                    {{"EnvFiltersEnable", 1.0f},
                                                     {"AmpEnv_Enable", 1.0f},
                                                     {"AmpEnv_Decay", 0.3f},
                                                     {"AmpEnv_DecayLevel", 0.4f},
                                                     {"Filter_Enable", 1.0f},
                                                     {"Filter_Type", 1.0f},
                                                     {"Filter_Cutoff", 0.4f}}},
                                         cWidthCase{"TwoOctavesUp",
                                                    {{"Pitch_Semitones", 24.0f}, {"OH_Width", 0.2f}}}),
                         [](const testing::TestParamInfo<cWidthCase>& i) { return i.param.fName; });

// A voice starts with its pair's current gains at the targets its render computes, so its first block
// takes the settled kernel and leaves the gains as they were, whatever the level and channel gains.
TEST_F(cBlockFixture, PairGainsStartAtTheirTargets)
{
    Make();
    const int level = fStore->lookupId("Drums_Kick_Level");
    int moved = 0, cases = 0;
    for (float l : {0.37f, 0.61f, 0.83f, 0.97f})
        for (float c : {0.3f, 0.7f, 1.3f, 0.11f})
        {
            fKick->fGains[1] = c;
            fStore->setFloat(level, l);
            Pull(); // the slot takes the level in the block
            Note(0x99, 36, 101);
            cAEVoice* voice = nullptr;
            for (int i = 0; i < Pool().fTotalVoiceCount && !voice; ++i)
                if (Pool().fVoices[i]->fSounding && !Pool().fVoices[i]->fReleasing &&
                    Pool().fVoices[i]->fPairs[0].fFirst.fReadPosition <= 0)
                    voice = Pool().fVoices[i];
            ASSERT_TRUE(voice);
            float before[4];
            std::copy(voice->fPairs[0].fGainsA, voice->fPairs[0].fGainsA + 4, before);
            Pull();
            ++cases;
            moved += !std::equal(before, before + 4, voice->fPairs[0].fGainsA);
            Pool().ReleaseAll();
        }
    EXPECT_EQ(moved, 0) << "of " << cases;
}

// A level write while a voice rings on settled gains moves them to the new targets over the next blocks
// (the settled kernel, chosen once the gains reached their targets, is not kept past the write).
TEST_F(cBlockFixture, LevelWriteWhileRingingMovesSettledPairGains)
{
    Make();
    const int level = fStore->lookupId("Drums_Kick_Level");
    fStore->setFloat(level, 0.8f);
    Pull();
    Note(0x99, 36, 101);
    for (int b = 0; b < 4; ++b)
        Pull();
    cAEVoice* voice = nullptr;
    for (int i = 0; i < Pool().fTotalVoiceCount && !voice; ++i)
        if (Pool().fVoices[i]->fSounding && !Pool().fVoices[i]->fReleasing)
            voice = Pool().fVoices[i];
    ASSERT_TRUE(voice);
    cAEChannelPair& pair = voice->fPairs[0];
    ASSERT_TRUE(pair.fFirst.fSupplier);
    ASSERT_TRUE(std::equal(pair.fGainsA, pair.fGainsA + 4, pair.fTargetA));
    const float before = pair.fGainsA[0];
    fStore->setFloat(level, 0.3f);
    {
        qrvtest::NoAllocScope scope;
        Pull();
    }
    ASSERT_NE(pair.fTargetA[0], before);
    EXPECT_NE(pair.fGainsA[0], before);
    EXPECT_NE(pair.fGainsA[0], pair.fTargetA[0]); // moving, not there at once
    {
        qrvtest::NoAllocScope scope;
        for (int b = 0; b < 400 && !std::equal(pair.fGainsA, pair.fGainsA + 4, pair.fTargetA); ++b)
            Pull();
    }
    EXPECT_TRUE(std::equal(pair.fGainsA, pair.fGainsA + 4, pair.fTargetA));
    EXPECT_TRUE(std::equal(pair.fGainsB, pair.fGainsB + 4, pair.fTargetB));
}

// A sample whose length falls while a voice plays it ends the voice in the block that passes the new
// end: closed (its length 0), or cut to just past the read. The check after the render takes the length
// that block read, not one from an earlier block.
TEST_F(cBlockFixture, SampleShortenedWhileRingingEndsTheVoice)
{
    for (bool closed : {true, false})
    {
        SCOPED_TRACE(closed ? "closed" : "cut past the read");
        fSupplier.fLength = 100000;
        Make();
        Note(0x99, 36, 127);
        for (int b = 0; b < 4; ++b)
            Pull();
        cAEVoice& voice = *Pool().fVoices[0];
        ASSERT_TRUE(voice.IsSounding());
        fSupplier.fLength = closed ? 0 : voice.fPairs[0].fFirst.fReadPosition + 1;
        {
            qrvtest::NoAllocScope scope;
            Pull();
        }
        EXPECT_FALSE(voice.IsSounding());
        EXPECT_EQ(Pool().CountActiveVoices(true), 0);
    }
}

// A voice reused for a note that plays a channel pair its last note did not renders that pair: what a
// voice skips as never started is decided afresh at each start, whether the voice fell silent or is
// stolen while it still sounds.
TEST_F(cBlockFixture, ReusedVoiceRendersPairsItsLastNoteLacked)
{
    fSpec = MakeSpec(fStore, fGlobals,
                     "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nRoom\t2\tRL\tRR\n---\n"
                     "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\tRoom_L\tRoom_R\n"
                     "Kick\tDrums\tL\tL\tR\tL\tR\tRL\tRR\n---\nNote\tSlot\tType\n36\tKick\t036\n");
    // One voice: the second note takes the first's.
    fStore->setFloat(fStore->createObject("Drums_TotalVoiceCount", 0), 1.0f);
    Make();
    auto room = [&] // one block of Main and Room; Room's frame 40
    {
        std::vector<float> got[4];
        PullTwoPorts(got);
        return std::array<float, 2>{got[2][40], got[3][40]};
    };
    for (bool stolen : {false, true})
    {
        SCOPED_TRACE(stolen ? "stolen" : "fallen silent");
        fSupplier.fLength = stolen ? 100000 : 200;
        fKick->fLayer.fAlt[3] = nullptr; // the first note: the close channel only
        Note(0x99, 36, 127);
        for (int b = 0; b < 8; ++b)
            EXPECT_EQ(room()[0], 0.0f);
        EXPECT_EQ(Pool().fVoices[0]->IsSounding(), stolen);
        fKick->fLayer.fAlt[3] = &fSupplier; // the second: the room channel too
        Note(0x99, 36, 127);
        const std::array<float, 2> r = room();
        EXPECT_NE(r[0], 0.0f);
        EXPECT_EQ(r[1], -r[0]);
        Pool().ReleaseAll();
        for (int b = 0; b < 40; ++b)
            room();
    }
}

TEST_F(cBlockFixture, SecondPortInTheSameBlockCopiesTheSameRender)
{
    Make();
    Note(0x99, 36, 127);
    float* k[1] = {fK};
    float level = -1;
    fBlock->process(1001, 0, 64, 1, k, &level); // Kick first: renders
    EXPECT_EQ(level, 0.0f);                     // mono close channel: the alternate has none
    Pull();                                     // Main second, same stamp
    EXPECT_NE(fMain[0][5], 0.0f);
    EXPECT_EQ(fMain[1][5], -fMain[0][5]);
}

// A port sounds when any of its channels does: with the kick's close left on L and its right on another
// port, Main reports level 1 and hands over its silent R as zeros, over whatever its buffer held.
TEST_F(cBlockFixture, APortWithOneSilentChannelSoundsAndGivesItAsZeros)
{
    fSpec = MakeSpec(fStore, fGlobals,
                     "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nSide\t1\tS\n---\n"
                     "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
                     "Kick\tDrums\tL\tL\tS\n---\nNote\tSlot\tType\n36\tKick\t036\n");
    Make();
    Note(0x99, 36, 127);
    for (int b = 0; b < 3; ++b)
    {
        std::fill(std::begin(fMain[1]), std::end(fMain[1]), 1.0f);
        float level = -1;
        {
            qrvtest::NoAllocScope scope;
            level = Pull();
            EXPECT_EQ(scope.allocations(), 0u);
        }
        EXPECT_EQ(level, 1.0f) << b;
        EXPECT_TRUE(std::any_of(fMain[0], fMain[0] + 64, [](float v) { return v != 0.0f; })) << b;
        EXPECT_TRUE(std::all_of(fMain[1], fMain[1] + 64, [](float v) { return v == 0.0f; })) << b;
    }
}

// A port's level answer around the 64-channel word: ports of 63, 64 and 65 channels, single channels at
// 63 and 64, and one of two channels far apart, with the kick's close left on one kit channel (its other
// signals on a channel past them all).
TEST_F(cBlockFixture, PortLevelsAroundTheFirstWordOfSilentMarks)
{
    auto channels = [](int iFirst, int iCount)
    {
        std::string s;
        for (int c = iFirst; c < iFirst + iCount; ++c)
            s += "\tc" + std::to_string(c);
        return s;
    };
    // Ports in id order: 63, 64 and 65 channels from c0, then c63 alone, c64 alone, and c1 with c63.
    const std::vector<std::pair<int, int>> ports = {{0, 63}, {0, 64}, {0, 65}, {63, 1}, {64, 1}};
    std::string text = "OutPortName\tNum\tChannels\n";
    for (size_t i = 0; i < ports.size(); ++i)
        text += "P" + std::to_string(i) + "\t" + std::to_string(ports[i].second) +
                channels(ports[i].first, ports[i].second) + "\n";
    text += "Gap\t2\tc1\tc63\nRight\t1\tZ\n---\n";
    const struct
    {
        int fChannel;
        std::array<bool, 6> fSounding; // P0 .. P4, Gap
    } cases[] = {
        {62, {true, true, true, false, false, false}},  {63, {false, true, true, true, false, true}},
        {64, {false, false, true, false, true, false}}, {1, {true, true, true, false, false, true}},
        {2, {true, true, true, false, false, false}},
    };
    alignas(16) static float buffers[65][64];
    float* out[65];
    for (int c = 0; c < 65; ++c)
        out[c] = buffers[c];
    for (const auto& k : cases)
    {
        const std::string close = "c" + std::to_string(k.fChannel);
        fSpec = MakeSpec(
            fStore, fGlobals,
            text + "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\nKick\tDrums\t" +
                close + "\t" + close + "\tZ\tZ\tZ\n---\nNote\tSlot\tType\n36\tKick\t036\n");
        Make();
        Note(0x99, 36, 127);
        for (int b = 0; b < 2; ++b, fStamp += 64)
        {
            fStore->dispatchNotifications(fSpec.fObserverHandleA);
            for (size_t i = 0; i < k.fSounding.size(); ++i)
            {
                const int n = i < ports.size() ? ports[i].second : 2;
                float level = 0.0f;
                {
                    qrvtest::NoAllocScope scope;
                    fBlock->process(fFirstPort + int(i), fStamp, 64, n, out, &level);
                }
                EXPECT_EQ(level, k.fSounding[i] ? 1.0f : 0.0f) << close << " port " << i << " block " << b;
            }
        }
    }
}

TEST_F(cBlockFixture, MissingHeadsRefuseTheNoteAndRequestEachOnce)
{
    Make();
    Note(0x99, 46, 100);
    Pull();
    ASSERT_EQ(Pool().CountActiveVoices(false), 1);
    cRampSupplier second;
    second.fLoaded = false;
    fSupplier.fLoaded = false;
    fClosed->fLayer.fAlt[2] = &second;
    Note(0x99, 42, 100);
    Pull();
    EXPECT_EQ(fSupplier.fHeadRequests, 1);
    EXPECT_EQ(second.fHeadRequests, 1);
    EXPECT_EQ(second.fLastHeadRequest[1], 32768);
    EXPECT_EQ(Pool().CountActiveVoices(false), 1); // no voice, and the open hat is not choked
    EXPECT_FALSE(Pool().fVoices[0]->fReleasing);
}

// An offline render ("NonRealtime" set by the audio engine) loads the missing heads of a starting note on
// the audio thread and plays it in the same block; it retries while the data is being unloaded, and
// gives up on a file that cannot be read, counted for the message thread's log. In real time the note
// is refused as before.
struct cOfflineCase
{
    const char* fName;
    float fNonRealtime;
    int fBusyLoads;
    bool fLoadFails;
    bool fPlays;
    int fBlockingLoads; // -1: retried until the bound expired
};

class cOfflineHeads : public cBlockFixture, public testing::WithParamInterface<cOfflineCase>
{
};

TEST_P(cOfflineHeads, StartOrRefusal)
{
    const cOfflineCase k = GetParam();
    fStore->setFloat(fStore->createObject("NonRealtime", 0), k.fNonRealtime);
    Make();
    fSupplier.fLoaded = false;
    fSupplier.fBusyLoads = k.fBusyLoads;
    fSupplier.fLoadFails = k.fLoadFails;
    Note(0x99, 36, 127, 10);
    {
        qrvtest::NoAllocScope scope;
        Pull();
    }
    EXPECT_EQ(fSupplier.fHeadRequests, 1);
    if (k.fBlockingLoads >= 0)
        EXPECT_EQ(fSupplier.fBlockingLoads, k.fBlockingLoads);
    else
        EXPECT_GT(fSupplier.fBlockingLoads, 1);
    EXPECT_EQ(Pool().CountActiveVoices(false), k.fPlays ? 1 : 0);
    EXPECT_EQ(fMain[0][20] != 0.0f, k.fPlays);
    cZRAudioEngine& engine = fBlock->GetEngine();
    EXPECT_EQ(engine.GetOfflineHeadTimeouts(), k.fPlays || k.fNonRealtime == 0.0f ? 0 : 1);
    engine.objectChanged(fStore->lookupId("IdleTimerTick"), 0); // the idle tick logs and resets the count
    EXPECT_EQ(engine.GetOfflineHeadTimeouts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, cOfflineHeads,
                         testing::Values(cOfflineCase{"RealTimeRefuses", 0.0f, 0, false, false, 0},
                                         cOfflineCase{"OfflineLoadsAndPlays", 1.0f, 0, false, true, 1},
                                         cOfflineCase{"OfflineRetriesWhileBusy", 1.0f, 3, false, true, 4},
                                         cOfflineCase{"OfflineGivesUpOnABrokenFile", 1.0f, 0, true, false, 1},
                                         cOfflineCase{"OfflineGivesUpWhenTheBoundExpires", 1.0f, 1 << 30,
                                                      false, false, -1}),
                         [](const testing::TestParamInfo<cOfflineCase>& i) { return i.param.fName; });

// Once a note of an offline render has waited out the bound, the render's later notes do not wait (a
// failing disk would cost each of them the whole bound); the next render, after real time, waits again.
TEST_F(cBlockFixture, AnOfflineRenderStopsWaitingAfterItsFirstTimeout)
{
    const int nonRealtime = fStore->createObject("NonRealtime", 0);
    fStore->setFloat(nonRealtime, 1.0f);
    Make();
    fSupplier.fLoaded = false;
    fSupplier.fBusyLoads = 1 << 30;
    Note(0x99, 36, 127);
    Pull();
    const int firstWait = fSupplier.fBlockingLoads;
    EXPECT_GT(firstWait, 1);
    cZRAudioEngine& engine = fBlock->GetEngine();
    {
        qrvtest::NoAllocScope scope;
        for (int note = 0; note < 3; ++note)
        {
            Note(0x99, 36, 127);
            Pull();
        }
    }
    EXPECT_EQ(fSupplier.fBlockingLoads, firstWait) << "the later notes did not wait";
    EXPECT_EQ(engine.GetOfflineHeadTimeouts(), 4);
    EXPECT_EQ(Pool().CountActiveVoices(false), 0);

    // Real time ends the render; the next one waits again and plays what loads.
    fStore->setFloat(nonRealtime, 0.0f);
    Pull();
    fStore->setFloat(nonRealtime, 1.0f);
    fSupplier.fBlockingLoads = 0;
    fSupplier.fBusyLoads = 2;
    Note(0x99, 36, 127);
    Pull();
    EXPECT_EQ(fSupplier.fBlockingLoads, 3);
    EXPECT_EQ(Pool().CountActiveVoices(false), 1);
}

TEST_F(cBlockFixture, ClosedHatChokesOpenHat)
{
    Make();
    Note(0x99, 46, 100);
    Pull();
    Note(0x99, 42, 100);
    Pull();
    EXPECT_TRUE(Pool().fVoices[0]->fReleasing);
    EXPECT_FALSE(Pool().fVoices[1]->fReleasing);
}

TEST_F(cBlockFixture, PedalNoiseWithoutGroupReleasesNoUngroupedVoice)
{
    fGlobals->fStacks[{3, fGlobals->strokeTypeNameToId("Ped")}] = fKick;
    fGlobals->fStacks[{1, fGlobals->strokeTypeNameToId("Hit")}] = fKick;
    fStore->setFloat(fStore->createObject("Drums_Kick_NoisesKPSelection", 0), 3.0f);
    Make();
    Note(0x99, 37, 100); // a named stroke type without a group letter: own group 0
    Pull();
    Note(0xB9, 64, 127); // sustain down: pseudo-note 1 plays the noise row of the kick
    Pull();
    EXPECT_EQ(Pool().CountActiveVoices(true), 2);
    EXPECT_FALSE(Pool().fVoices[0]->fReleasing);
    EXPECT_EQ(Pool().fVoices[1]->fMode, eTriggerMode_Noise);
}

TEST_F(cBlockFixture, StealingAtTheMaximum)
{
    Make();
    for (int i = 0; i < 16; ++i)
        Note(0x99, 36, 100);
    Pull();
    EXPECT_EQ(Pool().CountActiveVoices(false), 16);
    Note(0x99, 36, 100);
    Pull();
    EXPECT_EQ(Pool().CountActiveVoices(false), 16);
    EXPECT_EQ(Pool().CountActiveVoices(true), 17);
}

// The voices are one array, and their windows' frames another: the prepare makes present the frames of
// the voices the total count plays, so no voice's first use faults a page in on the audio thread, and
// leaves the rest untouched; an idle tick after the count grew makes the new voices' frames present.
TEST_F(cBlockFixture, VoicesAndTheirFramesAreArraysWithThePlayedFramesPresent)
{
    fStore->setFloat(fStore->createObject("Drums_TotalVoiceCount", 0), 20.0f);
    Make();
    cAEVoice* const* voices = Pool().fVoices;
    for (int i = 1; i < kAEMaxVoices; ++i)
        ASSERT_EQ(voices[i], voices[0] + i) << i;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t perVoice = sizeof(cAEWindowFrames) * kAENumVoiceChannels;
    const auto* frames = reinterpret_cast<const unsigned char*>(voices[0]->fMono.fWindow.fLeft);
    const cAEVoice& last = *voices[kAEMaxVoices - 1];
    ASSERT_EQ(reinterpret_cast<uintptr_t>(frames) % page, 0u);
    ASSERT_EQ(reinterpret_cast<const unsigned char*>(last.fPairs[3].fSecond.fRight + kAEWindowFrames) -
                  frames,
              ptrdiff_t(perVoice * kAEMaxVoices));
    EXPECT_EQ(AbsentFramePages(Pool(), 0, 20), 0);
    long untouched = AbsentFramePages(Pool(), 21, kAEMaxVoices);
    EXPECT_GT(untouched, 0);

    // Either tick tops up: the GUI's, and the one the instance's idle sets with or without an editor.
    int count = 20;
    for (const char* name : {"IdleTimerTick", "PrefaultTick"})
    {
        count += 40;
        fStore->setFloat(fStore->lookupId("Drums_TotalVoiceCount"), float(count));
        // Setting the count takes no page: the setter may be the audio thread.
        EXPECT_EQ(AbsentFramePages(Pool(), 21, kAEMaxVoices), untouched);
        const int tick = fStore->lookupId(name);
        ASSERT_NE(tick, -1) << name;
        fStore->setFloat(tick, fStore->getFloat(tick) + 1.0f);
        EXPECT_EQ(AbsentFramePages(Pool(), 0, count), 0) << name;
        EXPECT_GT(AbsentFramePages(Pool(), count + 1, kAEMaxVoices), 0) << name;
        untouched = AbsentFramePages(Pool(), 21, kAEMaxVoices);
    }
}

TEST_F(cBlockFixture, AllSoundingNoneReleasingReusesOne)
{
    fStore->setFloat(fStore->createObject("Drums_TotalVoiceCount", 0), 2.0f);
    fStore->setFloat(fStore->createObject("Drums_MinActiveVoiceCount", 0), 10.0f);
    Make();
    Note(0x99, 36, 100);
    Note(0x99, 36, 100);
    Note(0x99, 46, 100); // no free voice and none releasing: the open hat takes a kick's voice
    Pull();
    EXPECT_EQ(Pool().CountActiveVoices(true), 2);
    const int hat = 1; // the second slot of the text
    EXPECT_TRUE(Pool().fVoices[0]->fSlotIndex == hat || Pool().fVoices[1]->fSlotIndex == hat);
}

TEST_F(cBlockFixture, PitchThatIsNotANumberHoldsTheReadPosition)
{
    // Pitch offsets of opposite infinities: the ratio is not a number.
    for (auto [name, v] : {std::pair{"Drums_Kick_EnvFiltersEnable", 1.0f},
                           {"Drums_Kick_Pitch_Enable", 1.0f},
                           {"Drums_Kick_Pitch_Semitones", INFINITY},
                           {"Drums_Kick_Pitch_Course", -INFINITY}})
        fStore->setFloat(fStore->createObject(name, 0), v);
    Make();
    Note(0x99, 36, 100, 10);
    for (int b = 0; b < 3; ++b)
    {
        Pull();
        for (float x : fMain[0])
            ASSERT_TRUE(std::isfinite(x));
    }
    EXPECT_EQ(Pool().CountActiveVoices(true), 1);
}

// A sample far above the output rate reads sixteen source frames an output frame, the step's cap, also
// with no pitch envelope (the block's pitch multipliers all one, worked out apart): bit for bit at every
// kernel width.
TEST_F(cBlockFixture, AStepPastTheCapReadsSixteenFramesAFrame)
{
    const cKernelSwitchesScope switches;
    fSupplier.fRate = 20.0f * 44100.0f;
    for (int width : {4, 8, 16})
    {
        if (AESetKernelWidth(width) != width)
            continue; // the processor has no such vectors
        Make();
        fStamp = 0;
        Note(0x99, 36, 127, 10);
        std::vector<float> got;
        for (int b = 0; b < 4; ++b)
        {
            Pull();
            got.insert(got.end(), fMain[0], fMain[0] + 64);
        }
        const cAEVoice& voice = *Pool().fVoices[0];
        ASSERT_FALSE(voice.fPitchEnvActive);
        const cAEKPSlotParams& slot = *voice.fSlot;
        const float gain = voice.fGain * slot.fMixer[0].fGains[0] * fKick->fGains[1] * slot.fLevelGain;
        EXPECT_NE(got[100], 0.0f);
        EXPECT_EQ(got, ReferenceLeft(fSupplier, 44100.0f, 10, 4, gain)) << "width " << width;
    }
}

TEST_F(cBlockFixture, FrameTimeFarBeyondTheBlockKeepsTheReadPositionInRange)
{
    fStore->setFloat(fStore->createObject("Drums_Kick_Pitch_Semitones", 0), 60.0f); // the step's cap, 16
    Make();
    Note(0x99, 36, 100, 2000000000);
    for (int b = 0; b < 3; ++b)
        Pull();
    EXPECT_EQ(Pool().CountActiveVoices(true), 1);
}

TEST_F(cBlockFixture, VoiceCountsClamp)
{
    Make();
    const int id = fStore->lookupId("Drums_TotalVoiceCount");
    for (auto [v, n] : {std::pair{0.0f, 1}, {500.0f, 200}, {16.9f, 16}})
    {
        fStore->setFloat(id, v);
        Pull();
        EXPECT_EQ(Pool().fTotalVoiceCount, n) << v;
    }
}

// The render reads its parameters again only once one is written: each written between two blocks (from
// another thread, or by a script, or by MIDI on the audio thread) acts in the next block, in the
// no-allocation scope.
TEST_F(cBlockFixture, EngineParamsWrittenBetweenBlocksActInTheNextBlock)
{
    Make();
    const cAEEngineState& state = fBlock->GetEngine().GetEngineState();
    auto set = [&](const char* iName, float iValue) { fStore->setFloat(fStore->lookupId(iName), iValue); };
    auto pull = [&](int iBlocks)
    {
        qrvtest::NoAllocScope scope;
        for (int b = 0; b < iBlocks; ++b)
            Pull();
    };
    pull(2);
    set("Drums_FilterEnvUpdateRate", 8.0f);
    pull(1);
    EXPECT_EQ(state.fFilterEnvUpdateRate, 8);
    set("Drums_MinActiveVoiceCount", 3.0f);
    set("Drums_MaxActiveVoiceCount", 12.0f);
    pull(1);
    EXPECT_EQ(Pool().fMinActiveVoiceCount, 3);
    EXPECT_EQ(Pool().fMaxActiveVoiceCount, 12);
    set("Drums_Vibrato_Rate", 0.7f);
    set("Drums_Vibrato_Depth", 0.25f);
    pull(1);
    EXPECT_EQ(state.fVibratoRate, std::max(ParamCurve(0.7f, 0.0f, 24.0f, 0.25f), 0.1f));
    EXPECT_EQ(state.fVibratoDepth, 0.25f);
    // The cross-modulation ramps to its target; the depth follows it by Vibrato_XMod.
    set("XMod", 1.0f);
    set("Drums_Vibrato_XMod", 1.0f);
    pull(100);
    EXPECT_EQ(state.fXMod, 1.0f);
    EXPECT_EQ(state.fVibratoDepth, 1.0f);
    // The bend ramps to its range times the wheel; the range moves it as the wheel does, and so does a
    // reset of all controllers (MIDI, written on the render's thread).
    set("PitchBend", 1.0f);
    pull(100);
    EXPECT_NEAR(state.fBendFactor, std::pow(2.0, 2.0 / 12.0), 1e-6);
    set("Drums_PitchBendRangeUp", 12.0f);
    pull(100);
    EXPECT_NEAR(state.fBendFactor, 2.0, 1e-6);
    Note(0xB0, 121, 0);
    pull(100);
    EXPECT_EQ(state.fBendFactor, 1.0);
}

// A filter type beyond the int range names no filter: the voice reads it saturated.
TEST_F(cBlockFixture, FilterTypeBeyondTheIntRangeSaturates)
{
    for (const char* on : {"Drums_Kick_EnvFiltersEnable", "Drums_Kick_Filter_Enable"})
        fStore->setFloat(fStore->createObject(on, 0), 1.0f);
    fStore->setFloat(fStore->createObject("Drums_Kick_Filter_Type", 0), 1e30f);
    Make();
    Note(0x99, 36, 127);
    Pull();
    ASSERT_TRUE(Pool().fVoices[0]->fSounding);
    EXPECT_EQ(Pool().fVoices[0]->fFilter.fType, std::numeric_limits<int>::max());
    EXPECT_TRUE(std::isfinite(fMain[0][10]));
}

TEST_F(cBlockFixture, MidiEdges)
{
    Make();
    Note(0x99, 36 | 0x80, 100); // a data byte with the top bit set is not MIDI
    Note(0x99, 36, 0x90);
    Pull();
    EXPECT_EQ(Pool().CountActiveVoices(true), 0);
    fStore->setFloat(fStore->lookupId("PitchBend"), 0.9f);
    Note(0xB0, 121, 0);
    EXPECT_FLOAT_EQ(fStore->getFloat(fStore->lookupId("PitchBend")), 0.5f);
    EXPECT_EQ(fBlock->GetEngine().GetController(0, 7), 100);
    EXPECT_EQ(fBlock->GetEngine().GetController(0, 10), 64);
}

TEST_F(cBlockFixture, HostTimeIsZeroWithoutATempo)
{
    const int tempo = fStore->createObject("HostTempo", 0);
    const int position = fStore->createObject("HostPosition", 0);
    Make();
    fStore->setFloat(position, 1920.0f * 4);
    for (float t : {0.0f, -1.0f, NAN, INFINITY})
    {
        fStore->setFloat(tempo, t);
        EXPECT_EQ(fBlock->GetEngine().GetHostTimeSeconds(), 0.0) << t;
    }
    fStore->setFloat(tempo, 120.0f);
    EXPECT_DOUBLE_EQ(fBlock->GetEngine().GetHostTimeSeconds(), 2.0);
}

TEST_F(cBlockFixture, LoadingIndicatorSequence)
{
    fKick->fHeadsLoaded = 0;
    fGlobals->fStacks[{2, 36}] = fKick;
    fGlobals->fStacks[{2, 38}] = fKick;
    Make();
    const int progress = fStore->lookupId("Drums_LoadingProgress");
    const int data = fStore->lookupId("Drums_LoadingData");
    const int tick = fStore->lookupId("IdleTimerTick");
    fStore->setFloat(fStore->lookupId("Drums_Kick_KPSelection"), 2.0f);
    fStore->dispatchNotifications(fSpec.fObserverHandleA);
    EXPECT_EQ(fStore->getFloat(progress), 0.0f);
    EXPECT_EQ(fStore->getFloat(data), 1.0f);
    fStore->setFloat(tick, 1.0f);
    // Kick's two stroke types share one stack (not loaded); Hat's two are loaded: 2 of 4.
    EXPECT_FLOAT_EQ(fStore->getFloat(progress), 0.5f);
    fKick->fHeadsLoaded = 1;
    fStore->setFloat(tick, 2.0f);
    EXPECT_EQ(fStore->getFloat(progress), 1.0f);
    EXPECT_EQ(fStore->getFloat(data), 1.0f);
    fStore->setFloat(tick, 3.0f); // no sample manager counts as idle
    EXPECT_EQ(fStore->getFloat(data), 0.0f);
}

TEST_F(cBlockFixture, SteadyStateAllocatesNothing)
{
    Make();
    for (auto* stack : {fKick.get(), fOpen.get(), fClosed.get()})
        stack->fCalls.reserve(1000); // the fake's own record must not count
    const std::string mixer = "0 1 2 ";
    for (int round = 0; round < 2; ++round)
    {
        fStore->setFloat(fStore->lookupId("Drums_Kick_Level"), 0.5f + 0.1f * float(round));
        fStore->setFloat(fStore->lookupId("Drums_Hat_KPSelection"), float(round + 2));
        fStore->setString(fStore->lookupId("Drums_Kick_ChannelMixer"), mixer.data(), int(mixer.size()));
        fStore->setFloat(fStore->lookupId("Drums_Kick_Filter_Enable"), 1.0f);
        // The second round adds the low and high cut: the pair's cut kernels with the filter.
        fStore->setFloat(fStore->lookupId("Drums_Kick_EnvFiltersEnable"), float(round));
        fStore->setFloat(fStore->lookupId("Drums_Kick_FilterHiLo_Enable"), float(round));
        qrvtest::NoAllocScope scope;
        for (int b = 0; b < 20; ++b)
        {
            Note(0x99, 36, 100, b % 64);
            Note(0x99, 42, 90, 3);
            Note(0x89, 36, 0, 5);
            Note(0xB9, 64, b % 2 ? 127 : 0);
            Pull();
        }
    }
    EXPECT_GT(Pool().CountActiveVoices(true), 0);
    const cAEKPSlotParams& kick = *fBlock->GetEngine().GetSlots()[0];
    EXPECT_TRUE(kick.fFilterEnable);
    EXPECT_GT(kick.fLoCoef, 0.0f); // the cut stage ran
}

// The pool walks only up to its last sounding voice and clears only the kit channels written since
// their last clear. A short hat (into OH only) on voice 0 beside a long kick (into Main) on voice 1: once
// the hat has ended, the kick still sounds past the freed voice and OH is silence; a second hat takes
// voice 0 again. Every channel equals the render without the first hat, block for block, from then on.
TEST_F(cBlockFixture, VoicesPastAnEndedOneRenderAndItsChannelsFallSilent)
{
    cRampSupplier shortHat{32768.0f, 100};
    fOpen->fLayer.fAlt[1] = &shortHat;
    fSpec = MakeSpec(fStore, fGlobals,
                     "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nOH\t2\tOL\tOR\n---\n"
                     "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
                     "Kick\tDrums\tL\tL\tR\nHat\tCymbals\tOL\tOL\tOR\n---\n"
                     "Note\tSlot\tType\n36\tKick\t036\n46\tHat\tOpn\n");
    constexpr int kBlocks = 16, kSecondHat = 12;
    auto render = [&](bool iFirstHat)
    {
        Make();
        fStamp = 0;
        std::vector<float> got[4];
        std::vector<int> counts;
        for (int b = 0; b < kBlocks; ++b)
        {
            if (b == 0 && iFirstHat)
                Note(0x99, 46, 100, 0);
            if (b == 0)
                Note(0x99, 36, 100, 10);
            if (b == kSecondHat)
                Note(0x99, 46, 90, 7);
            PullTwoPorts(got);
            counts.push_back(Float("Drums_VoiceCounter"));
        }
        const int hatVoice = Pool().fVoices[0]->fSlotIndex == 1 ? 0 : 1;
        fBlock.reset();
        return std::tuple{std::to_array(got), counts, hatVoice};
    };
    const auto [with, withCounts, withHatVoice] = render(true);
    const auto [without, withoutCounts, withoutHatVoice] = render(false);
    EXPECT_EQ(withHatVoice, 0);
    EXPECT_EQ(withoutHatVoice, 1);
    const auto blocks = [](const std::vector<float>& iChannel, int iFirst, int iEnd)
    { return std::vector<float>(iChannel.begin() + 64 * iFirst, iChannel.begin() + 64 * iEnd); };
    constexpr int kEnded = 6; // the first hat's 100 frames, read at 32768 Hz, end in block 3
    EXPECT_NE(blocks(with[2], 0, 1), std::vector<float>(64, 0.0f));
    EXPECT_EQ(blocks(with[2], kEnded, kSecondHat), std::vector<float>(64 * (kSecondHat - kEnded), 0.0f));
    EXPECT_NE(blocks(with[2], kSecondHat, kSecondHat + 1), std::vector<float>(64, 0.0f));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(blocks(with[c], kEnded, kBlocks), blocks(without[c], kEnded, kBlocks)) << "channel " << c;
    EXPECT_EQ(withCounts[0], 2);
    EXPECT_EQ(withCounts[kEnded], 1);
    EXPECT_EQ(withCounts[kSecondHat], 2);
    for (int b = kEnded; b < kBlocks; ++b)
        EXPECT_EQ(withCounts[size_t(b)], withoutCounts[size_t(b)]) << "block " << b;
}

// A position routed to two kit channels renders into both (or a scratch block, cleared in every block
// the position plays): each kit channel gets what the position gives alone, block after block, with a
// second voice joining in. The mono close channel (position 0) and a pair's (position 1) alike, on two
// kit channels and on three.
TEST_F(cBlockFixture, APositionOnTwoKitChannelsGivesEachWhatItGivesAlone)
{
    fKick->fLayer.fAlt[0] = &fSupplier;
    fStore->setFloat(fStore->createObject("Drums_Kick_MicBalance", 0), 0.0f); // the ramp's left only
    // K, L and R as rendered with the kit channels' positions in the mixer (K, L, R in turn).
    const auto render = [&](const std::string& iMixer) { return RenderKLR(iMixer); };
    const auto single = render("0 1 2 ");     // position 0 on K, 1 on L, 2 on R
    const auto pairTwice = render("0 1 1 ");  // position 1 on L and on R, position 2 nowhere
    const auto monoTwice = render("0 0 2 ");  // position 0 on K and on L, position 1 nowhere
    const auto pairThrice = render("1 1 1 "); // position 1 on all three
    for (const auto& channel : single)
        EXPECT_NE(channel, std::vector<float>(channel.size(), 0.0f));
    EXPECT_EQ(pairTwice[1], single[1]);
    EXPECT_EQ(pairTwice[2], single[1]);
    EXPECT_EQ(monoTwice[0], single[0]);
    EXPECT_EQ(monoTwice[1], single[0]);
    for (const auto& channel : pairThrice)
        EXPECT_EQ(channel, single[1]);
}

// A signal on two kit channels is added into both straight unless another signal of its pair reaches
// one of them (then a scratch block keeps the adds in their order) or it has more than two: every kit
// channel gets the same bits as through the scratch blocks, per routing, with a second voice joining
// in, at every kernel width, resampled and at the output rate. The slot's seven positions: K, then L
// and R of each of three windows, the first pair's second window playing a wave of its own (so that a
// kit channel's adds do not commute).
struct cWaveSupplier : cRampSupplier
{
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override
    {
        for (int i = 0; i < iCount; ++i)
        {
            oLeft[i] = 0.3f * std::sin(0.011f * float(iPosition + i));
            oRight[i] = 0.7f * std::cos(0.023f * float(iPosition + i));
        }
        return iCount;
    }
};

struct cFanOut : cBlockFixture, testing::WithParamInterface<const char*>
{
};

TEST_P(cFanOut, EqualsTheScratchRoute)
{
    fSpec = MakeSpec(fStore, fGlobals,
                     "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nKick\t1\tK\n---\n"
                     "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\tRoom_L\tRoom_R\n"
                     "Kick\tDrums\tK\tL\tR\tL\tR\tL\tR\n---\nNote\tSlot\tType\n36\tKick\t036\n");
    cWaveSupplier wave;
    fKick->fLayer.fAlt[0] = &fSupplier;
    fKick->fLayer.fAlt[1] = &fSupplier;
    fKick->fLayer.fAlt[2] = &wave;
    fKick->fLayer.fAlt[3] = &wave;
    const cKernelSwitchesScope switches;
    auto render = [&](bool iFan, int iWidth)
    {
        AESetDirectFanOut(iFan);
        AESetKernelWidth(iWidth);
        return RenderKLR(GetParam());
    };
    for (float rate : {32768.0f, 44100.0f}) // resampled, and at the output rate (the straight path)
    {
        fSupplier.fRate = wave.fRate = rate;
        const auto scratch = render(false, 16);
        EXPECT_NE(scratch[1], std::vector<float>(scratch[1].size(), 0.0f));
        for (int width : {4, 8, 16})
        {
            const auto fan = render(true, width);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(fan[c], scratch[c]) << "channel " << c << ", width " << width << ", rate " << rate;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Routings, cFanOut,
                         testing::Values("0 1 2 3 4 ",     // one kit channel each
                                         "0 1 2 1 2 ",     // each signal of the first window twice on one
                                         "0 1 2 1 ",       // L1 twice on L, R1 once on R
                                         "0 1 2 3 4 1 ",   // L1 twice on L, and L2 on L: the scratch route
                                         "0 1 1 3 4 ",     // L1 on L and R, and L2 and R2 on them
                                         "0 1 2 1 1 ",     // L1 on three
                                         "0 3 4 1 2 5 6 ", // the windows swapped, the third on L and R
                                         "1 1 2 3 0 "));   // the mono channel on R, L1 on K and L, L2 on L

// A routing changed while voices ring moves their next block to the new kit channels: from then on each
// channel gets what it gets with that routing from the start, and before, what it got with the old one.
TEST_F(cBlockFixture, ARoutingChangedWhileVoicesRingTakesTheirNextBlock)
{
    cWaveSupplier wave; // L and R apart, so that swapping them shows
    fKick->fLayer.fAlt[1] = &wave;
    const std::string straight = "0 1 2 ", swapped = "0 2 1 ";
    const auto first = RenderKLR(straight);
    const auto second = RenderKLR(swapped);
    const auto changed = RenderKLR(straight, swapped, 8);
    const auto from = [](const std::vector<float>& v, int iBlock, bool iAfter)
    {
        const auto at = v.begin() + 64 * iBlock;
        return iAfter ? std::vector<float>(at, v.end()) : std::vector<float>(v.begin(), at);
    };
    for (int c = 1; c < 3; ++c)
    {
        EXPECT_NE(from(first[size_t(c)], 8, true), from(second[size_t(c)], 8, true)) << "channel " << c;
        EXPECT_EQ(from(changed[size_t(c)], 8, false), from(first[size_t(c)], 8, false)) << "channel " << c;
        EXPECT_EQ(from(changed[size_t(c)], 8, true), from(second[size_t(c)], 8, true)) << "channel " << c;
    }
}

// Kit channels past 63 are marked written one by one rather than in the block's bitmask: with 64 channels
// of another port ahead of K, L and R, each of them gets the same bits as without, block after block (a
// channel written but left marked silent would not be cleared before the next block).
TEST_F(cBlockFixture, KitChannelsPast63GiveWhatTheFirstOnesGive)
{
    std::string pad = "Pad\t64";
    for (int c = 0; c < 64; ++c)
        pad += "\tP" + std::to_string(c);
    const std::string slots = "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\n"
                              "Kick\tDrums\tK\tL\tR\tL\tR\n---\nNote\tSlot\tType\n36\tKick\t036\n";
    cWaveSupplier wave;
    fKick->fLayer.fAlt[0] = &fSupplier;
    fKick->fLayer.fAlt[1] = &fSupplier;
    fKick->fLayer.fAlt[2] = &wave;
    for (const char* mixer : {"0 1 2 3 4 ", "0 1 2 1 2 ", "0 1 1 3 4 ", "0 0 2 1 2 "})
    {
        fFirstPort = 1000;
        fSpec = MakeSpec(fStore, fGlobals,
                         "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nKick\t1\tK\n---\n" + slots);
        const auto first = RenderKLR(mixer);
        fFirstPort = 1001;
        fSpec = MakeSpec(fStore, fGlobals,
                         "OutPortName\tNum\tChannels\n" + pad + "\nMain\t2\tL\tR\nKick\t1\tK\n---\n" + slots);
        const auto past = RenderKLR(mixer);
        EXPECT_NE(first[1], std::vector<float>(first[1].size(), 0.0f)) << mixer;
        EXPECT_NE(first[2], std::vector<float>(first[2].size(), 0.0f)) << mixer;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(past[size_t(c)], first[size_t(c)]) << mixer << ", channel " << c;
    }
}

// A channel whose sample has ended still renders while its low and high cut ring out: the mono channel
// (into K) gives the cut stage's own decay on zeros, frame for frame, and the pair (into L) a tail too,
// until the states come to rest and both channels give silence.
TEST_F(cBlockFixture, TheCutStageRingsOutAfterTheSampleEnds)
{
    fSupplier.fLength = 200;
    fKick->fLayer.fAlt[0] = &fSupplier;
    fStore->setFloat(fStore->createObject("Drums_Kick_MicBalance", 0), 0.0f); // the ramp's left only
    for (const char* name : {"Drums_Kick_EnvFiltersEnable", "Drums_Kick_FilterHiLo_Enable"})
        fStore->setFloat(fStore->createObject(name, 0), 1.0f);
    Make();
    Note(0x99, 36, 127, 10);
    int tailBlocks = 0, quietBlocks = 0;
    for (int b = 0; b < 400 && quietBlocks < 2; ++b)
    {
        cAEVoice& voice = *Pool().fVoices[0];
        const bool ended = !voice.fMono.fWindow.fSupplier && !voice.fPairs[0].fFirst.fSupplier;
        float p = voice.fMono.fCutP, m = voice.fMono.fCutM;
        const bool ringing = ended && (std::fabs(m) >= 1e-6f || std::fabs(voice.fPairs[0].fCutM[0]) >= 1e-6f);
        float mainLevel = -1;
        float level = -1;
        {
            qrvtest::NoAllocScope scope;
            mainLevel = Pull();
            float* out[1] = {fK};
            fBlock->process(1001, fStamp - 64, 64, 1, out, &level);
        }
        if (!ended)
            continue;
        if (!ringing)
        {
            // Silence: level 0 (nothing written) or zeros.
            ++quietBlocks;
            if (level != 0.0f)
            {
                EXPECT_EQ(std::vector<float>(fK, fK + 64), std::vector<float>(64, 0.0f)) << "block " << b;
            }
            if (mainLevel != 0.0f)
            {
                EXPECT_EQ(std::vector<float>(fMain[0], fMain[0] + 64), std::vector<float>(64, 0.0f)) << b;
            }
            continue;
        }
        ++tailBlocks;
        const cAEKPSlotParams& slot = *voice.fSlot;
        if (std::fabs(m) >= 1e-6f)
            for (int n = 0; n < 64; ++n)
            {
                p = p + (0.0f + (n % 4 == 0 ? 1e-9f : 0.0f) - p) * slot.fHiCoef;
                m = m + (p - m) * slot.fLoCoef;
                ASSERT_EQ(fK[n], p - m) << "block " << b << " frame " << n;
            }
        if (tailBlocks == 1)
        {
            EXPECT_NE(fK[0], 0.0f);
            EXPECT_NE(fMain[0][0], 0.0f);
        }
    }
    EXPECT_GT(tailBlocks, 2);
    EXPECT_EQ(quietBlocks, 2);
}

// The player's transport messages come at time -1, before everything else of the block: all sound off
// releases the sounding voices, the reset and all-notes-off leave a note of the same block sounding.
TEST_F(cBlockFixture, ControllersAtTimeMinusOneActBeforeTheBlocksNotes)
{
    Make();
    Note(0x99, 36, 100);
    Note(0x99, 46, 100);
    Pull();
    ASSERT_EQ(Pool().CountActiveVoices(false), 2);
    Note(0xB9, 120, 0, -1);
    Note(0xB9, 121, 0, -1);
    Note(0xB9, 123, 0, -1);
    Note(0x99, 36, 90, 0);
    Pull();
    EXPECT_TRUE(Pool().fVoices[0]->fReleasing);
    EXPECT_TRUE(Pool().fVoices[1]->fReleasing);
    EXPECT_FALSE(Pool().fVoices[2]->fReleasing);
    EXPECT_EQ(Pool().CountActiveVoices(false), 1);
    for (int b = 0; b < 4; ++b)
    {
        Pull();
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(std::isfinite(fMain[0][i]));
    }
}

// Every slot parameter far outside its range, stored before the block is made (as a restored state
// leaves it) and changed while notes sound, with the envelopes, the pitch and the cuts off or on under
// each kind of filter: every kit channel stays finite.
class cSlotParamExtremes : public cBlockFixture, public testing::WithParamInterface<std::string>
{
protected:
    void Store(const std::string& iName, float iValue)
    {
        fStore->setFloat(Model::findOrCreateFloatObject(fStore, ("Drums_Kick_" + iName).c_str(), 0.0f),
                         iValue);
    }
    void PullFinite(const std::string& iWhat)
    {
        fStore->dispatchNotifications(fSpec.fObserverHandleA);
        float* main[2] = {fMain[0], fMain[1]};
        float* kick[1] = {fK};
        float level = 0;
        fBlock->process(1000, fStamp, 64, 2, main, &level);
        fBlock->process(1001, fStamp, 64, 1, kick, &level);
        fStamp += 64;
        for (int n = 0; n < 64; ++n)
            ASSERT_TRUE(std::isfinite(fMain[0][n]) && std::isfinite(fMain[1][n]) && std::isfinite(fK[n]))
                << iWhat << " frame " << n << ": " << fMain[0][n] << " " << fMain[1][n] << " " << fK[n];
    }
};

TEST_P(cSlotParamExtremes, KeepEveryOutputFinite)
{
    const std::string& name = GetParam();
    for (float filterType : {-1.0f, 1.0f, 11.0f, 21.0f, 30.0f, 33.0f, 37.0f})
    {
        fBlock.reset();
        fStamp = 0;
        for (const char* on :
             {"EnvFiltersEnable", "Pitch_Enable", "AmpEnv_Enable", "Filter_Enable", "FilterHiLo_Enable"})
            Store(on, filterType < 0.0f ? 0.0f : 1.0f);
        Store("Filter_Type", std::max(filterType, 0.0f));
        Store(name, 25.0f);
        Make();
        for (float v : {25.0f, -1e30f, -1.0f, 0.0f, 1.0f, 1e30f})
        {
            const std::string what =
                name + " = " + std::to_string(v) + ", filter " + std::to_string(filterType);
            Store(name, v);
            Note(0x99, 36, 127, 3);
            Note(0x99, 38, 40, 20);
            Note(0x99, 37, 90, 30);
            for (int b = 0; b < 3; ++b)
                ASSERT_NO_FATAL_FAILURE(PullFinite(what));
            Store(name, 0.5f);
            ASSERT_NO_FATAL_FAILURE(PullFinite(what));
            Store(name, v);
            Note(0x99, 36, 100, 7);
            Note(0x89, 38, 0, 9);
            Note(0xB9, 64, 127);
            for (int b = 0; b < 3; ++b)
                ASSERT_NO_FATAL_FAILURE(PullFinite(what));
            Note(0xB9, 64, 0);
            Note(0xB0 | 9, 123, 0);
        }
    }
}

std::vector<std::string> SlotParamNames()
{
    std::vector<std::string> names;
    for (const cAESlotParamRow& row : kAESlotParams)
        if (std::string(row.fName) != "ChannelMixer")
            names.push_back(row.fName);
    for (const cAEMixerParamRow& row : kAEMixerParams)
        names.push_back(std::string("Close") + row.fSuffix);
    return names;
}

INSTANTIATE_TEST_SUITE_P(EverySlotParam, cSlotParamExtremes, testing::ValuesIn(SlotParamNames()),
                         [](const testing::TestParamInfo<std::string>& iInfo) { return iInfo.param; });

// The key-volume law reads the stroke type's index in its slot as a key around 60: a slot of 2000
// stroke types (a kit text may hold 3072 rows) played at its last type with the law at its end stays
// finite (10^(0.025 x 1939) once overflowed the voice gain).
TEST_F(cBlockFixture, KeyVolumeOfAFarStrokeTypeStaysFinite)
{
    std::string text =
        "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nKick\t1\tK\n---\n"
        "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\nKick\tDrums\tK\tL\tR\n---\n"
        "Note\tSlot\tType\n";
    // Three letters in the order the slot sorts its stroke types by.
    const std::string letters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    auto type = [&](int t) { return std::string{'x', letters[size_t(t / 62)], letters[size_t(t % 62)]}; };
    for (int t = 0; t < 2000; ++t)
        text += std::to_string(t / 20) + "\tKick\t" + type(t) + "\n";
    fGlobals->fStacks[{1, fGlobals->strokeTypeNameToId(type(1999))}] = fKick;
    fSpec = MakeSpec(fStore, fGlobals, text);
    fStore->setFloat(fStore->createObject("Drums_Kick_Key2Volume", 0), 1.0f);
    Make();
    Note(0x99, 99, 127);
    Pull();
    ASSERT_TRUE(Pool().fVoices[0]->fSounding);
    EXPECT_TRUE(std::isfinite(Pool().fVoices[0]->fGain));
    for (int n = 0; n < 64; ++n)
        ASSERT_TRUE(std::isfinite(fMain[0][n])) << n;
}

// A row's gain parameter is a kit-piece gain (0 .. 1, +10 dB at the top): a larger stored value acts as
// the top instead of overflowing the gain curve.
TEST_F(cBlockFixture, RowGainParameterBeyondItsRangeActsAsItsTop)
{
    fSpec = MakeSpec(fStore, fGlobals,
                     "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nKick\t1\tK\n---\n"
                     "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\nKick\tDrums\tK\tL\tR\n---\n"
                     "Note\tSlot\tType\tOwn\tChoke\tGain\n36\tKick\t036\t\t\tKickGain\n");
    float gains[2];
    for (float v : {1.0f, 1e30f})
    {
        Make();
        fStore->setFloat(fStore->lookupId("KickGain"), v);
        Note(0x99, 36, 127);
        Pull();
        ASSERT_TRUE(Pool().fVoices[0]->fSounding);
        gains[v == 1.0f ? 0 : 1] = Pool().fVoices[0]->fGain;
    }
    EXPECT_TRUE(std::isfinite(gains[1]));
    EXPECT_EQ(gains[1], gains[0]);
}

// A kit channel a voice stops writing is silence from the next block on: the voice routed elsewhere,
// the pool reset by a new voice count, the block prepared again.
TEST_F(cBlockFixture, AChannelNoVoiceWritesAnyMoreIsSilence)
{
    const std::vector<float> zeros(64, 0.0f);
    auto block = [](const float* iChannel) { return std::vector<float>(iChannel, iChannel + 64); };
    for (int change = 2; change >= 0; --change)
    {
        Make();
        Note(0x99, 36, 100);
        for (int b = 0; b < 3; ++b)
            Pull();
        ASSERT_NE(block(fMain[0]), zeros) << change;
        if (change == 0) // the kick's pair to no kit channel
            fStore->setString(fStore->lookupId("Drums_Kick_ChannelMixer"), "0 0 0 ", 6);
        else if (change == 1)
            fStore->setFloat(fStore->lookupId("Drums_TotalVoiceCount"), 7.0f);
        else
            fBlock->prepare(44100.0, 32);
        fStore->dispatchNotifications(fSpec.fObserverHandleA);
        float level = -1;
        {
            qrvtest::NoAllocScope scope;
            level = Pull();
        }
        // Silence: level 0 (nothing written) or zeros.
        if (level != 0.0f)
        {
            EXPECT_EQ(block(fMain[0]), zeros) << change;
            EXPECT_EQ(block(fMain[1]), zeros) << change;
        }
        fBlock.reset();
    }
}

// A slot's mute, or a solo of another slot, fades what the slot still plays over 3 ms in a straight
// line, two frames per step, from the block it arrives in: exact zeros from then on, which still count
// as sound (a block reporting silence on every output is pulled no more until MIDI wakes it, and the
// voice would stand still), with the voice's place kept, and the note struck meanwhile skipped. Heard again,
// the ring fades back in the same way and then plays exactly as if it had never been silenced. A solo of the
// slot itself, or of it and another, silences nothing; its mute silences it even while it is soloed. The
// fade keeps its length at the rate the block is prepared for.
struct cSilencedCase
{
    std::vector<const char*> fSwitches;
    bool fSilenced;
    double fRate = 44100.0;
};

class cSilencedSlot : public cBlockFixture, public testing::WithParamInterface<cSilencedCase>
{
};

TEST_P(cSilencedSlot, FadesWhatRingsAndBringsItBack)
{
    fKick->fLayer.fAlt[0] = &fSupplier; // the mono close channel too, into L
    // The ramp's left only: at the centre its sides (v and -v) would cancel and the channel give zeros.
    fStore->setFloat(fStore->createObject("Drums_Kick_MicBalance", 0), 0.0f);
    fSpec = MakeSpec(fStore, fGlobals,
                     "OutPortName\tNum\tChannels\nMain\t2\tL\tR\n---\n"
                     "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
                     "Kick\tDrums\tL\tL\tR\nHat\tCymbals\tR\tL\tR\n---\n"
                     "Note\tSlot\tType\n36\tKick\t036\n46\tHat\tOpn\n");
    constexpr int kBlocks = 14, kOn = 2, kSilent = 5, kOff = 8, kBack = 11;
    const double rate = GetParam().fRate;
    auto render = [&](bool iSwitch)
    {
        Make(rate);
        fStamp = 0;
        std::vector<float> got[2];
        std::vector<float> levels;
        Note(0x99, 36, 100, 3);
        for (int b = 0; b < kBlocks; ++b)
        {
            if (iSwitch && (b == kOn || b == kOff))
                for (const char* name : GetParam().fSwitches)
                    fStore->setFloat(fStore->lookupId(name), b == kOn ? 1.0f : 0.0f);
            if (iSwitch && GetParam().fSilenced && b == kSilent + 1)
                Note(0x99, 36, 127, 0); // skipped while the kick is silenced
            float level;
            {
                qrvtest::NoAllocScope scope;
                level = Pull();
            }
            levels.push_back(level);
            for (int c = 0; c < 2; ++c)
                got[c].insert(got[c].end(), fMain[c], fMain[c] + 64);
        }
        fBlock.reset();
        return std::pair{std::to_array(got), levels};
    };
    const auto [ref, refLevels] = render(false);
    const auto [got, levels] = render(true);
    if (!GetParam().fSilenced)
    {
        EXPECT_EQ(got[0], ref[0]);
        EXPECT_EQ(got[1], ref[1]);
        return;
    }
    const float step = 2.0f / (0.003f * float(rate)); // 3 ms in steps of two frames
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 64 * kBlocks; ++n)
        {
            const int b = n / 64;
            float gain = 1.0f;
            if (b >= kOn && b < kOff)
                gain = std::max(1.0f - float((n - 64 * kOn) / 2 + 1) * step, 0.0f);
            else if (b >= kOff)
                gain = std::min(float((n - 64 * kOff) / 2 + 1) * step, 1.0f);
            const float want = ref[c][size_t(n)] * gain;
            if (b < kOn || b >= kBack || (b >= kSilent && b < kOff))
                ASSERT_EQ(got[c][size_t(n)], want) << "channel " << c << " frame " << n;
            else
                ASSERT_NEAR(got[c][size_t(n)], want, 1e-5f * std::fabs(ref[c][size_t(n)]) + 1e-9f)
                    << "channel " << c << " frame " << n;
        }
    EXPECT_GT(std::fabs(ref[0][64 * kOn + 1]), 0.01f);
    EXPECT_LT(std::fabs(got[0][64 * kOn + 1]), std::fabs(ref[0][64 * kOn + 1])); // from the first frame
    for (int b = kSilent; b < kOff; ++b)
        EXPECT_NE(levels[size_t(b)], 0.0f) << "block " << b;
}

INSTANTIATE_TEST_SUITE_P(Table, cSilencedSlot,
                         testing::Values(cSilencedCase{{"Drums_Kick_Mute"}, true},
                                         cSilencedCase{{"Drums_Hat_Solo"}, true},
                                         cSilencedCase{{"Drums_Kick_Solo"}, false},
                                         cSilencedCase{{"Drums_Kick_Solo", "Drums_Hat_Solo"}, false},
                                         cSilencedCase{{"Drums_Kick_Mute", "Drums_Kick_Solo"}, true},
                                         cSilencedCase{{"Drums_Kick_Mute"}, true, 32000.0}));

// A voice its slot's mute has faded out is the one a new note steals, before a voice still heard: with
// two voices sounding and room for three, a spread of 80 dB must part them.
TEST_F(cBlockFixture, AMutedVoiceIsStolenFirst)
{
    fStore->setFloat(fStore->createObject("Drums_MinActiveVoiceCount", 0), 2.0f);
    fStore->setFloat(fStore->createObject("Drums_MaxActiveVoiceCount", 0), 3.0f);
    Make();
    Note(0x99, 36, 100);
    Note(0x99, 46, 100);
    Pull();
    fStore->setFloat(fStore->lookupId("Drums_Kick_Mute"), 1.0f);
    for (int b = 0; b < 3; ++b) // 3 ms
        Pull();
    cAEVoice& kick = *Pool().fVoices[0];
    cAEVoice& hat = *Pool().fVoices[1];
    ASSERT_EQ(kick.fSlotIndex, 0);
    ASSERT_EQ(hat.fSlotIndex, 1);
    EXPECT_EQ(kick.GetLevelDb(), -1000.0f);
    Note(0x99, 46, 100);
    EXPECT_TRUE(kick.fReleasing);
    EXPECT_FALSE(hat.fReleasing);
}

// A voice that a mute had faded out, taken for a note of a slot that is heard, plays that note from its
// first frame as a fresh voice would.
TEST_F(cBlockFixture, AVoiceTakenFromAMutedSlotStartsHeard)
{
    fStore->setFloat(fStore->createObject("Drums_TotalVoiceCount", 0), 1.0f);
    auto hat = [&](bool iAfterMutedKick)
    {
        Make();
        fStamp = 0;
        if (iAfterMutedKick)
        {
            Note(0x99, 36, 100);
            Pull();
            fStore->setFloat(fStore->lookupId("Drums_Kick_Mute"), 1.0f);
            for (int b = 0; b < 3; ++b) // 3 ms
                Pull();
        }
        Note(0x99, 46, 100);
        Pull();
        std::vector<float> got(fMain[0], fMain[0] + 64);
        got.insert(got.end(), fMain[1], fMain[1] + 64);
        fBlock.reset();
        return got;
    };
    const std::vector<float> fresh = hat(false);
    EXPECT_GT(std::fabs(fresh[63]), 0.01f);
    EXPECT_EQ(hat(true), fresh);
}
