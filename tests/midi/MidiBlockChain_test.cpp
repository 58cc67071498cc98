/*
 * Unit tests of the MIDI block types through the block factory and a graph driven like the
 * engine's. They check which type names the factory offers and how the host MIDI input hands over
 * its list of due events. They also check in-block timing through a sustain-and-tool chain, and
 * that a long steady run through sustain, recorder and tool allocates no memory. Graphs are built
 * on the MidiBlocks fixture, which stamps each block, dispatches the observer handles and pulls an
 * output port.
 */
#include "midi/MidiEventUtils.h"
#include "platform/audio/BlockMidiProcessing/MidiBlockTypes.h"
#include "platform/audio/BlockMidiProcessing/cMidiInBlock.h"
#include "tests/midi/MidiBlockTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using namespace qrvtest;

TEST(MidiBlockTypes, TheFactoryMakesTheMidiTypesButNotTheHostInput)
{
    // cMidiIn is not made by the factory. It comes only from createMidiInBlock, which takes the
    // vector of due events.
    auto factory = Block::createBlockFactory();
    const std::vector<std::string> names = factory->getTypeNames();
    for (const char* type : {"cMidiSustain", "cMidiRecorder", "cMidiTool", "cMidiPlayer"})
        EXPECT_NE(std::find(names.begin(), names.end(), type), names.end()) << type;
    EXPECT_EQ(std::find(names.begin(), names.end(), "cMidiIn"), names.end());

    // Exactly these join the block library's own types.
    Block::cBlockFactory bare;
    // These names are captured before registering, so the difference afterwards is exactly what
    // registerMidiBlockTypes added.
    const std::vector<std::string> own = bare.getTypeNames();
    Block::registerMidiBlockTypes(bare);
    std::vector<std::string> added;
    for (const std::string& name : bare.getTypeNames())
        if (std::find(own.begin(), own.end(), name) == own.end())
            added.push_back(name);
    EXPECT_EQ(added, (std::vector<std::string>{"cLuaMidiProcessor", "cMidiChordTransform", "cMidiFilterMap",
                                               "cMidiPlayer", "cMidiRecorder", "cMidiSustain", "cMidiTool",
                                               "cMidiXMod"}));
}

TEST_F(MidiBlocks, MidiInAnswersTheEnginesListUnchanged)
{
    std::vector<cMidiEvent> due;
    // Made without a store or globals, so this block needs none of the graph to answer.
    auto midiIn = Block::createMidiInBlock(
        Block::cBlockSpec("MidiIn", "cMidiIn", nullptr, nullptr, nullptr, "", "", true, true, nullptr), &due);
    EXPECT_EQ(midiIn->getName(), "MidiIn");
    EXPECT_EQ(Block::findPortId(*midiIn->getPortManager(), "outMidi"), Block::kFirstOutputPortId);
    EXPECT_EQ(Block::findPortId(*midiIn->getPortManager(), "inMidi"), -1);
    // count and events start as junk so the call must overwrite both. An empty due list gives 0
    // and nullptr.
    int count = -1;
    cMidiEvent* events = reinterpret_cast<cMidiEvent*>(&count);
    midiIn->processMidi(Block::kFirstOutputPortId, 0, 64, &count, &events);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(events, nullptr);
    due.push_back(makeMidiEvent(17, 0x90, 1, 2));
    midiIn->processMidi(0, 64, 64, &count, &events);
    EXPECT_EQ(eventsOf(count, events), (std::vector<tEvent>{{17, 0x90, 1, 2}}));
    // The events handed out are the due vector's own storage, not a copy.
    EXPECT_EQ(events, due.data());
}

TEST_F(MidiBlocks, HostInputThroughFactoryMadeSustainAndToolKeepsInBlockTimes)
{
    std::vector<cMidiEvent> due;
    auto midiIn = Block::createMidiInBlock(blockSpec("MidiIn", "cMidiIn"), &due);
    fRoot->addBlock("MidiIn", midiIn);
    std::shared_ptr<Block::iBlock> sustain, tool;
    fFactory->create(sustain, blockSpec("Sustain", "cMidiSustain"));
    fFactory->create(tool, blockSpec("Tool", "cMidiTool", "", "Tool_"));
    fRoot->addBlock("Sustain", sustain);
    fRoot->addBlock("Tool", tool);
    fRoot->connect("MidiIn.outMidi", "Sustain.inMidi");
    fRoot->connect("Sustain.outMidi", "Tool.inMidi");
    set("Tool_Transpose", 2.0f);
    prepare(48000.0);

    // Each call loads that block's due events, stamps the block, wakes the input and pulls the
    // tool's output.
    auto block = [&](int iStamp, std::vector<cMidiEvent> iDue)
    {
        due = std::move(iDue);
        fStore->setFloat(fTimeStampId, static_cast<float>(iStamp));
        midiIn->wake(Block::kFirstOutputPortId);
        int count = 0;
        cMidiEvent* events = nullptr;
        tool->getPortManager()->processMidi(Block::kFirstOutputPortId, iStamp, 64, &count, &events);
        return eventsOf(count, events);
    };
    // In block 0 the note-on comes out transposed from 60 to 62. The pedal-down is not passed on,
    // and the note-off at frame 40 is held.
    EXPECT_EQ(block(0, {makeMidiEvent(3, 0x90, 60, 100), makeMidiEvent(10, 0xB0, 64, 127),
                        makeMidiEvent(40, 0x80, 60, 0)}),
              (std::vector<tEvent>{{3, 0x90, 62, 100}}));
    EXPECT_EQ(block(64, {}), std::vector<tEvent>{});
    // The pedal-up at time 57 of the block at 128 releases the held note-off at 57, still an
    // in-block time rather than 185.
    EXPECT_EQ(block(128, {makeMidiEvent(57, 0xB0, 64, 0)}), (std::vector<tEvent>{{57, 0x80, 62, 0}}));
}

