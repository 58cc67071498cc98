#include "platform/audio/BlockSystem/cAudioInBlock.h"
#include "platform/audio/BlockSystem/cGainBlock.h"
#include "platform/common/Model/cRetiredStrings.h"
#include "platform/common/OmxThreads.h"
#include "tests/blocks/BlockTestSupport.h"
#include "tests/common/LogCapture.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

namespace
{

using namespace qrvtest;

TEST_F(BlockGraph, GainOfInvertedTermsIsTheProduct)
{
    set("A", 0.5f);
    set("B", 0.2f);
    auto source = add<cConstantSource>("S");
    auto gain = std::dynamic_pointer_cast<Block::cGainBlock>(make("G", "cGain", "A*!B"));
    fRoot->connect("S.out", "G.in");
    fRoot->connect("G.out", "outAudio");
    source->fValue = 0.3f;
    source->fChannelStep = 0.7f;
    prepare();
    // After silence the gain applies at once: each sample times the gain, the bits of a scale by the
    // level the gain would report, also on the block it pre-pulled.
    const float product = 0.5f * (1.0f - 0.2f);
    for (int block = 0; block < 2; ++block)
    {
        // The first block makes the test's output buffers.
        std::optional<qrvtest::NoAllocScope> noAlloc;
        if (block > 0)
            noAlloc.emplace();
        EXPECT_EQ(runBlock(), 1.0f);
        EXPECT_EQ(fOutputBuffers.at(0, 0), 0.3f * product);
        EXPECT_EQ(fOutputBuffers.at(1, 63), (0.3f + 0.7f) * product);
    }
    EXPECT_FLOAT_EQ(gain->getGain(), 0.4f);
}

// A script may connect another source into the gain's output port: the port then sums its sources'
// levels, the gain's among them, so the gain must still report itself as its level (a gain of -1
// beside a source at level 1 cancels to silence).
struct cBesideCase
{
    float fGain;
    float fLevel;
    float fLeft;
};

class GainBesideAnotherSource : public BlockGraph, public ::testing::WithParamInterface<cBesideCase>
{
};

TEST_P(GainBesideAnotherSource, ItsOutputPortSumsTheGainAsALevel)
{
    const cBesideCase& c = GetParam();
    auto source = add<cConstantSource>("S");
    auto other = add<cConstantSource>("T");
    make("G", "cGain", "Vol");
    fRoot->connect("S.out", "G.in");
    fRoot->connect("T.out", "G.out");
    fRoot->connect("G.out", "outAudio");
    source->fValue = 0.3f;
    other->fValue = 2.0f;
    set("Vol", c.fGain);
    prepare();
    // A tick other than the store's first: the gain pre-pulls from the first block on.
    fStamp = Block::kInternalBlockFrames;
    for (int block = 0; block < 2; ++block)
    {
        EXPECT_EQ(runBlock(), c.fLevel) << block;
        if (c.fLevel != 0.0f)
        {
            EXPECT_EQ(fOutputBuffers.at(0, 5), c.fLeft) << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gains, GainBesideAnotherSource,
                         ::testing::Values(cBesideCase{-1.0f, 0.0f, 0.0f},
                                           cBesideCase{-0.5f, 1.0f, 0.3f * -0.5f + 2.0f}));

TEST_F(BlockGraph, GainChangeWhileSoundFlowsGlides)
{
    auto source = add<cConstantSource>("S");
    make("G", "cGain", "Vol");
    fRoot->connect("S.out", "G.in");
    fRoot->connect("G.out", "outAudio");
    prepare();
    runBlock();
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 10), 1.0f); // gain 1, level 1: untouched
    set("Vol", 0.5f);
    EXPECT_EQ(runBlock(), 1.0f);
    const float coefficient = 1.0f - static_cast<float>(std::exp(-2.0 * std::numbers::pi * (20.0 / 44100.0)));
    const float first = 1.0f + (0.5f - 1.0f) * coefficient;
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 0), first);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 1), first);
    EXPECT_LT(fOutputBuffers.at(0, 63), fOutputBuffers.at(0, 0));
    EXPECT_GT(fOutputBuffers.at(0, 63), 0.5f);
}

