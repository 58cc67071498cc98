#include "engine/Quillo/cQuilloAudioEngine.h"

#include "engine/LuaWithModel/LuaState.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/Quillo/ExceptionAlert.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/BlockMidiProcessing/cMidiInBlock.h"
#include "platform/audio/BlockSystem/cAudioInBlock.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/audio/BlockSystem/cMidiEventList.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/BlockSystem/iPortManager.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace
{
struct cFloatParam
{
    const char* fName;
    float fInitial;
    int cQuilloAudioEngine::*fId;
};

// The procedures read their arguments by position; a call with fewer is refused.
void requireArguments(const Diluculum::LuaValueList& iParams, size_t iCount, const std::string& iName)
{
    if (iParams.size() < iCount + 1)
        throw std::runtime_error(iName + ": expected " + std::to_string(iCount) + " arguments, got " +
                                 std::to_string(iParams.empty() ? 0 : iParams.size() - 1));
}

uint8_t byteOf(const Diluculum::LuaValue& iValue)
{
    return static_cast<uint8_t>(static_cast<int>(iValue.asNumber()));
}
} // namespace

iAudioEngine* AudioEngine_createInstance()
{
    QRV_TRACE_SCOPE("AudioEngine_createInstance");
    return new cQuilloAudioEngine();
}

cQuilloAudioEngine::cQuilloAudioEngine() : fFactory(Block::createBlockFactory()) {}

cQuilloAudioEngine::~cQuilloAudioEngine()
{
    fGlobals.reset();
    fAudioLua.reset();
    if (fStore && fInitRootHandle != Model::cLiveObjectRegistry::kNoHandle)
        fStore->getLiveObjects().remove(fInitRootHandle);
    fOutput = Block::cConnection();
    fMonitor = Block::cConnection();
    fMonitorBlock.reset();
    fAudioIn.reset();
    fMidiInNoteOnNoteOff.reset();
    fMidiIn.reset();
    for (cRetiredRoot& retired : fRetired)
        retired.fRoot.reset();
    fRoot.reset();
    fInitRoot.reset();
    fFactory.reset();
    fBlockHandleA.reset();
    fBlockHandleB.reset();
    fStore.reset();
    ::operator delete[](fInputStorage, std::align_val_t(16));
    ::operator delete[](fOutputStorage, std::align_val_t(16));
}

Block::cConnection cQuilloAudioEngine::resolvedConnection(const std::shared_ptr<Block::iBlock>& iBlock,
                                                          const std::string& iPortName,
                                                          bool iThrowWhenMissing)
{
    Block::cConnection connection(iBlock, iPortName, iThrowWhenMissing);
    if (connection.fPortId != -1)
        connection.fProcessor = iBlock->getPortManager()->getPort(connection.fPortId);
    connection.fBusy = false;
    return connection;
}

void cQuilloAudioEngine::countPull(const Block::cConnection& iConnection, int iDelta)
{
    if (iConnection.fPortId != -1 && iConnection.fProcessor)
        static_cast<Block::cPortData*>(iConnection.fProcessor)->countOutsidePull(iDelta);
}

