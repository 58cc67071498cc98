#pragma once
// The audio engine: owns the root container "Root" that "AudioBoot.lua" fills through the procedures
// createBlock, connect and pushMidiEvent, the host MIDI input (through the note tool
// "MidiInNoteOnNoteOff") and the audio input; queues MIDI with absolute frame times and pulls the root
// once per internal block of 64 frames, so output lags input by exactly 64 frames.
//
// Root hand-over (RootHandOver.h): "AudioRootPtr" holds a handle of the store's live-object registry
// naming the holder (a std::shared_ptr<Block::iBlock>) of a root, registered with
// Block::kAudioRootHolderKind. It is adopted on the audio thread; forged, stale or wrong-kind handles
// adopt nothing. A replaced root is parked and released on the message thread by releaseRetiredRoots.
#include "engine/LuaWithModel/LuaBudget.h"
#include "engine/LuaWithModel/iHardCodedLuaListener.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/Quillo/iAudioEngine.h"
#include "platform/audio/BlockSystem/cConnection.h"
#include "platform/audio/BlockSystem/cInternalBlockStep.h"
#include "platform/audio/BlockSystem/iBlock.h"
#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/common/Model/cLiveObjectRegistry.h"
#include "platform/common/Model/cStoreCalls.h"
#include "platform/common/Model/iObserver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class iQuilloGlobals;

// The engine's MIDI queue: events beyond it are dropped (traced).
constexpr int kMidiQueueCapacity = Block::kDefaultMidiQueueCapacity;
// The audio script's memory: a script that needs more fails with "not enough memory".
constexpr size_t kAudioScriptPoolBytes = size_t(16) << 20;
// How far past what the audio script's heap has reached its pages are kept present: the default content's
// script reaches a few hundred KiB of its pool, and the instance's idle takes another margin long before
// a script fills one between two idles.
constexpr size_t kAudioPoolMargin = size_t(1) << 20;
// The part made present before the audio script boots: about what the default content's boot fills.
constexpr size_t kAudioPoolBootMargin = size_t(256) << 10;
// What the audio script may run per internal block (process, or the model hooks of a host buffer):
// instructions, and the thread's CPU time as a backstop for costly native work. An overrun fails the
// engine, as any failure of the audio road does.
constexpr int64_t kAudioScriptBlockInstructions = 200000;
constexpr int64_t kAudioScriptBlockCpuNanoseconds = 20000000;

class cQuilloAudioEngine : public iAudioEngine, public iHardCodedLuaListener, public Model::iObserver
{
public:
    cQuilloAudioEngine();
    ~cQuilloAudioEngine() override;

    void init(const std::shared_ptr<Model::iStore>& iStore,
              const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
              const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB) override;
    int getPendingWorkCount() override { return 0; }
    void updateTransport(float iBpm, bool iIsPlaying, double iPpqPosition, bool iResync) override; // [audio]
    void setNonRealtime(bool iNonRealtime) override;                                               // [any]
    void prepare(int iNumIn, int iNumOut, double iSampleRate, int iBlockSize) override;
    void process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                 cMidiEvent* iMidi) override; // [audio]
    void latchFailure() override { fFailed.store(true, std::memory_order_relaxed); }
    bool hasFailed() const override { return fFailed.load(std::memory_order_relaxed); }
    std::shared_ptr<Block::iBlockFactory> getBlockFactory() override { return fFactory; }
    void releaseRetiredRoots() override;
    void prefaultAhead() override;

    // Adopts the root "AudioRootPtr" names when it differs from the current one. // [audio]
    virtual void syncAudioRoot();

    // The audio script's procedures. // [any]
    void proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
              Diluculum::LuaValueList& oResults) override;
    // "AudioDebugMonitorPort" changed (block handle A). // [audio]
    void objectChanged(int iId, int iUserId) override;

    // For tests and tools.
    const std::shared_ptr<Block::iBlock>& getRoot() const { return fRoot; }
    uint32_t getFrameStamp() const { return fStep.getFrameStamp(); }
    int getQueuedMidiCount() const { return fStep.getQueuedMidiCount(); }
    bool hasAudioScript() const { return fAudioLua != nullptr; }
    bool hasProcessFunction() const { return fHasProcess; }
    std::string getBootError() const override { return fBootError; }
    // Starts the frame stamp and the frame counters elsewhere (tests of their wrap).
    void setCountersForTest(uint32_t iFrameStamp, uint32_t iHostFrame);