TEST_F(BlockGraph, GainOfZeroStopsWakesAndStillPullsItsInputEveryBlock)
{
    auto source = add<cCountingSource>("S");
    auto gain = make("G", "cGain", "Vol");
    fRoot->connect("S.out", "G.in");
    fRoot->connect("G.out", "outAudio");
    set("Vol", 0.0f);
    prepare();
    for (int block = 0; block < 10; ++block)
        EXPECT_EQ(runBlock(), 0.0f) << block;
    EXPECT_EQ(source->fCount, 640); // pulled in every block through "TimeStamp"
    // A wake stops at the gain block.
    Block::cPortData* rootPort = fRootBlock->getPortManager()->getPort(1000);
    EXPECT_FALSE(rootPort->fSourceStates[0].fActive);
    set("TimeStamp", 99999.0f);
    source->wake(0);
    EXPECT_FALSE(rootPort->fSourceStates[0].fActive);
    set("Vol", 1.0f);
    fStore->dispatchNotifications(fHandleA); // the change wakes the block itself
    EXPECT_TRUE(rootPort->fSourceStates[0].fActive);
}

// The engine dispatches its block handles for the graph it plays while another is being built and
// prepared: a gain block pre-pulls its input only once its own graph is adopted, and no longer once the
// engine has let it go.
TEST_F(BlockGraph, GainPrePullsOnlyWhileItsGraphIsAdopted)
{
    auto source = add<cCountingSource>("S");
    make("G", "cGain", "Vol");
    fRoot->connect("S.out", "G.in");
    fRoot->connect("G.out", "outAudio");
    const auto tick = [this](int iStamp)
    {
        fStore->setFloat(fTimeStampId, static_cast<float>(iStamp));
        fStore->dispatchNotifications(fHandleA);
    };
    tick(64);
    prepare();
    tick(128);
    EXPECT_EQ(source->fCount, 0);
    {
        qrvtest::NoAllocScope noAlloc;
        Block::setGraphAdopted(*fRootBlock, true);
        tick(192);
    }
    EXPECT_EQ(source->fCount, 64);
    Block::setGraphAdopted(*fRootBlock, false);
    tick(256);
    EXPECT_EQ(source->fCount, 64);
}

// The pre-pull of an input whose one source went silent (the port drops it until a wake) answers
// silence without pulling the source; once the source wakes, the next block's pre-pull carries its sound.
TEST_F(BlockGraph, GainPrePullOfASleepingInputSkipsTheSourceUntilItWakes)
{
    auto source = add<cConstantSource>("S");
    make("G", "cGain", "Vol");
    fRoot->connect("S.out", "G.in");
    fRoot->connect("G.out", "outAudio");
    set("Vol", 0.5f);
    source->fLevel = 0.0f;
    prepare();
    EXPECT_EQ(runBlock(), 0.0f);
    const int pulls = source->fPulls;
    {
        qrvtest::NoAllocScope noAlloc;
        for (int block = 0; block < 3; ++block)
            EXPECT_EQ(runBlock(), 0.0f) << block;
    }
    EXPECT_EQ(source->fPulls, pulls);
    source->fLevel = 1.0f;
    source->fValue = 0.25f;
    source->wake(0);
    {
        qrvtest::NoAllocScope noAlloc;
        EXPECT_NE(runBlock(), 0.0f);
    }
    EXPECT_EQ(source->fPulls, pulls + 1);
    EXPECT_EQ(source->fLastStamp, fStamp - Block::kInternalBlockFrames);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 63), 0.125f);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(1, 63), 0.625f);
}

// A gain block of a root whose "inAudio" has no sources still pre-pulls on every "TimeStamp": it hears
// silence, nothing is thrown on the audio thread.
TEST_F(BlockGraph, GainOfAReplacedRootPrePullsSilenceFromItsLeftInput)
{
    auto gain = make("G", "cGain", "Vol");
    fRoot->connect("inAudio", "G.in");
    fRoot->connect("G.out", "outAudio");
    set("Vol", 1.0f);
    prepare();
    for (int block = 0; block < 3; ++block)
    {
        qrvtest::NoAllocScope noAlloc;
        fStore->setFloat(fTimeStampId, static_cast<float>(block * 64));
        EXPECT_NO_THROW(fStore->dispatchNotifications(fHandleA)) << block;
        EXPECT_EQ(runBlock(), 0.0f) << block;
    }
}

