/*
 * Checks that the recorder hands events to the scratch pad in order while another thread drains
 * it. The main thread runs the recorder's blocks as the audio thread would, and a second thread
 * pops the pad until it has every event. The test then compares each popped event with the bytes
 * it was built from.
 */
#include "platform/audio/BlockMidiProcessing/cMidiRecorderBlock.h"
#include "tests/midi/MidiBlockTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using namespace qrvtest;

// The audio thread records 8,000 events while the message thread drains the pad as the GUI idle does:
// every event arrives once, in order, with its bytes intact.
TEST_F(MidiBlocks, RecorderPushesWhileTheGuiPops)
{
    constexpr int kBlocks = 1000;
    constexpr int kPerBlock = 8;
    auto recorder = make("cMidiRecorder", "Rec", "", "Rec_");
    set("Rec_Record", 1.0f);
    for (int b = 0; b < kBlocks; ++b)
        for (int e = 0; e < kPerBlock; ++e)
        {
            const int n = b * kPerBlock + e;
            // Each event's bytes come from its running index n. Take n = 8000: the status is 0x90,
            // data1 is 116 and data2 is 1 + 3 = 4. Every n below 8000 gives a different byte
            // triple, so a lost, doubled or reordered event fails the checks at the end. data2 is
            // never zero.
            at(b * 64, e, 0x90 | (n & 0x0F), (n >> 4) & 0x7F, 1 + ((n >> 11) & 0x3F));
        }
    std::shared_ptr<iMidiScratchPad> pad = fGlobals->getMidiScratchPad();
    std::vector<cMidiEvent> popped;
    std::thread gui(
        [&]
        {
            cMidiEvent event;
            // The popping thread stops only once it holds every event, so it may still be popping
            // after the last block has been pushed.
            while (popped.size() < static_cast<size_t>(kBlocks * kPerBlock))
            {
                if (pad->pop(&event))
                    popped.push_back(event);
                else
                    std::this_thread::yield();
            }
        });
    // The blocks are pushed on this thread while the other thread pops, so the pad's push and pop
    // sides run at the same time.
    for (int b = 0; b < kBlocks; ++b)
        run(recorder, b * 64);
    gui.join();
    ASSERT_EQ(popped.size(), static_cast<size_t>(kBlocks * kPerBlock));
    for (int n = 0; n < kBlocks * kPerBlock; ++n)
    {
        const cMidiEvent& event = popped[static_cast<size_t>(n)];
        ASSERT_EQ(event.fStatus, 0x90 | (n & 0x0F)) << n;
        ASSERT_EQ(event.fData1, (n >> 4) & 0x7F) << n;
        ASSERT_EQ(event.fData2, 1 + ((n >> 11) & 0x3F)) << n;
    }
    // After every event has been popped the pad must hold none.
    EXPECT_EQ(pad->getCount(), 0);
}

} // namespace
