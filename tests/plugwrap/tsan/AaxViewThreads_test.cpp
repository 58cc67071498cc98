#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "tests/plugwrap/aax/AaxTestSupport.h"
#include "tests/plugwrap/editor/EditorHost.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// A private X server and the plug-in's content.
class JuceAaxAdapterViewThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fServer.started()) << "this test needs Xvfb on the path (scripts/setup installs it)";
        fDomains.write("app", "Params.csv", qrvtest::kParams);
        fDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    }
    qrvtest::XvfbServer fServer;
    qrvtest::QuilloRoot fDomains;
};

// Making and deleting the view's contents moves JUCE's loop from the host's GUI thread to the library's
// and back, while a host thread sets parameter values and reads chunks and the audio thread renders.
TEST_F(JuceAaxAdapterViewThreads, ContentsMadeAndDeletedWhileOthersSetValuesReadChunksAndRender)
{
    qrvtest::AaxViewHost host;
    ASSERT_NE(host.fView, nullptr);
    aax::cHostedAaxEffect& effect = *host.fEffect;
    std::atomic<bool> done{false};
    std::thread other(
        [&]
        {
            std::vector<uint8_t> bytes;
            for (int i = 0; !done.load(); ++i)
            {
                effect.parameters().updateParameterNormalisedValue("0", (i % 10) / 10.0);
                uint32_t size = 0;
                if (effect.parameters().chunkSize(kAaxStateChunk, size) != aax::kResult_Success)
                    continue;
                bytes.resize(size);
                aax::cChunk chunk{kAaxStateChunk, size, bytes.data()};
                effect.parameters().getChunk(kAaxStateChunk, chunk);
            }
        });
    std::thread audio(
        [&]
        {
            constexpr int kFrames = 128;
            qrvtest::cChannels in(effect.numInputs(), kFrames), out(effect.numOutputs(), kFrames);
            const std::vector<aax::cMidiPacket> none;
            while (!done.load())
                effect.render(kFrames, in.fPointers.data(), out.fPointers.data(), none);
        });
    int seen = 0;
    for (int round = 0; round < 6; ++round)
    {
        host.openView();
        host.fX.move(10 + round, 20);
        const float x = static_cast<float>(10 + round);
        if (host.idleUntil([&] { return qrvtest::valueOf(effect.parameters(), "MouseX") == x; }, 2000))
            ++seen;
        EXPECT_EQ(host.fView->deleteViewContents(), aax::kResult_Success);
        // The library's thread runs the loop (the timer among it) until the next view.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    done.store(true);
    other.join();
    audio.join();
    EXPECT_EQ(seen, 6);
}
// A host thread other than the GUI thread deletes the instance while the view's contents are open: the
// contents close there, and the GUI thread then deletes the view without reaching the instance.
TEST_F(JuceAaxAdapterViewThreads, AnInstanceDeletedOnAnotherThreadClosesTheViewsContents)
{
    qrvtest::AaxViewHost host;
    ASSERT_NE(host.fView, nullptr);
    const unsigned long window = host.openView();
    host.idleUntil([] { return false; }, 100);
    std::thread([&] { host.fEffect.reset(); }).join();
    host.fX.sync();
    EXPECT_TRUE(host.fX.children(window).empty());
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
    EXPECT_EQ(host.fView->idle(), aax::kResult_Success);
    EXPECT_EQ(host.fView->createViewContents(window), aax::kResult_NullObject);
    host.fView.reset();
}
// The instance is deleted on another host thread while the GUI thread idles the view and so dispatches
// the loop: one of them at a time acts as the message thread, and the view's contents close once.
TEST_F(JuceAaxAdapterViewThreads, AnInstanceDeletedOnAnotherThreadWhileTheViewIdles)
{
    qrvtest::AaxViewHost host;
    ASSERT_NE(host.fView, nullptr);
    const unsigned long window = host.openView();
    std::atomic<bool> gone{false};
    std::thread deleter(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            host.fEffect.reset();
            gone.store(true);
        });
    for (int i = 0; !gone.load(); ++i)
    {
        // Input keeps the loop busy while the instance goes.
        if (i % 4 == 0)
            host.fX.move(10 + i % 50, 20);
        EXPECT_EQ(host.fView->idle(), aax::kResult_Success);
    }
    deleter.join();
    host.fX.sync();
    EXPECT_TRUE(host.fX.children(window).empty());
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
    EXPECT_EQ(host.fView->createViewContents(window), aax::kResult_NullObject);
    host.fView.reset();
}
} // namespace