TEST_F(BlockGraph, GainWithoutArgumentsUsesPrefixGainAndKeepsTheSetsError)
{
    try
    {
        make("G", "cGain", "", "Amp_");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "No such model param: Amp_Gain");
    }
    set("Amp_Gain", 0.25f);
    auto gain = std::dynamic_pointer_cast<Block::cGainBlock>(make("G", "cGain", "", "Amp_"));
    gain->updateGain();
    EXPECT_FLOAT_EQ(gain->getGain(), 0.25f);
    Block::cBlockSpec noSets("Root/H", "cGain", fStore, fHandleA, fHandleB, "Other_", "", true, false,
                             fGlobals);
    std::shared_ptr<Block::iBlock> other;
    fFactory.create(other, noSets);
    EXPECT_FLOAT_EQ(value("Other_Gain"), 1.0f);
}

TEST_F(BlockGraph, ClickFixRampsMutesAndFadesInAfterAChange)
{
    auto source = add<cConstantSource>("S");
    source->fValue = 0.5f;
    make("F", "cClickFix");
    fRoot->connect("S.out", "F.in");
    fRoot->connect("F.out", "outAudio");
    prepare();
    for (int block = 0; block < 20; ++block) // beyond one 27 ms window: the peak is measured
        runBlock();
    set("GlobalClickFix", 1.0f);
    runBlock();
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 0), 0.5f);          // ramp from the last sample
    EXPECT_FLOAT_EQ(fOutputBuffers.at(1, 32), 1.5f * 0.5f);  // halfway
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 63), 0.5f / 64.0f); // towards 0
    int silentFrames = 0;
    int fadeFrames = 0;
    for (int block = 0; block < 80; ++block)
    {
        runBlock();
        for (int i = 0; i < 64; ++i)
        {
            const float sample = fOutputBuffers.at(1, i);
            EXPECT_LE(sample, 1.5f);
            if (sample == 0.0f)
                ++silentFrames;
            else if (sample < 1.5f)
                ++fadeFrames;
        }
    }
    EXPECT_NEAR(silentFrames, 2205, 2); // 50 ms at 44.1 kHz
    EXPECT_NEAR(fadeFrames, 2205, 2);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(1, 63), 1.5f);
}

TEST_F(BlockGraph, ClickFixIgnoresChangesWhileQuietAndNeverReadsSilence)
{
    auto source = add<cConstantSource>("S");
    source->fValue = 0.0005f;
    source->fChannelStep = 0.0f;
    make("F", "cClickFix", "Trigger");
    fRoot->connect("S.out", "F.in");
    fRoot->connect("F.out", "outAudio");
    prepare();
    for (int block = 0; block < 20; ++block)
        runBlock();
    set("Trigger", 1.0f);
    runBlock();
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 63), 0.0005f); // peak 0.001 or below: nothing happens
    // Loud, triggered, then silent input while fading: the buffers are left unwritten.
    source->fValue = 1.0f;
    for (int block = 0; block < 20; ++block)
        runBlock();
    set("Trigger", 2.0f);
    runBlock();
    source->fLevel = 0.0f;
    Block::cConnection out(fRoot->getBlock("F"), "out", true);
    cTestBuffers buffers;
    float level = 1.0f;
    out.pull(fStamp, 64, 2, buffers.get(), &level);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(buffers.at(0, 0), -99.0f);
}

