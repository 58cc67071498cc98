/*
 * Builds one graph from an audio-in block plus cGain, cClickFix, cAudioRecorder, cPeakMeasure,
 * cMixer, cConvertMono, cMerge, cMix and cSwitch, then runs ten rounds of a thousand 64-frame
 * blocks while float parameters keep changing, counting heap allocations in each round with
 * NoAllocScope. Each round first writes a new mixer setup blob outside the scope, because that
 * store write allocates; inside the scope only setFloat calls, wakes, pulls and block runs happen.
 * At the end the test checks that the allocation total is zero and that audio, the peak meter and
 * the recorder all saw signal.
 */
#include "platform/audio/BlockSystem/cAudioInBlock.h"
#include "platform/audio/BlockSystem/cAudioRecorderBlock.h"
#include "tests/blocks/BlockTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace qrvtest;

// Every block of the library in one graph, run as the engine runs it, with the click fix firing, the
// gain gliding, the recorder recording and the mixer taking new setups.
TEST_F(BlockGraph, SteadyStateOfEveryBlockAllocatesNothing)
{
    // A 64-frame stereo input: a sine of amplitude 0.5 on the left, and the same sine with the
    // opposite sign on the right.
    std::vector<float> left(64), right(64);
    for (int i = 0; i < 64; ++i)
    {
        left[static_cast<size_t>(i)] = 0.5f * std::sin(0.1f * static_cast<float>(i));
        right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
    }
    // The audio-in block is given the addresses of inputs and inputLevel, and both stay in scope
    // for the whole test.
    std::vector<float*> inputs{left.data(), right.data()};
    float inputLevel = 1.0f;
    auto audioIn = Block::createAudioInBlock(
        Block::cBlockSpec("AudioIn", "cAudioIn", nullptr, nullptr, nullptr, "", "", true, true, nullptr),
        &inputs, &inputLevel);
    // A constant mono value of 0.25 feeds cConvertMono, whose CL and CR gains are set to 0.5
    // below.
    auto mono = add<cConstantSource>("Mono", 1);
    mono->fValue = 0.25f;
    make("G", "cGain", "Vol");
    make("F", "cClickFix");
    make("R", "cAudioRecorder", "", "Rec_");
    make("P", "cPeakMeasure", "", "P_");
    make("X", "cMixer", "in,2,2,out,2,2", "X_");
    make("C", "cConvertMono", "CL,CR");
    make("J", "cMerge", "2,2");
    make("Y", "cMix", "", "Y_");
    make("W", "cSwitch", "in,2,out,2", "W_");
    set("CL", 0.5f);
    set("CR", 0.5f);
    // Chain: root inAudio, gain, GlobalClickFix block, recorder, peak meter, into mixer input 0;
    // the converted mono constant into mixer input 1; both mixer outputs merged into outMerge;
    // mixer output 0 mixed with inAudio, then switched to outAudio.
    for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{{"inAudio", "G.in"},
                                                                            {"G.out", "F.in"},
                                                                            {"F.out", "R.in"},
                                                                            {"R.out", "P.in"},
                                                                            {"P.out", "X.i00"},
                                                                            {"Mono.out", "C.inMono"},
                                                                            {"C.out", "X.i01"},
                                                                            {"X.o00", "J.i00"},
                                                                            {"X.o01", "J.i01"},
                                                                            {"J.out", "outMerge"},
                                                                            {"X.o00", "Y.i00"},
                                                                            {"inAudio", "Y.i01"},
                                                                            {"Y.o00", "W.i00"},
                                                                            {"W.o00", "outAudio"}})
        fRoot->connect(from, to);
    // audioIn was created directly rather than through make, so it is not in the root's construct
    // and is wired to inAudio through the root's port manager instead.
    std::shared_ptr<Block::iPortManager> rootPorts = fRootBlock->getPortManager();
    rootPorts->connect(Block::findPortId(*rootPorts, "inAudio"), Block::cConnection(audioIn, "out", true),
                       false);
    prepare(44100.0);
    // prepare(44100.0) covers the graph; audioIn is prepared separately here for 64-frame blocks.
    audioIn->getPortManager()->prepare(44100.0, 64);
    // outMerge has no consumer in the graph, so the loop pulls it by hand through this connection
    // into four channels of test buffers.
    Block::cConnection merged(fRootBlock, "outMerge", true);
    cTestBuffers mergeBuffers(4);
    // One warm-up run before any NoAllocScope, so work done only on a first run is not counted.
    runBlock();

    // Ids are resolved before the loop, so the measured blocks only call setFloat with ready ids.
    const int vol = id("Vol"), clickFix = id("GlobalClickFix"), recording = id("Rec_Recording"),
              mix = id("Y_Mix"), selection = id("W_Switch");
    std::size_t allocations = 0;
    float gainSum = 0.0f;
    for (int round = 0; round < 10; ++round)
    {
        // Writing a blob allocates in the store (on the script's thread); the mixer reads it in the pull.
        const std::vector<float> setup{1.0f, 0.2f * static_cast<float>(round % 3), 0.5f, 0.5f};
        // The setup's second value cycles 0, 0.2, 0.4 with round % 3, so consecutive rounds always
        // write a different setup.
        fStore->setString(id("X_Setup"), setup.data(), static_cast<int>(setup.size() * sizeof(float)));
        // Counts allocations until the end of this round; the count is read before the scope is
        // destroyed.
        NoAllocScope noAlloc;
        for (int block = 0; block < 1000; ++block)
        {
            // Volume alternates every 100 blocks: 0.3 at blocks 0, 200, 400 and so on, 0.9 at 100,
            // 300 and so on, so the gain glides ten times per round.
            if (block % 100 == 0)
                fStore->setFloat(vol, block % 200 == 0 ? 0.3f : 0.9f);
            // GlobalClickFix gets the round number at block 500, so from round 1 on every round
            // writes it a new value.
            if (block == 500)
                fStore->setFloat(clickFix, static_cast<float>(round));
            // Recording is set to 1 at blocks 0, 250, 500 and 750.
            if (block % 250 == 0)
                fStore->setFloat(recording, 1.0f);
            // The mix ramps from 0 at block 0 to 0.999 at block 999.
            fStore->setFloat(mix, 0.001f * static_cast<float>(block));
            // The switch selection is 0, 1, 2 and 3 for blocks 0 to 299, 300 to 599, 600 to 899
            // and 900 to 999.
            fStore->setFloat(selection, static_cast<float>(block / 300));
            audioIn->wake(0);
            float level = 0.0f;
            // outMerge is pulled at the same stamp as the run below: 64 frames into four channels.
            merged.pull(fStamp, 64, 4, mergeBuffers.get(), &level);
            // Adds the magnitude of frame 10 of channel 0 whenever runBlock returns nonzero, so
            // the later check can see that signal passed the gain.
            gainSum += runBlock() != 0.0f ? std::fabs(fOutputBuffers.at(0, 10)) : 0.0f;
        }
        allocations += noAlloc.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(gainSum, 0.0f);
    EXPECT_GT(value("P_MeasuredPeakL"), 0.0f);
    // The recorder is found by name to check it kept a recording from the Rec_Recording writes.
    auto* recorder = dynamic_cast<Block::cAudioRecorderBlock*>(fRoot->getBlock("R").get());
    EXPECT_TRUE(recorder->hasRecording());
}

} // namespace
