#pragma once
// A graph for the MIDI block tests: a scripted MIDI source "Src" in a root container, blocks made by
// the factory, and one internal block run as the engine runs it (stamp, handles, then the pull).
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "tests/blocks/BlockTestSupport.h"

#include <array>
#include <ostream>
#include <vector>

namespace qrvtest
{

// {time, status, data1, data2}: compared as a whole, printed readably by gtest.
using tEvent = std::array<int, 4>;

inline std::vector<tEvent> eventsOf(int iCount, const cMidiEvent* iEvents)
{
    std::vector<tEvent> events;
    for (int i = 0; i < iCount; ++i)
        events.push_back({iEvents[i].fTime, iEvents[i].fStatus, iEvents[i].fData1, iEvents[i].fData2});
    return events;
}

// Like BlockGraph (test blocks, records made like the engine's), with a store of a chosen size.
class MidiBlocks : public ::testing::Test
{
protected:
    explicit MidiBlocks(int iStoreSize = 4096) : fStore(Model::createStore(iStoreSize)) {}

    Block::cBlockSpec blockSpec(const std::string& iName, const std::string& iType,
                                const std::string& iArgs = "", const std::string& iPrefix = "")
    {
        return Block::cBlockSpec("Root/" + iName, iType, fStore, fHandleA, fHandleB, iPrefix, iArgs, true,
                                 true, fGlobals);
    }
    template <class tBlock> std::shared_ptr<tBlock> add(const std::string& iName)
    {
        auto block = std::make_shared<tBlock>(blockSpec(iName, "test"));
        fRoot->addBlock(iName, block);
        return block;
    }
    void prepare(double iRate = 44100.0) { fRootBlock->prepare(iRate, Block::kInternalBlockFrames); }
    int id(const char* iName) { return fStore->lookupId(iName); }
    float value(const char* iName) { return fStore->getFloat(fStore->lookupId(iName)); }
    void set(const char* iName, float iValue)
    {
        fStore->setFloat(Model::findOrCreateFloatObject(fStore, iName, 0.0f), iValue);
    }

    // A block of the factory added to the root under iName and fed by "Src" when it has "inMidi".
    std::shared_ptr<Block::iBlock> make(const std::string& iType, const std::string& iName,
                                        const std::string& iArgs = "", const std::string& iPrefix = "")
    {
        std::shared_ptr<Block::iBlock> block;
        fFactory->create(block, blockSpec(iName, iType, iArgs, iPrefix));
        fRoot->addBlock(iName, block);
        if (Block::findPortId(*block->getPortManager(), "inMidi") != -1)
            fRoot->connect("Src.outMidi", iName + ".inMidi");
        return block;
    }
    // Scripts an event for the internal block of iStamp.
    void at(int iStamp, int iTime, int iStatus, int iData1, int iData2)
    {
        fSource->add(iStamp, iTime, iStatus, iData1, iData2);
    }
    // Runs the internal block of iStamp and returns iBlock's "outMidi". Without iWakeInput the block runs
    // as the engine's with no MIDI coming in: the source arms no port.
    std::vector<tEvent> run(const std::shared_ptr<Block::iBlock>& iBlock, int iStamp, bool iWakeInput = true)
    {
        int count = 0;
        cMidiEvent* events = nullptr;
        pull(iBlock, iStamp, &count, &events, iWakeInput);
        return eventsOf(count, events);
    }
    void pull(const std::shared_ptr<Block::iBlock>& iBlock, int iStamp, int* oCount, cMidiEvent** oEvents,
              bool iWakeInput = true)
    {
        fStore->setFloat(fTimeStampId, static_cast<float>(iStamp));
        if (iWakeInput)
            fSource->wake(0); // arms every port downstream for this stamp, as the engine's input does
        Block::setGraphAdopted(*fRootBlock, true);
        fStore->dispatchNotifications(fHandleB);
        fStore->dispatchNotifications(fHandleA);
        iBlock->getPortManager()->processMidi(Block::kFirstOutputPortId, iStamp, Block::kInternalBlockFrames,
                                              oCount, oEvents);
    }

    std::shared_ptr<Model::iStore> fStore;
    int fTimeStampId = Model::findOrCreateFloatObject(fStore, "TimeStamp", 0.0f);
    std::shared_ptr<Model::iObserverHandle> fHandleA = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Model::iObserverHandle> fHandleB = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<cFakeQuilloGlobals> fGlobals = std::make_shared<cFakeQuilloGlobals>();
    std::shared_ptr<Block::iBlock> fRootBlock = Block::createContainerBlock(Block::cBlockSpec(
        "Root", "cContainer", fStore, fHandleA, fHandleB, "", "out=32", true, true, fGlobals));
    Block::iConstruct* fRoot = fRootBlock->getConstruct();
    std::shared_ptr<Block::cBlockFactory> fFactory = Block::createBlockFactory();
    std::shared_ptr<cScriptedMidiSource> fSource = add<cScriptedMidiSource>("Src");
};

} // namespace qrvtest
