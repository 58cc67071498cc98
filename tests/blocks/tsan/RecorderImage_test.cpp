/*
 * Checks that the audio recorder's WAV image can be read on one thread while the recorder writes
 * it on another. A container holds a ramp source wired into a cAudioRecorder and on to outAudio.
 * The Recording param is created and set to 1 before the audio thread starts pulling 600 blocks.
 * Meanwhile the main thread fetches the image again and again, parses it as WAV, and checks that
 * its size fits whole frames and that its last frame holds its own index on both channels. At the
 * end the image must hold every frame pulled.
 */
#include "platform/audio/BlockSystem/cAudioRecorderBlock.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/OmxAudioFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

// A ramp on "out": frame n of the source's life plays n.
class cRampSource : public Block::abcAudioBlock
{
public:
    explicit cRampSource(const Block::cBlockSpec& iSpec) : abcAudioBlock(iSpec)
    {
        registerPort(fOut, "out", Block::kFirstOutputPortId, 2);
    }
    void process(int, int, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel) override
    {
        for (int i = 0; i < iNumFrames; ++i, ++fFrame)
            for (int c = 0; c < iNumChannels; ++c)
                ioBuffers[c][i] = static_cast<float>(fFrame);
        *oLevel = 1.0f;
    }
    // The count carries across calls, so the second block of 64 starts at 64.
    int fFrame = 0;
};

// The GUI side reads the image while the audio side records: every image read describes complete
// frames, each holding its own frame number.
TEST(RecorderImage, ReadWhileRecordingGivesWholeFrames)
{
    auto store = Model::createStore(100);
    auto handleA = store->createObserverHandle(nullptr, false);
    auto blockSpec = [&](const std::string& iPath, const std::string& iType, const std::string& iArgs)
    { return Block::cBlockSpec(iPath, iType, store, handleA, nullptr, "", iArgs, false, false, nullptr); };
    std::shared_ptr<Block::iBlock> root, recorder;
    auto factory = Block::createBlockFactory();
    factory->create(root, blockSpec("Root", "cContainer", "out=2"));
    factory->create(recorder, blockSpec("Root/Rec", "cAudioRecorder", ""));
    root->getConstruct()->addBlock("Rec", recorder);
    root->getConstruct()->addBlock("Src", std::make_shared<cRampSource>(blockSpec("Root/Src", "cRamp", "")));
    root->getConstruct()->connect("Src.out", "Rec.in");
    root->getConstruct()->connect("Rec.out", "outAudio");
    root->prepare(8000.0, 64); // 40000 frames of image
    Model::findOrCreateFloatObject(store, "Recording", 0.0f);
    // Recording is set before the audio thread starts, so every block pulled is recorded.
    store->setFloat(store->lookupId("Recording"), 1.0f);
    auto* pad = dynamic_cast<Block::cAudioRecorderBlock*>(recorder.get());

    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            Block::cConnection out(root, "outAudio", true);
            float left[64], right[64];
            float* buffers[2] = {left, right};
            // 600 blocks of 64 make 38400 frames, which is under the 40000 the image holds.
            for (int stamp = 0; stamp < 64 * 600; stamp += 64)
            {
                float level = 0.0f;
                out.pull(stamp, 64, 2, buffers, &level);
            }
            done = true;
        });
    int reads = 0;
    bool ok = true;
    // At least one read happens even if the audio thread finishes first.
    while (!done || reads == 0)
    {
        int bytes = 0;
        const unsigned char* image = pad->getWavImage(&bytes);
        if (!image)
            continue;
        ++reads;
        OmxAudioFiles::MemoryByteReader source(image, static_cast<size_t>(bytes));
        OmxAudioFiles::WAVReader reader(&source);
        const int frames = reader.getNumFrames();
        float last[2] = {-1.0f, -1.0f};
        reader.readFloats(frames - 1, 1, last);
        // The image is 44 header bytes plus 8 per frame (two 4-byte floats). The ramp starts at 0,
        // so the last frame holds frames - 1 on both sides.
        ok =
            ok && frames * 8 + 44 == bytes && last[0] == static_cast<float>(frames - 1) && last[1] == last[0];
    }
    audio.join();
    EXPECT_TRUE(ok);
    EXPECT_GT(reads, 0);
    int bytes = 0;
    pad->getWavImage(&bytes);
    // 38400 frames give 38400 * 8 + 44 = 307244 bytes.
    EXPECT_EQ(bytes, 64 * 600 * 8 + 44);
}

} // namespace