void cQuilloAudioEngine::init(const std::shared_ptr<Model::iStore>& iStore,
                              const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
                              const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB)
{
    QRV_TRACE_SCOPE("cQuilloAudioEngine::init");
    fStore = iStore;
    fStoreCalls = Model::cStoreCalls(fStore.get());
    fBlockHandleA = iBlockHandleA;
    fBlockHandleB = iBlockHandleB;

    static const cFloatParam kParams[] = {
        {"GlobalTime", 0.0f, &cQuilloAudioEngine::fGlobalTimeId},
        {"SampleRate", 44100.0f, &cQuilloAudioEngine::fSampleRateId},
        {"HostTempo", 120.0f, &cQuilloAudioEngine::fHostTempoId},
        {"HostIsPlaying", 0.0f, &cQuilloAudioEngine::fHostIsPlayingId},
        {"HostPosition", 0.0f, &cQuilloAudioEngine::fHostPositionId},
        {"HostResyncPosition", 0.0f, &cQuilloAudioEngine::fHostResyncPositionId},
        {"HostPositionBeat", 0.0f, &cQuilloAudioEngine::fHostPositionBeatId},
        {"HostPositionFrac", 0.0f, &cQuilloAudioEngine::fHostPositionFracId},
        {"ForceResync", 0.0f, &cQuilloAudioEngine::fForceResyncId},
        {"OverrideHostTransport", 0.0f, &cQuilloAudioEngine::fOverrideHostTransportId},
        {"NonRealtime", 0.0f, &cQuilloAudioEngine::fNonRealtimeId},
        {"PrefaultTick", 0.0f, &cQuilloAudioEngine::fPrefaultTickId},
    };
    for (const cFloatParam& param : kParams)
        this->*param.fId = Model::findOrCreateFloatObject(fStore, param.fName, param.fInitial);
    // A fact of the engine, not a setting: the synced players read ahead by it.
    fLatencyFramesId = Model::findOrCreateFloatObject(fStore, "LatencyFrames", float(kLatencyFrames));
    fStore->setFloat(fLatencyFramesId, float(kLatencyFrames));
    fHostIsPlayingSlot = fStoreCalls.findSlot(fHostIsPlayingId);
    fHostPositionSlot = fStoreCalls.findSlotToWrite(fHostPositionId);
    fAudioRootPtrId = Model::findOrCreateStringObject(fStore, "AudioRootPtr", "");
    fAudioRootPtrCountId = Model::findOrCreateFloatObject(fStore, "AudioRootPtrCount", 0.0f);
    fAudioDebugMonitorPortId = Model::findOrCreateStringObject(fStore, "AudioDebugMonitorPort", "");
    fLastOverride = -1.0f;
    fStore->addListener(fBlockHandleA, fAudioDebugMonitorPortId, -1, this);
    fStep.attach(fStore, fBlockHandleA, fBlockHandleB);

    fGlobals = getQuilloGlobals();
    fRoot = Block::createRootContainer(*fFactory, fStore);
    fInitRoot = fRoot;

    if (fGlobals->resourceExists("app", "AudioBoot.lua", true))
    {
        std::string text;
        fGlobals->getTextResource("app", "AudioBoot.lua", true, text);
        fAudioLua =
            createLuaWithModelConnection(fStore, fGlobals, this, nullptr, true, kAudioScriptPoolBytes);
        // The script's boot fills the start of its pool: those pages in one call, not a fault each.
        fAudioLua->prefaultMemoryAhead(kAudioPoolBootMargin);
        fAudioBudget.attach(fAudioLua->getLuaState()->getState());
        try
        {
            fAudioLua->doString(text);
        }
        catch (...)
        {
            // Kept for a host that must not play the graph the script did not finish.
            fBootError = "AudioBoot.lua: " + currentExceptionText();
            // The script's own name before the error, whose position names the chunk only ("line").
            alertCurrentException(
                "cQuilloAudioEngine::init() AudioBoot.txt exception: exception: AudioBoot.lua: ",
                "cQuilloAudioEngine::init() AudioBoot.txt exception:unknown exception");
        }
        Diluculum::LuaValueList result = fAudioLua->doString("return process ~= nil");
        fHasProcess = !result.empty() && result[0].asBoolean();
    }

    fMidiIn = Block::createMidiInBlock(
        Block::cBlockSpec("MidiIn", "cMidiIn", nullptr, nullptr, nullptr, "", "", true, true, nullptr),
        fStep.getDueEvents());
    fFactory->create(fMidiInNoteOnNoteOff,
                     Block::cBlockSpec("MidiInNoteOnNoteOff", "cMidiTool", fStore, fBlockHandleA,
                                       fBlockHandleB, "MidiInNoteOnNoteOff_", "", false, false, nullptr));
    std::shared_ptr<Block::iPortManager> toolPorts = fMidiInNoteOnNoteOff->getPortManager();
    const int toolIn = Block::findPortId(*toolPorts, "inMidi");
    if (toolIn == -1)
        throw Block::cConnectException("Unknown port", "MidiInNoteOnNoteOff.inMidi");
    toolPorts->connect(toolIn, Block::cConnection(fMidiIn, "outMidi", true), false);
    connectInputsTo(fRoot, false);
    fAudioIn = Block::createAudioInBlock(
        Block::cBlockSpec("AudioIn", "cAudioIn", nullptr, nullptr, nullptr, "", "", true, true, nullptr),
        &fInputBlocks, fStep.getInputLevel());
    fStep.setInputBlocks(fMidiIn.get(), fAudioIn.get());

    // Adopting a root connects it on the audio thread: the inputs' lists have room made here.
    Block::reservePortConnections(*fMidiInNoteOnNoteOff, "outMidi", 2);
    Block::reservePortConnections(*fAudioIn, "out", 2);
    fRootReader.init(fStore, fAudioRootPtrId);
    fInitRootHandle = fStore->getLiveObjects().add(&fInitRoot, Block::kAudioRootHolderKind);
    Model::writeHandlesToBlob(fStore, fAudioRootPtrId, {fInitRootHandle});
    fBlockReflectionId = Model::findOrCreateStringObject(fStore, "BlockReflectionCSV", "");

    fOutput = resolvedConnection(fRoot, "outAudio", false);
    countPull(fOutput, 1);
    if (fOutput.fPortId != -1)
    {
        Block::writeBlockReflectionCSV(fRoot, fStore);
        Block::logUnconnectedPorts(*fRoot);
    }
    std::memset(fNoteTable, 0, sizeof fNoteTable);
}

