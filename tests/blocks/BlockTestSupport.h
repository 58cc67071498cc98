#pragma once
// Test blocks and a small engine stand-in for the block graph tests: a store with the two deferred
// block-observer handles, records made like the engine's, and one internal block run as the engine
// runs it (stamp, handles B then A, pull of the root's "outAudio").
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/lua/FakeQuilloGlobals.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qrvtest
{

// Output "out" (1000) with a settable level and a constant sample value per channel (value + channel
// times the step); a square wave flips the sign every frame.
class cConstantSource : public Block::abcBlock
{
public:
    explicit cConstantSource(const Block::cBlockSpec& iSpec, int iNumChannels = 2) : abcBlock(iSpec)
    {
        registerPort(fOut, "out", Block::kFirstOutputPortId, iNumChannels);
    }
    void prepare(double, int) override {}
    void wake(int) override { fOut.fProcessor->wake(fOut.fPortId); }
    void process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel) override
    {
        if (fThrow)
            throw std::runtime_error("source failed");
        ++fPulls;
        fLastStamp = iStamp;
        fLastChannels = iNumChannels;
        if (fLevel != 0.0f)
        {
            for (int c = 0; c < iNumChannels; ++c)
                for (int i = 0; i < iNumFrames; ++i)
                    ioBuffers[c][i] =
                        (fValue + static_cast<float>(c) * fChannelStep) * (fSquare && i % 2 ? -1.0f : 1.0f);
        }
        *oLevel = fLevel;
    }
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        *oCount = 0;
        *oEvents = nullptr;
    }

    float fLevel = 1.0f;
    float fValue = 1.0f;
    float fChannelStep = 1.0f;
    bool fSquare = false;
    bool fThrow = false;
    int fPulls = 0;
    int fLastStamp = -1;
    int fLastChannels = 0;
    Block::cConnection fOut;
};

// Output "out": a ramp that goes on from block to block (sample n of the source's life is n + 1).
class cCountingSource : public Block::abcBlock
{
public:
    explicit cCountingSource(const Block::cBlockSpec& iSpec) : abcBlock(iSpec)
    {
        registerPort(fOut, "out", Block::kFirstOutputPortId, 2);
    }
    void prepare(double, int) override {}
    void wake(int) override { fOut.fProcessor->wake(fOut.fPortId); }
    void process(int, int, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel) override
    {
        for (int i = 0; i < iNumFrames; ++i)
        {
            ++fCount;
            for (int c = 0; c < iNumChannels; ++c)
                ioBuffers[c][i] = static_cast<float>(fCount);
        }
        *oLevel = 1.0f;
    }
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        *oCount = 0;
        *oEvents = nullptr;
    }

    int fCount = 0;
    Block::cConnection fOut;
};

// Output "outMidi": the events scripted for each stamp; counts its MIDI pulls.
class cScriptedMidiSource : public Block::abcBlock
{
public:
    explicit cScriptedMidiSource(const Block::cBlockSpec& iSpec) : abcBlock(iSpec)
    {
        registerPort(fOut, "outMidi", Block::kFirstOutputPortId, 0);
    }
    void prepare(double, int) override {}
    void wake(int) override { fOut.fProcessor->wake(fOut.fPortId); }
    void process(int, int, int, int, float**, float* oLevel) override { *oLevel = 0.0f; }
    void processMidi(int, int iStamp, int, int* oCount, cMidiEvent** oEvents) override
    {
        ++fPulls;
        auto events = fScript.find(iStamp);
        *oCount = events == fScript.end() ? 0 : static_cast<int>(events->second.size());
        *oEvents = *oCount ? events->second.data() : nullptr;
    }
    void add(int iStamp, int iTime, int iStatus, int iData1, int iData2)
    {
        cMidiEvent event;
        event.fTime = iTime;
        event.fStatus = static_cast<uint8_t>(iStatus);
        event.fData1 = static_cast<uint8_t>(iData1);
        event.fData2 = static_cast<uint8_t>(iData2);
        fScript[iStamp].push_back(event);
    }

    std::map<int, std::vector<cMidiEvent>> fScript;
    int fPulls = 0;
    Block::cConnection fOut;
};