TEST_F(BlockGraph, ConvertMonoScalesFromTheScaledFirstChannel)
{
    struct cCase
    {
        const char* fArgs;
        float fLeft;
        float fRight;
    };
    set("Left", 0.5f);
    set("Right", 0.5f);
    int n = 0;
    for (cCase c : {cCase{"Left,Right", 0.5f, 0.25f}, cCase{"", 1.0f, 1.0f}, cCase{"Nope,Right", 1.0f, 0.5f},
                    cCase{",Left", 1.0f, 0.5f}})
    {
        const std::string name = "M" + std::to_string(n++);
        auto source = add<cConstantSource>("S" + name, 1);
        make(name, "cConvertMono", c.fArgs);
        fRoot->connect("S" + name + ".out", name + ".inMono");
        fRoot->connect(name + ".out", "out" + name);
        prepare();
        Block::cConnection out(fRootBlock, "out" + name, true);
        cTestBuffers buffers;
        float level = 0.0f;
        out.pull(n * 64, 64, 2, buffers.get(), &level);
        EXPECT_EQ(level, 1.0f) << c.fArgs;
        EXPECT_FLOAT_EQ(buffers.at(0, 5), c.fLeft) << c.fArgs;
        EXPECT_FLOAT_EQ(buffers.at(1, 5), c.fRight) << c.fArgs;
        EXPECT_EQ(source->fLastChannels, 1);
    }
}

// A container made with "out=" has 0-channel ports: the convert-mono block behind one of them is asked
// for no channels and gets no buffers to write.
TEST_F(BlockGraph, ConvertMonoAskedForNoChannelsTouchesNoBuffer)
{
    auto sub = make("Sub", "cContainer", "out=");
    add<cConstantSource>("Sub/S");
    add<cConstantSource>("Sub/Mono", 1);
    make("Sub/C", "cConvertMono");
    Block::iConstruct* inside = sub->getConstruct();
    inside->connect("Mono.out", "C.inMono");
    inside->connect("S.out", "x");
    inside->connect("C.out", "x"); // the second source is pulled into the port's own (absent) buffers
    prepare();
    cTestBuffers buffers;
    float level = 0.0f;
    Block::cConnection(sub, "x", true).pull(0, 64, 2, buffers.get(), &level);
    EXPECT_EQ(buffers.at(0, 0), 0.0f); // a port without channels serves zeros
    EXPECT_EQ(buffers.at(1, 63), 0.0f);
}

TEST_F(BlockGraph, MergeStacksChannelsAndZeroFillsSilentInputs)
{
    auto stereo = add<cConstantSource>("A");
    auto mono = add<cConstantSource>("B", 1);
    mono->fValue = 7.0f;
    auto merge = make("M", "cMerge", "2,1");
    std::shared_ptr<Block::iPortManager> ports = merge->getPortManager();
    EXPECT_EQ(ports->getPortIds(), (std::vector<int>{0, 1, 1000}));
    EXPECT_EQ(ports->getPortName(1, false), "i01");
    EXPECT_EQ(ports->getPort(1000)->getNumChannels(), 3);
    fRoot->connect("A.out", "M.i00");
    fRoot->connect("B.out", "M.i01");
    fRoot->connect("M.out", "outAudio");
    prepare();
    EXPECT_EQ(runBlock(3), 1.0f);
    EXPECT_EQ(fOutputBuffers.at(1, 0), 2.0f);
    EXPECT_EQ(fOutputBuffers.at(2, 0), 7.0f);
    mono->fLevel = 0.0f;
    EXPECT_EQ(runBlock(3), 1.0f);
    EXPECT_EQ(fOutputBuffers.at(0, 9), 1.0f);
    EXPECT_EQ(fOutputBuffers.at(2, 9), 0.0f);
    stereo->fLevel = 0.0f;
    stereo->wake(0);
    EXPECT_EQ(runBlock(3), 0.0f);
    // No inputs: a 0-channel output that reports silence.
    auto empty = make("E", "cMerge", "");
    fRoot->connect("E.out", "outEmpty");
    Block::cConnection out(fRootBlock, "outEmpty", true);
    cTestBuffers buffers;
    float level = 1.0f;
    out.pull(fStamp, 64, 2, buffers.get(), &level);
    EXPECT_EQ(level, 0.0f);
}