void cQuilloAudioEngine::connectInputsTo(const std::shared_ptr<Block::iBlock>& iRoot, bool iWithAudio)
{
    std::shared_ptr<Block::iPortManager> rootPorts = iRoot->getPortManager();
    const int inMidi = Block::findPortId(*rootPorts, "inMidi");
    if (inMidi != -1)
        rootPorts->connect(inMidi, Block::cConnection(fMidiInNoteOnNoteOff, "outMidi", true), false);
    const int inAudio = iWithAudio ? Block::findPortId(*rootPorts, "inAudio") : -1;
    if (inAudio != -1)
        rootPorts->connect(inAudio, Block::cConnection(fAudioIn, "out", true), false);
}

void cQuilloAudioEngine::disconnectInputsFrom(const std::shared_ptr<Block::iBlock>& iRoot)
{
    std::shared_ptr<Block::iPortManager> rootPorts = iRoot->getPortManager();
    const int inMidi = Block::findPortId(*rootPorts, "inMidi");
    if (inMidi != -1)
        rootPorts->disconnect(inMidi, Block::cConnection(fMidiInNoteOnNoteOff, "outMidi", true), false);
    const int inAudio = Block::findPortId(*rootPorts, "inAudio");
    if (inAudio != -1)
        rootPorts->disconnect(inAudio, Block::cConnection(fAudioIn, "out", true), false);
}

void cQuilloAudioEngine::syncAudioRoot()
{
    // The root it replaces is freed on the message thread: with every retired slot still waiting, the
    // new one waits too.
    cRetiredRoot* retired = nullptr;
    for (cRetiredRoot& slot : fRetired)
        if (!retired && slot.fState.load(std::memory_order_acquire) == 0)
            retired = &slot;
    if (!retired)
        return;
    std::shared_ptr<Block::iBlock> root = fRootReader.take(fRoot.get());
    if (!root)
        return;
    // A root without "outAudio" (an empty one) plays silence: nothing is thrown on this thread.
    Block::cConnection output = resolvedConnection(root, "outAudio", false);
    std::shared_ptr<Block::iBlock> previous = std::move(fRoot);
    // From here on the old root's blocks hear nothing: none is notified while the message thread frees
    // it, and the new one's only once it is the one pulled.
    Block::setGraphAdopted(*previous, false);
    // The input blocks' output ports wake their destinations: the old root must leave them before the
    // message thread may free it, and leaves them first so their lists do not grow here.
    disconnectInputsFrom(previous);
    connectInputsTo(root, true);
    countPull(fOutput, -1);
    fOutput = output;
    countPull(fOutput, 1);
    fRoot = std::move(root);
    retired->fRoot = std::move(previous);
    retired->fState.store(1, std::memory_order_release);
    fStore->setFloat(fAudioRootPtrCountId, fStore->getFloat(fAudioRootPtrCountId) + 1.0f);
    Block::setGraphAdopted(*fRoot, true);
}

void cQuilloAudioEngine::prefaultAhead()
{
    if (fAudioLua)
        fAudioLua->prefaultMemoryAhead(kAudioPoolMargin);
    // Wraps below 2^24, so each tick is a new value and notifies.
    fPrefaultTicks = (fPrefaultTicks + 1) % (1 << 24);
    fStore->setFloat(fPrefaultTickId, float(fPrefaultTicks));
}

