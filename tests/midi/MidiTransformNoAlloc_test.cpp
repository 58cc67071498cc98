/*
 * Drives three MIDI transform blocks through many blocks of scripted events and checks the steady
 * state under NoAllocScope. The fixture scripts each block's events at time b * 64 and pulls block
 * b at that same time. Block 0 is pulled before the scope opens and serves as a warm-up; every
 * later pull runs inside the scope and adds the number of events returned. The event totals show
 * each block did real work while it was measured.
 */
#include "platform/audio/BlockMidiProcessing/cMidiFilterMapBlock.h"
#include "tests/midi/EdrumTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

// 1,000 internal blocks of 127 events each through one block, the steady state inside the scope.
class MidiTransformNoAlloc : public MidiBlocks
{
protected:
    static constexpr int kBlocks = 1000;
    static constexpr int kEvents = 127;

    // Scripts kBlocks + 1 blocks (the first is the warm-up) from a maker of event i of block b.
    template <class tMaker> void script(tMaker iMaker)
    {
        for (int b = 0; b <= kBlocks; ++b)
            for (int i = 0; i < kEvents; ++i)
            {
                // The maker's four values go to at() unchanged, with the block's start time b *
                // 64.
                const tEvent e = iMaker(b, i);
                at(b * 64, e[0], e[1], e[2], e[3]);
            }
    }
    // The total of events the block gave in the measured blocks; iBefore (block) runs before each.
    int64_t runAll(const std::shared_ptr<Block::iBlock>& iBlock)
    {
        return runAll(iBlock, [](int) {});
    }
    template <class tBefore> int64_t runAll(const std::shared_ptr<Block::iBlock>& iBlock, tBefore iBefore)
    {
        int count = 0;
        cMidiEvent* events = nullptr;
        // Block 0 is pulled outside the scope, so first-use work is not measured.
        pull(iBlock, 0, &count, &events);
        int64_t total = 0;
        NoAllocScope noAlloc;
        for (int b = 1; b <= kBlocks; ++b)
        {
            // iBefore runs inside the scope as well, so anything it does is measured with the
            // block.
            iBefore(b);
            pull(iBlock, b * 64, &count, &events);
            total += count;
        }
        return total;
    }
};

TEST_F(MidiTransformNoAlloc, FilterMapWithNotesAndPedal)
{
    auto map = make("cMidiFilterMap", "Map", edrumTable(), "FM_");
    set("FM_MAP_Internal_SampleRate", 44100.0f);
    set("FM_MAP_CCHihat_ChickSensitivity", 0.5f);
    set("FM_MAP_CCHihat_SplashSensitivity", 0.5f);
    set("FM_MAP_CCHihat_PedalControllerNumber", 4.0f);
    // Notes 30 to 49 get key-map entries of note minus 20; for example, note 30 maps to 10.
    for (int note = 30; note < 50; ++note)
        set(("FM_MAP_KeyMap_0" + std::to_string(note)).c_str(), static_cast<float>(note - 20));
    script(
        [](int b, int i) -> tEvent
        {
            // Two events in three are notes on 30 to 53 with rising velocity, and every third is
            // controller 4, the pedal controller set above.
            return i % 3 ? tEvent{i / 2, 0x90, 30 + (b + i) % 24, 1 + i}
                         : tEvent{i / 2, 0xB0, 4, (b * 7 + i) % 128};
        });
    // Equal totals mean one event came out for each event in, in every measured block.
    EXPECT_EQ(runAll(map), int64_t{kBlocks} * kEvents);
}

TEST_F(MidiTransformNoAlloc, XModWithNotesControllersAndBends)
{
    auto xmod = make("cMidiXMod", "XMod");
    set("XModMidiCCNumberEnable", 1.0f);
    set("XModMidiCCNumber", 11.0f);
    set("XModMidiAftertouchEnable", 1.0f);
    set("VolumeByMidiCCNumberEnable", 1.0f);
    script(
        [](int b, int i) -> tEvent
        {
            // 11 is the controller chosen by XModMidiCCNumber; the others vary the controller
            // path.
            static constexpr int kControllers[6] = {1, 33, 11, 43, 64, 7};
            // Cycles through note on, note off, controller, pitch bend and channel pressure.
            switch (i % 5)
            {
            case 0:
                return {i / 2, 0x90, (b + i) % 128, 1 + i};
            case 1:
                return {i / 2, 0x80, (b + i + 3) % 128, 0};
            case 2:
                return {i / 2, 0xB0, kControllers[(b + i) % 6], (b * 5 + i) % 128};
            case 3:
                return {i / 2, 0xE0, i, b % 128};
            default:
                return {i / 2, 0xD0, i, 0};
            }
        });
    EXPECT_EQ(runAll(xmod), int64_t{kBlocks} * kEvents);
}

TEST_F(MidiTransformNoAlloc, ChordTransformInArpeggioAndChordModes)
{
    auto chord = make("cMidiChordTransform", "Chord", "", "C_");
    // Src's output also goes to the chord input, so the scripted notes shape the chord.
    fRoot->connect("Src.outMidi", "Chord.inMidiChord");
    set("C_Mode_1", 6.0f);
    set("C_Mode_2", 0.0f);
    set("C_NumOctaves_2", 3.0f);
    // prepare() runs after the extra connection so the block is set up with it in place.
    prepare();
    // Chord notes come and go on both channels; channel 1 plays the chord, channel 2 the arpeggio.
    script(
        [](int b, int i) -> tEvent
        {
            const int note = 36 + (b * 5 + i * 7) % 60;
            switch (i % 4)
            {
            case 0:
                return {i / 2, 0x90 | (i & 1), note, 1 + i};
            case 1:
                // Uses the same note that case 0 produced for index i - 1.
                return {i / 2, 0x80 | (i & 1), 36 + (b * 5 + (i - 1) * 7) % 60, 0};
            case 2:
                return {i / 2, 0xB0 | (i & 1), 64, (b & 1) * 127};
            default:
                return {i / 2, 0x91, note, 90};
            }
        });
    const int globalTime = id("GlobalTime");
    // GlobalTime advances 0.01 per block. Since the transform changes how many events come out,
    // only a lower bound of 20 per block is checked.
    EXPECT_GT(runAll(chord, [&](int b) { fStore->setFloat(globalTime, 0.01f * static_cast<float>(b)); }),
              int64_t{kBlocks} * 20);
}

} // namespace