// A sparse pull (the engine's, which zero-fills the host's buffers itself) leaves a silent input's
// channels unwritten and marks them; only ports that pass their one source's buffers on pass marks on.
TEST_F(BlockGraph, MergeMarksSilentInputsInASparsePullInsteadOfZeroFillingThem)
{
    auto stereo = add<cConstantSource>("A");
    auto mono = add<cConstantSource>("B", 1);
    mono->fValue = 7.0f;
    make("M", "cMerge", "1,2,1");
    auto silentMono = add<cConstantSource>("C", 1);
    silentMono->fLevel = 0.0f;
    fRoot->connect("B.out", "M.i00");
    fRoot->connect("A.out", "M.i01");
    fRoot->connect("C.out", "M.i02");
    fRoot->connect("M.out", "outAudio");
    prepare();
    uint64_t silent = 99;
    fOutputBuffers = cTestBuffers(4, -7.0f);
    {
        qrvtest::NoAllocScope noAlloc;
        EXPECT_EQ(runBlock(4, &silent), 1.0f);
        EXPECT_EQ(noAlloc.allocations(), 0u);
    }
    EXPECT_EQ(silent, 0b1000u);
    EXPECT_EQ(fOutputBuffers.at(0, 5), 7.0f);
    EXPECT_EQ(fOutputBuffers.at(2, 5), 2.0f);
    EXPECT_EQ(fOutputBuffers.at(3, 5), -7.0f); // unwritten
    mono->fLevel = 0.0f;
    fOutputBuffers = cTestBuffers(4, -7.0f);
    EXPECT_EQ(runBlock(4, &silent), 1.0f);
    EXPECT_EQ(silent, 0b1001u);
    EXPECT_EQ(fOutputBuffers.at(0, 63), -7.0f);
    EXPECT_EQ(fOutputBuffers.at(1, 63), 1.0f);
    // A plain pull zero-fills them.
    fOutputBuffers = cTestBuffers(4, -7.0f);
    EXPECT_EQ(runBlock(4), 1.0f);
    EXPECT_EQ(fOutputBuffers.at(0, 63), 0.0f);
    EXPECT_EQ(fOutputBuffers.at(3, 0), 0.0f);
    // A port that keeps its mix for another pull marks nothing: the merge zero-fills.
    fRootBlock->getPortManager()->getPort(1000)->setKeepMix(true);
    fOutputBuffers = cTestBuffers(4, -7.0f);
    EXPECT_EQ(runBlock(4, &silent), 1.0f);
    EXPECT_EQ(silent, 0u);
    EXPECT_EQ(fOutputBuffers.at(0, 63), 0.0f);
    EXPECT_EQ(fOutputBuffers.at(3, 0), 0.0f);
    // All silent: level 0, no marks.
    fRootBlock->getPortManager()->getPort(1000)->setKeepMix(false);
    stereo->fLevel = 0.0f;
    stereo->wake(0);
    EXPECT_EQ(runBlock(4, &silent), 0.0f);
    EXPECT_EQ(silent, 0u);
}

TEST_F(BlockGraph, MergeScalesEachInputByItsOwnLevel)
{
    // A mono input at level 0.5, an input of no channels (unconnected, silent) and a stereo one.
    auto mono = add<cConstantSource>("A", 1);
    mono->fValue = 4.0f;
    mono->fLevel = 0.5f;
    auto stereo = add<cConstantSource>("C");
    stereo->fValue = 3.0f;
    make("M", "cMerge", "1,0,2");
    fRoot->connect("A.out", "M.i00");
    fRoot->connect("C.out", "M.i02");
    fRoot->connect("M.out", "outAudio");
    prepare();
    EXPECT_EQ(runBlock(3), 1.0f);
    EXPECT_EQ(fOutputBuffers.at(0, 7), 2.0f);
    EXPECT_EQ(fOutputBuffers.at(1, 7), 3.0f);
    EXPECT_EQ(fOutputBuffers.at(2, 7), 4.0f);
    // Asked for 2 channels: the stereo input gives its first only, and the scaling stops there.
    EXPECT_EQ(runBlock(2), 1.0f);
    EXPECT_EQ(fOutputBuffers.at(0, 63), 2.0f);
    EXPECT_EQ(fOutputBuffers.at(1, 63), 3.0f);
    EXPECT_EQ(stereo->fLastChannels, 1);
}

