/*
 * Drives a recorder block fed by a constant two-channel source through whole 64-frame blocks, and
 * checks the WAV image it builds in memory by reading it back through the WAV reader. The fixture
 * wires the source into the recorder and the recorder to the graph's audio output, so each
 * runBlock both records and passes the audio on. Recording is switched by the Rec_Recording
 * parameter, or by a rising NoteOnCount while Rec_AutoRecord is set. The tests cover the capacity
 * limit, restarting, prepare, the silence hold, scratch-pad registration and waking a silent
 * output.
 */
#include "platform/audio/BlockSystem/cAudioRecorderBlock.h"
#include "platform/common/OmxAudioFiles.h"
#include "tests/blocks/BlockTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

class Recorder : public BlockGraph
{
protected:
    void SetUp() override
    {
        fSource = add<cConstantSource>("S");
        fSource->fValue = 0.25f;
        fRecorderBlock = make("Rec", "cAudioRecorder", "", "Rec_");
        // Kept as a raw pointer for calls to the recorder's own methods, while the shared
        // fRecorderBlock keeps the block alive.
        fRecorder = dynamic_cast<Block::cAudioRecorderBlock*>(fRecorderBlock.get());
        fRoot->connect("S.out", "Rec.in");
        fRoot->connect("Rec.out", "outAudio");
        prepare();
    }
    int framesRecorded()
    {
        int bytes = 0;
        fRecorder->getWavImage(&bytes);
        // The image is a 44-byte header followed by two-channel 32-bit float frames of 8 bytes
        // each, so 84 bytes gives 5 frames. No image counts as 0 frames.
        return bytes == 0 ? 0 : (bytes - 44) / 8;
    }

    std::shared_ptr<cConstantSource> fSource;
    std::shared_ptr<Block::iBlock> fRecorderBlock;
    Block::cAudioRecorderBlock* fRecorder = nullptr;
};

TEST_F(Recorder, FiveSecondsFillTheImageWhichTheWavReaderReadsBack)
{
    int bytes = -1;
    EXPECT_EQ(fRecorder->getWavImage(&bytes), nullptr);
    EXPECT_EQ(bytes, 0);
    EXPECT_FALSE(fRecorder->hasRecording());
    set("Rec_Recording", 1.0f);
    // 3500 blocks is more than the 220500-frame capacity, which is five seconds at 44100 Hz, so
    // the recorder has to stop by itself.
    for (int block = 0; block < 3500; ++block) // 224000 frames
        runBlock();
    EXPECT_EQ(value("Rec_Recording"), 0.0f); // stopped itself at the capacity
    const unsigned char* image = fRecorder->getWavImage(&bytes);
    ASSERT_NE(image, nullptr);
    // 44 header bytes plus 220500 frames of 8 bytes: 44 + 1764000.
    EXPECT_EQ(bytes, 1764044);
    OmxAudioFiles::MemoryByteReader source(image, static_cast<size_t>(bytes));
    OmxAudioFiles::WAVReader reader(&source);
    EXPECT_EQ(reader.getNumFrames(), 220500);
    EXPECT_EQ(reader.getNumChannels(), 2);
    EXPECT_EQ(reader.getSampleRate(), 44100.0);
    EXPECT_TRUE(reader.isFloatFormat());
    std::vector<float> frames(4);
    reader.readFloats(220498, 2, frames.data());
    // Channel 1 carries the source value plus its channel step, so every frame reads 0.25 and then
    // 1.25.
    EXPECT_EQ(frames, (std::vector<float>{0.25f, 1.25f, 0.25f, 1.25f}));
    // The output is the input, unchanged.
    EXPECT_EQ(fOutputBuffers.at(1, 0), 1.25f);
}

TEST_F(Recorder, StartingAgainBeginsAtFrameZeroAndPrepareKeepsTheImage)
{
    set("Rec_Recording", 1.0f);
    for (int block = 0; block < 10; ++block)
        runBlock();
    EXPECT_EQ(framesRecorded(), 640);
    int bytes = 0;
    const unsigned char* image = fRecorder->getWavImage(&bytes);
    set("Rec_Recording", 0.0f);
    runBlock();
    set("Rec_Recording", 1.0f);
    runBlock();
    // Switching off and on again discards the 640 frames, so only the one block since the restart
    // is counted.
    EXPECT_EQ(framesRecorded(), 64);
    prepare();
    // prepare clears the recording, but the next lines show that it does not give up the buffer.
    EXPECT_FALSE(fRecorder->hasRecording());
    runBlock();
    EXPECT_EQ(fRecorder->getWavImage(&bytes), image); // same size: same image
}