void cQuilloAudioEngine::releaseRetiredRoots()
{
    for (cRetiredRoot& retired : fRetired)
    {
        if (retired.fState.load(std::memory_order_acquire) == 1)
        {
            retired.fRoot.reset();
            retired.fState.store(0, std::memory_order_release);
        }
    }
}

void cQuilloAudioEngine::proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
                              Diluculum::LuaValueList&)
{
    QRV_TRACE_SCOPE("cQuilloAudioEngine::proc");
    if (iName == "createBlock")
    {
        requireArguments(iParams, 4, iName);
        const std::string& name = iParams[1].asString();
        const bool addToStateSet = iParams.size() > 5 ? iParams[5].asBoolean() : true;
        const bool registerInSets = iParams.size() > 6 ? iParams[6].asBoolean() : true;
        Block::cBlockSpec blockSpec("Root/" + name, iParams[2].asString(), fStore, fBlockHandleA,
                                    fBlockHandleB, iParams[4].asString(), iParams[3].asString(),
                                    addToStateSet, registerInSets, fGlobals);
        std::shared_ptr<Block::iBlock> block;
        fFactory->create(block, blockSpec);
        if (!block)
            throw std::runtime_error("createBlock: the factory made no block of type " + blockSpec.fTypeName);
        // Added from process() to the root the engine runs, on the audio thread itself: the host may not
        // prepare again for the rest of the session, so the block and its ports are prepared here as
        // prepare would, and it sounds from the first block that pulls it. It hears the handles from now
        // on, as the rest of the root does. The boot's blocks wait for the host's prepare.
        const bool playing = Block::isGraphAdopted(*fRoot);
        if (playing)
            Block::prepareWithPorts(*block, fSampleRate, Block::kInternalBlockFrames);
        fRoot->getConstruct()->addBlock(name, block);
        if (playing)
            Block::setGraphAdopted(*block, true);
    }
    else if (iName == "connect")
    {
        requireArguments(iParams, 2, iName);
        fRoot->getConstruct()->connect(iParams[1].asString(), iParams[2].asString());
        // A boot that wired nothing into the output leaves the engine without one: when process() makes
        // it, it is the one played from then on. The boot's own connects wait for init to resolve it.
        if (fOutput.fPortId == -1 && Block::isGraphAdopted(*fRoot))
        {
            fOutput = resolvedConnection(fRoot, "outAudio", false);
            countPull(fOutput, 1);
        }
    }
    else if (iName == "pushMidiEvent")
    {
        requireArguments(iParams, 5, iName);
        cMidiEvent event;
        event.fTime = static_cast<int32_t>(static_cast<int64_t>(iParams[1].asNumber()));
        event.fStatus = byteOf(iParams[2]);
        event.fData1 = byteOf(iParams[3]);
        event.fData2 = byteOf(iParams[4]);
        event.fSpare = byteOf(iParams[5]);
        appendToQueue(event);
    }
}

void cQuilloAudioEngine::objectChanged(int iId, int)
{
    if (iId != fAudioDebugMonitorPortId)
        return;
    std::string text;
    fStore->getString(iId, text);
    if (text.empty())
    {
        countPull(fMonitor, -1);
        fMonitor = Block::cConnection();
        fMonitorBlock.reset();
        return;
    }
    const size_t dot = text.rfind('.');
    if (text.compare(0, 5, "Root/") != 0 || dot == std::string::npos || dot < 5)
    {
        QRV_TRACE("AudioDebugMonitorPort %s: not Root/ followed by a block path, a full stop and a port name",
                  text.c_str());
        return;
    }
    std::shared_ptr<Block::iBlock> block = fRoot->getConstruct()->getBlock(text.substr(5, dot - 5));
    if (!block)
    {
        QRV_TRACE("AudioDebugMonitorPort %s: no such block; the monitor stays as it was", text.c_str());
        return;
    }
    Block::cConnection monitor = resolvedConnection(block, text.substr(dot + 1), true);
    countPull(fMonitor, -1);
    fMonitor = monitor;
    countPull(fMonitor, 1);
    fMonitorBlock = std::move(block);
}