// Inputs are pulled while they start before the channels asked for end: an input of none at the end is
// pulled only when more channels than the inputs have are asked for; one in the middle always.
TEST_F(BlockGraph, MergePullsAnInputOfNoChannelsOnlyBeforeTheChannelsEnd)
{
    auto first = add<cConstantSource>("A", 1);
    auto middle = add<cConstantSource>("B", 1);
    auto last = add<cConstantSource>("C", 1);
    auto after = add<cConstantSource>("D", 1);
    auto merge = make("M", "cMerge", "1,0,1,0");
    fRoot->connect("A.out", "M.i00");
    fRoot->connect("B.out", "M.i01");
    fRoot->connect("C.out", "M.i02");
    fRoot->connect("D.out", "M.i03");
    fRoot->connect("M.out", "outAudio");
    prepare();
    uint64_t silent = 0;
    EXPECT_EQ(runBlock(2, &silent), 1.0f);
    EXPECT_EQ(runBlock(2), 1.0f);
    EXPECT_EQ(fOutputBuffers.at(1, 9), 1.0f);
    EXPECT_EQ((std::vector<int>{first->fPulls, middle->fPulls, last->fPulls, after->fPulls}),
              (std::vector<int>{2, 2, 2, 0}));
    // Its own output port asks for its channels at most: asked directly for more.
    cTestBuffers buffers(3);
    float level = 0.0f;
    merge->process(1000, fStamp, 64, 3, buffers.get(), &level);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(after->fPulls, 1);
    EXPECT_EQ(after->fLastChannels, 0);
}

TEST_F(BlockGraph, PeakMeterPublishesEachWindowsPeak)
{
    auto source = add<cConstantSource>("S");
    source->fSquare = true;
    source->fChannelStep = 0.0f;
    make("P", "cPeakMeasure", "", "Drum_");
    fRoot->connect("S.out", "P.in");
    fRoot->connect("P.out", "outAudio");
    EXPECT_FLOAT_EQ(value("Drum_MeasuredPeakL.AudioToGui"), 1.0f);
    prepare();
    for (int block = 0; block < 18; ++block) // 1152 frames: the first 1190-frame window is still open
        runBlock();
    EXPECT_EQ(value("Drum_MeasuredPeakL"), 0.0f);
    runBlock();
    EXPECT_EQ(value("Drum_MeasuredPeakL"), 1.0f);
    EXPECT_EQ(value("Drum_MeasuredPeakR"), 1.0f);
    source->fLevel = 0.0f;
    source->wake(0);
    runBlock();
    EXPECT_EQ(value("Drum_MeasuredPeakL"), 0.0f); // silence publishes 0
    // A value something else wrote gives way to the peak in the next block the meter runs.
    set("Drum_MeasuredPeakR", 0.5f);
    source->wake(0); // the meter runs, on silence
    runBlock();
    EXPECT_EQ(value("Drum_MeasuredPeakR"), 0.0f);
    set("Drum_MeasuredPeakR", 0.5f);
    prepare();
    source->wake(0);
    runBlock();
    EXPECT_EQ(value("Drum_MeasuredPeakR"), 0.0f);
    // Sound again: the next full window publishes its peak.
    source->fLevel = 1.0f;
    source->wake(0);
    for (int block = 0; block < 19; ++block)
    {
        source->wake(0);
        runBlock();
    }
    EXPECT_EQ(value("Drum_MeasuredPeakL"), 1.0f);
}