TEST_F(Recorder, AutoRecordStartsOnANoteAndStopsAfter25MsOfSilence)
{
    set("Rec_AutoRecord", 1.0f);
    set("NoteOnCount", 0.0f);
    runBlock();
    // AutoRecord alone starts nothing, because the note count has not risen above the remembered
    // 0.
    EXPECT_FALSE(fRecorder->hasRecording());
    set("NoteOnCount", 1.0f);
    runBlock();
    EXPECT_EQ(value("Rec_Recording"), 1.0f);
    EXPECT_EQ(framesRecorded(), 64);
    set("NoteOnCount", 0.0f);
    runBlock();                 // the countdown starts from the note, while sound still flows
    fSource->fValue = 0.00001f; // below -96 dB
    fSource->fChannelStep = 0.0f;
    int blocks = 0;
    // The 100-block cap keeps a recorder that never stops from hanging the test.
    while (value("Rec_Recording") == 1.0f && blocks < 100)
    {
        runBlock();
        ++blocks;
    }
    EXPECT_EQ(value("Rec_Recording"), 0.0f);
    // 1102 frames of hold: 17 blocks counted down, the 18th stops without writing.
    EXPECT_EQ(blocks, 18);
    // 19 × 64 = 1216 frames. 17 silent blocks make 1088 frames, which is under the 1102-frame
    // hold, while 18 would make 1152.
    EXPECT_EQ(framesRecorded(), 64 * (2 + 17));
}

TEST_F(Recorder, FallingNoteCountWhileIdleOnlyLowersTheRememberedCount)
{
    set("NoteOnCount", 3.0f);
    set("Rec_AutoRecord", 1.0f);
    runBlock(); // 3 above the remembered 0: starts
    EXPECT_EQ(value("Rec_Recording"), 1.0f);
    set("Rec_AutoRecord", 0.0f);
    set("Rec_Recording", 0.0f);
    runBlock(); // stops, remembers 3
    set("Rec_AutoRecord", 1.0f);
    set("NoteOnCount", 2.0f);
    // 2 is below the remembered 3, so nothing starts, but 2 becomes the count that the next rise
    // is measured from.
    runBlock();
    EXPECT_EQ(value("Rec_Recording"), 0.0f);
    set("NoteOnCount", 3.0f);
    runBlock();
    EXPECT_EQ(value("Rec_Recording"), 1.0f);
    // The new recording starts at frame zero instead of following the earlier 64 frames.
    EXPECT_EQ(framesRecorded(), 64);
}

TEST_F(Recorder, RegistrationFollowsTheNewestLivingRecorder)
{
    EXPECT_EQ(fGlobals->getAudioScratchPad(), fRecorder);
    auto second = make("Rec2", "cAudioRecorder", "", "Rec2_");
    iAudioScratchPad* secondPad = dynamic_cast<Block::cAudioRecorderBlock*>(second.get());
    EXPECT_EQ(fGlobals->getAudioScratchPad(), secondPad);
    fRoot->removeBlock("Rec");
    // Both the graph and the fixture drop their references, so this test no longer holds the first
    // recorder.
    fRecorderBlock.reset();
    EXPECT_EQ(fGlobals->getAudioScratchPad(), secondPad); // the older one leaves the newer registered
    fRoot->removeBlock("Rec2");
    second.reset();
    // Once the last recorder is gone, nothing is registered.
    EXPECT_EQ(fGlobals->getAudioScratchPad(), nullptr);
}

TEST_F(Recorder, SwitchingRecordingOnWakesTheSilentOutput)
{
    // Level 0 silences the source, so the path to the output goes inactive.
    fSource->fLevel = 0.0f;
    runBlock();
    // Port 1000 on the root is read to see whether its first source was flagged active during the
    // last block.
    Block::cPortData* rootPort = fRootBlock->getPortManager()->getPort(1000);
    EXPECT_FALSE(rootPort->fSourceStates[0].fActive);
    set("Rec_Recording", 1.0f);
    runBlock(); // the change, delivered before the pull, woke the recorder's output
    EXPECT_EQ(framesRecorded(), 64);
    std::vector<float> frame(2, 1.0f);
    int bytes = 0;
    const unsigned char* image = fRecorder->getWavImage(&bytes);
    OmxAudioFiles::MemoryByteReader source(image, static_cast<size_t>(bytes));
    OmxAudioFiles::WAVReader(&source).readFloats(0, 1, frame.data());
    EXPECT_EQ(frame, (std::vector<float>{0.0f, 0.0f})); // silence is recorded as zeros
}

} // namespace