// Channel buffers of 64 frames for pulls made by a test.
struct cTestBuffers
{
    explicit cTestBuffers(int iNumChannels = 2, float iFill = -99.0f)
        : fData(static_cast<size_t>(iNumChannels), std::vector<float>(Block::kInternalBlockFrames, iFill))
    {
        for (auto& channel : fData)
            fPointers.push_back(channel.data());
    }
    float** get() { return fPointers.data(); }
    float at(int iChannel, int iFrame) const
    {
        return fData[static_cast<size_t>(iChannel)][static_cast<size_t>(iFrame)];
    }

    std::vector<std::vector<float>> fData;
    std::vector<float*> fPointers;
};

class BlockGraph : public ::testing::Test
{
protected:
    Block::cBlockSpec blockSpec(const std::string& iName, const std::string& iType,
                                const std::string& iArgs = "", const std::string& iPrefix = "")
    {
        return Block::cBlockSpec("Root/" + iName, iType, fStore, fHandleA, fHandleB, iPrefix, iArgs, true,
                                 true, fGlobals);
    }
    template <class tBlock, class... tArgs>
    std::shared_ptr<tBlock> add(const std::string& iName, tArgs&&... iArgs)
    {
        auto block = std::make_shared<tBlock>(blockSpec(iName, "test"), std::forward<tArgs>(iArgs)...);
        fRoot->addBlock(iName, block);
        return block;
    }
    void prepare(double iRate = 44100.0) { fRootBlock->prepare(iRate, Block::kInternalBlockFrames); }
    // One internal block as the engine runs it; returns the level of "outAudio". With oSilent the pull is
    // sparse, its marks written there.
    float runBlock(int iNumChannels = 2, uint64_t* oSilent = nullptr)
    {
        fStore->setFloat(fTimeStampId, static_cast<float>(fStamp));
        Block::setGraphAdopted(*fRootBlock, true);
        fStore->dispatchNotifications(fHandleB);
        fStore->dispatchNotifications(fHandleA);
        if (!fOutput.isConnected())
        {
            fOutput = Block::cConnection(fRootBlock, "outAudio", true);
            // The engine's pull is one of the port's destinations.
            fRootBlock->getPortManager()->getPort(fOutput.fPortId)->countOutsidePull(1);
        }
        if (static_cast<int>(fOutputBuffers.fPointers.size()) != iNumChannels)
            fOutputBuffers = cTestBuffers(iNumChannels);
        float level = 0.0f;
        if (oSilent)
            fOutput.pullSparse(fStamp, Block::kInternalBlockFrames, iNumChannels, fOutputBuffers.get(),
                               &level, oSilent);
        else
            fOutput.pull(fStamp, Block::kInternalBlockFrames, iNumChannels, fOutputBuffers.get(), &level);
        fStamp = (fStamp + Block::kInternalBlockFrames) & (Block::kFrameStampModulo - 1);
        return level;
    }
    // A block made through the factory and added to the root.
    std::shared_ptr<Block::iBlock> make(const std::string& iName, const std::string& iType,
                                        const std::string& iArgs = "", const std::string& iPrefix = "")
    {
        std::shared_ptr<Block::iBlock> block;
        fFactory.create(block, blockSpec(iName, iType, iArgs, iPrefix));
        fRoot->addBlock(iName, block);
        return block;
    }
    int id(const char* iName) { return fStore->lookupId(iName); }
    float value(const char* iName) { return fStore->getFloat(fStore->lookupId(iName)); }
    void set(const char* iName, float iValue)
    {
        fStore->setFloat(Model::findOrCreateFloatObject(fStore, iName, 0.0f), iValue);
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(4096);
    int fTimeStampId = Model::findOrCreateFloatObject(fStore, "TimeStamp", 0.0f);
    std::shared_ptr<Model::iObserverHandle> fHandleA = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Model::iObserverHandle> fHandleB = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<cFakeQuilloGlobals> fGlobals = std::make_shared<cFakeQuilloGlobals>();
    std::shared_ptr<Block::iBlock> fRootBlock = Block::createContainerBlock(Block::cBlockSpec(
        "Root", "cContainer", fStore, fHandleA, fHandleB, "", "out=32", true, true, fGlobals));
    Block::iConstruct* fRoot = fRootBlock->getConstruct();
    Block::cBlockFactory fFactory;
    Block::cConnection fOutput;
    cTestBuffers fOutputBuffers;
    int fStamp = 0;
};

} // namespace qrvtest