// A write the audio thread gives up (here: a float over a string with every retired cell taken) is
// made again by a later block, though the peak has not changed since.
TEST_F(BlockGraph, PeakMeterRetriesAWriteTheAudioThreadGaveUp)
{
    const int peakId = fStore->createObject("Drum_MeasuredPeakL", Model::eObjectKind_String);
    fStore->setString(peakId, "-", -1);
    const int textId = fStore->createObject("Text", Model::eObjectKind_String);
    add<cConstantSource>("S"); // sound: the first window's peak is 0 until its 19th block
    make("P", "cPeakMeasure", "", "Drum_");
    fRoot->connect("S.out", "P.in");
    fRoot->connect("P.out", "outAudio");
    prepare();
    {
        OmxThreads::RealtimeThreadScope audio;
        for (int i = 0; i < Model::cRetiredStrings::kNumCells; ++i)
            fStore->setString(textId, std::to_string(i).c_str(), -1);
        runBlock();
    }
    EXPECT_EQ(fStore->getNumGivenUpWrites(), 1);
    EXPECT_TRUE(fStore->isString(peakId));
    fStore->releaseRetiredValues(); // the idle turn
    {
        OmxThreads::RealtimeThreadScope audio;
        runBlock();
    }
    EXPECT_FALSE(fStore->isString(peakId));
    EXPECT_EQ(value("Drum_MeasuredPeakL"), 0.0f);
    EXPECT_EQ(fStore->getNumGivenUpWrites(), 1);
}

// A meter's every-block write reaches the store as a setFloat would: its listeners hear each window's
// change and no equal write, and with the monitor on every write the store ignores is traced.
TEST_F(BlockGraph, PeakMeterWritesReachListenersAndTheMonitorAsSetFloat)
{
    auto source = add<cConstantSource>("S");
    source->fSquare = true;
    source->fChannelStep = 0.0f;
    make("P", "cPeakMeasure", "", "Drum_");
    fRoot->connect("S.out", "P.in");
    fRoot->connect("P.out", "outAudio");
    qrvtest::cRecordingObserver observer;
    auto handle = fStore->createObserverHandle(&observer, true);
    fStore->addListener(handle, id("Drum_MeasuredPeakL"), 3, nullptr);
    prepare();
    for (int block = 0; block < 18; ++block)
        runBlock();
    EXPECT_TRUE(observer.fCalls.empty());
    runBlock(); // the first window closes
    EXPECT_EQ(observer.fCalls.size(), 1u);
    for (int block = 0; block < 40; ++block) // two more windows of the same peak
        runBlock();
    EXPECT_EQ(observer.fCalls.size(), 1u);

    const int right = id("Drum_MeasuredPeakR");
    fStore->setString(right, "x", -1);
    fStore->setFloat(right, std::numeric_limits<float>::quiet_NaN()); // stuck: every float write is ignored
    const std::vector<std::string> filters{"Drum_MeasuredPeakR"};
    fStore->setModelMonitor(true, &filters);
    {
        qrvtest::LogCapture log;
        runBlock();
        runBlock();
        const std::string ignored =
            "Model Monitor:  Drum_MeasuredPeakR = 1 ignored: NaN compares equal (value stays nan)";
        EXPECT_EQ(log.messages(), (std::vector<std::string>{ignored, ignored}));
    }
    fStore->setModelMonitor(false, nullptr);
    fStore->removeListener(handle, id("Drum_MeasuredPeakL"));
}

TEST_F(BlockGraph, AudioInputCopiesTheHostChannelsWhileNotSilent)
{
    std::vector<float> left(64, 0.25f);
    std::vector<float> right(64, -0.5f);
    std::vector<float*> inputs{left.data(), right.data()};
    float inputLevel = 1.0f;
    auto audioIn = Block::createAudioInBlock(
        Block::cBlockSpec("AudioIn", "cAudioIn", nullptr, nullptr, nullptr, "", "", true, true, nullptr),
        &inputs, &inputLevel);
    EXPECT_EQ(audioIn->getName(), "AudioIn");
    Block::cConnection out(audioIn, "out", true);
    audioIn->getPortManager()->prepare(44100.0, 64);
    cTestBuffers buffers(2);
    float level = 0.0f;
    out.pull(0, 64, 2, buffers.get(), &level);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(buffers.at(0, 3), 0.25f);
    EXPECT_EQ(buffers.at(1, 63), -0.5f);
    inputs.pop_back(); // one host channel: the second is zero-filled
    out.pull(64, 64, 2, buffers.get(), &level);
    EXPECT_EQ(buffers.at(1, 0), 0.0f);
    inputLevel = 0.0f;
    cTestBuffers untouched(2);
    audioIn->wake(0);
    out.pull(128, 64, 2, untouched.get(), &level);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(untouched.at(0, 0), -99.0f);
}

} // namespace