// 1,000 internal blocks of 127 events each through sustain, recorder and tool (key feedback on).
class MidiBlocksNoAlloc : public MidiBlocks
{
protected:
    // A larger store than the default 4096.
    MidiBlocksNoAlloc() : MidiBlocks(16384) {}
};

TEST_F(MidiBlocksNoAlloc, SteadyStateAllocatesNothing)
{
    constexpr int kBlocks = 1000;
    constexpr int kEventsPerBlock = 127;
    auto sustain = make("cMidiSustain", "Sustain");
    std::shared_ptr<Block::iBlock> recorder, tool;
    fFactory->create(recorder, blockSpec("Rec", "cMidiRecorder", "", "Rec_"));
    fFactory->create(tool, blockSpec("Tool", "cMidiTool", "hasKeyFeedback", "Tool_"));
    fRoot->addBlock("Rec", recorder);
    fRoot->addBlock("Tool", tool);
    fRoot->connect("Sustain.outMidi", "Rec.inMidi");
    fRoot->connect("Rec.outMidi", "Tool.inMidi");
    set("Rec_Record", 1.0f);
    set("Tool_ChannelMatrix02", 5.0f);
    set("Tool_CCNumberToParam", 1.0f);
    prepare(48000.0);
    // Notes on and off on every channel, the pedal, a mod wheel and an all-notes-off now and then.
    uint32_t seed = 12345;
    // A fixed seed gives the same event stream on every run. The upper bits of the state are taken
    // modulo iRange.
    auto random = [&seed](int iRange)
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(iRange));
    };
    // One block more than is measured, because block 0 is the warm-up.
    for (int b = 0; b < kBlocks + 1; ++b)
        for (int e = 0; e < kEventsPerBlock; ++e)
        {
            const int channel = random(16);
            const int pick = random(20);
            // e / 2 puts two events on each frame, 0 to 63, so 127 events fill a 64-frame block.
            const int time = e / 2;
            // Of the 20 picks, 8 are note-ons, 8 note-offs, 2 pedal changes to 0 or 127, 1 a CC 1
            // change and 1 a CC 123.
            if (pick < 8)
                at(b * 64, time, 0x90 | channel, random(128), 1 + random(127));
            else if (pick < 16)
                at(b * 64, time, 0x80 | channel, random(128), 0);
            else if (pick < 18)
                at(b * 64, time, 0xB0 | channel, 64, random(2) * 127);
            else if (pick < 19)
                at(b * 64, time, 0xB0 | channel, 1, random(128));
            else
                at(b * 64, time, 0xB0 | channel, 123, 0);
        }
    int outCount = 0;
    cMidiEvent* events = nullptr;
    // Block 0 runs outside the scope, so allocations on a first pass do not count.
    pull(tool, 0, &outCount, &events); // warm-up
    int64_t total = 0;
    // Found by name outside the scope: the name table has a lock.
    const int transpose = Model::findOrCreateFloatObject(fStore, "Tool_Transpose", 0.0f);
    {
        NoAllocScope noAlloc;
        for (int b = 1; b <= kBlocks; ++b)
        {
            // Halfway through, a parameter change checks that the change path allocates nothing
            // either.
            if (b == 500)
                fStore->setFloat(transpose, 3.0f); // a parameter change on the way
            pull(tool, b * 64, &outCount, &events);
            total += outCount;
        }
    }
    // At least 50 events must come out per block on average, so the run did carry traffic.
    EXPECT_GT(total, kBlocks * 50);
    // The recorder must have written into the scratch pad during the run.
    EXPECT_GT(fGlobals->getMidiScratchPad()->getCount(), 0);
}

} // namespace