private:
    // The host buffer through transport, MIDI queue and re-blocking. // [audio]
    void processHostBuffer(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                           cMidiEvent* iMidi);
    void queueHostMidi(int iCount, const cMidiEvent* iEvents); // [audio]
    // Writes "HostPosition" and keeps it unrounded; reads it back so. // [audio]
    void setHostPosition(double iTicks);
    double hostPosition();
    void appendToQueue(const cMidiEvent& iEvent); // [any]
    // Runs an internal block, its output pulled into oOutputs (iNumOut channels of 64 frames); iSparse:
    // sparse, its silent outputs marked in fSilentChannels and left unwritten. Its input activity is read
    // from every input block: the block's frames may come from earlier buffers that passed more inputs
    // than the current one. Inline in its one caller, processHostBuffer, which runs it every block. //
    // [audio]
    [[gnu::always_inline]] inline void processInternalBlock(int iNumOut, float** oOutputs, bool iSparse);
    // Checks the host's buffers, kept for a host that passes the same buffers again. fSeparateOutputs:
    // no output shares a frame with another, with a spare output (those of the host's iNumHostOut beyond
    // iNumOut) or with an input other than itself (an in-place host), and there are few enough to mark.
    // Returns how many of the blocks run from frame iFirst on are pulled straight into the host's
    // buffers, their outputs in fDirectOutputs (iNumOut a block): those that land whole in them, when
    // the outputs are separate, share no frame with an input and are at least as aligned as the output
    // blocks; else none. // [audio]
    int checkOutputs(int iNumFrames, int iNumIn, float* const* iIn, int iNumOut, int iNumHostOut,
                     float* const* iOut, int iFirst);
    // Zeros in the host's frames of each output of iOutputs (bit c: output c) from where its run of
    // silence started (fSilentStart) to iEnd. // [audio]
    void closeSilentRuns(uint64_t iOutputs, int iEnd, float** oOut);
    // The engine's pull of the connection's port starts (iDelta 1) or ends (-1): it counts as one of the
    // port's destinations (Block::cPortData::countOutsidePull). // [audio]
    static void countPull(const Block::cConnection& iConnection, int iDelta);
    // A fresh block's budget for the audio script. // [audio]
    void startAudioBudget();
    // The connection to the port itself, so the pull needs no lookup.
    static Block::cConnection resolvedConnection(const std::shared_ptr<Block::iBlock>& iBlock,
                                                 const std::string& iPortName, bool iThrowWhenMissing);
    void connectInputsTo(const std::shared_ptr<Block::iBlock>& iRoot, bool iWithAudio);
    void disconnectInputsFrom(const std::shared_ptr<Block::iBlock>& iRoot); // [audio]
    void allocateBlocks(int iNumChannels, float*& ioStorage, int& ioStorageChannels,
                        std::vector<float*>& oBlocks);

    std::shared_ptr<Model::iStore> fStore;
    // fStore's calls of every host buffer and block.
    Model::cStoreCalls fStoreCalls;
    std::shared_ptr<Model::iObserverHandle> fBlockHandleA;
    std::shared_ptr<Model::iObserverHandle> fBlockHandleB;
    std::shared_ptr<Block::cBlockFactory> fFactory;
    std::shared_ptr<iQuilloGlobals> fGlobals;
    // Declared before the script, which charges it until it is closed.
    cLuaBudget fAudioBudget;
    std::shared_ptr<iLuaWithModel> fAudioLua;
    bool fHasProcess = false;
    std::string fBootError;
    // A budget was started in the host buffer being processed.
    bool fAudioBudgetStarted = false;

    std::shared_ptr<Block::iBlock> fRoot;
    Block::cAudioRootReader fRootReader;
    // The holder of the root made at init, registered as the first hand-over entry.
    std::shared_ptr<Block::iBlock> fInitRoot;
    Model::cLiveObjectRegistry::tHandle fInitRootHandle = Model::cLiveObjectRegistry::kNoHandle;
    std::shared_ptr<Block::iBlock> fMidiIn;
    std::shared_ptr<Block::iBlock> fMidiInNoteOnNoteOff;
    std::shared_ptr<Block::iBlock> fAudioIn;
    Block::cConnection fOutput;
    Block::cConnection fMonitor;
    std::shared_ptr<Block::iBlock> fMonitorBlock; // keeps the monitored port alive

    // Roots replaced on the audio thread, released on the message thread.
    static constexpr int kRetiredSlots = 16;
    struct cRetiredRoot
    {
        std::atomic<int> fState{0}; // 0 free, 1 filled
        std::shared_ptr<Block::iBlock> fRoot;
    };
    std::array<cRetiredRoot, kRetiredSlots> fRetired;

    // Set by a failure on the audio road, cleared by prepare: the engine is silent meanwhile.
    std::atomic<bool> fFailed{false};
    float fSampleRate = 0.0f;
    float* fInputStorage = nullptr;
    int fInputStorageChannels = 0;
    float* fOutputStorage = nullptr;
    int fOutputStorageChannels = 0;
    std::vector<float*> fInputBlocks;
    std::vector<float*> fOutputBlocks;
    // The current internal block is silent: the host gets zeros, not a copy of its (zeroed) output blocks.
    bool fOutputSilent = true;
    // Of a sounding block pulled sparse: its outputs marked silent (bit c: output c), left unwritten.
    uint64_t fSilentChannels = 0;
    // Per output, where its run of silent frames in the host's buffer started.
    std::vector<int> fSilentStart;
    bool fSeparateOutputs = false;
    // What checkOutputs last checked: the host's pointers (outputs, then inputs), counts, their
    // separation, and for the first frame fCheckedFirst its answer: the outputs of fDirectBlocks blocks
    // (up to kDirectBlocks).
    std::vector<float*> fCheckedBuffers;
    int fCheckedFrames = -1;
    int fCheckedIn = 0;
    int fCheckedOut = 0;
    bool fCheckedSeparate = false;
    bool fCheckedDisjoint = false;
    int fCheckedFirst = -1;
    int fDirectBlocks = 0;
    std::vector<float*> fDirectOutputs;
    int fBlockFill = 0;

    // The MIDI queue (absolute times), the due events, the input level and the frame stamp.
    Block::cInternalBlockStep fStep{kMidiQueueCapacity};
    // Runs modulo 2^32, as the step's time line.
    uint32_t fHostFrame = 0;
    uint8_t fNoteTable[16][128] = {};

    int32_t fOwnPositionWhole = 0;
    double fOwnPositionFrac = 0.0;
    // The host position as the engine last wrote it, unrounded: a buffer starts from it while
    // "HostPosition" still holds its float, so positions far into a song keep their frames.
    double fHostPositionTicks = 0.0;
    float fHostPositionWritten = 0.0f;
    float fLastOverride = -1.0f;

    int fGlobalTimeId = -1;
    int fSampleRateId = -1;
    int fHostTempoId = -1;
    int fHostIsPlayingId = -1;
    // Its slot, read every block (null when the store is not our own).
    const Model::cObjectSlot* fHostIsPlayingSlot = nullptr;
    int fHostPositionId = -1;
    // Its slot, written every block (null when the store is not our own).
    Model::cObjectSlot* fHostPositionSlot = nullptr;
    int fHostResyncPositionId = -1;
    int fLatencyFramesId = -1;
    int fHostPositionBeatId = -1;
    int fHostPositionFracId = -1;
    int fForceResyncId = -1;
    int fOverrideHostTransportId = -1;
    int fNonRealtimeId = -1;
    // "PrefaultTick": set by each prefaultAhead, for the blocks that keep pages of their own present.
    int fPrefaultTickId = -1;
    int fPrefaultTicks = 0;
    int fAudioRootPtrId = -1;
    int fAudioRootPtrCountId = -1;
    int fAudioDebugMonitorPortId = -1;
    int fBlockReflectionId = -1;
};
