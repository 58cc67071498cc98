#pragma once
// The audio engine of one instance: the audio script's graph inside the root container, the host's MIDI
// and audio inputs, the transport parameters, and the re-blocking of host buffers into internal blocks.
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/cMidiEvent.h"

#include <memory>
#include <string>

class iAudioEngine
{
public:
    // The output of an internal block reaches the host one internal block after its input: the latency
    // the plug-in reports.
    static constexpr int kLatencyFrames = Block::kInternalBlockFrames;

    virtual ~iAudioEngine() = default;
    // Builds the graph (runs "AudioBoot.lua"); message thread, during the boot.
    virtual void init(const std::shared_ptr<Model::iStore>& iStore,
                      const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
                      const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB) = 0;
    // The engine has no deferred work of its own: always 0.
    virtual int getPendingWorkCount() = 0;
    virtual void updateTransport(float iBpm, bool iIsPlaying, double iPpqPosition,
                                 bool iResync) = 0; // [audio]
    // The host renders offline (true) or in real time: offline, a note waits for its samples. // [any]
    virtual void setNonRealtime(bool iNonRealtime) = 0;
    // Never concurrent with process; clears a failure.
    virtual void prepare(int iNumIn, int iNumOut, double iSampleRate, int iBlockSize) = 0;
    // At most the channel counts of the last prepare; MIDI times within the buffer (an input and an
    // output may be the same memory). A call that fails writes silence, latches the failure and throws;
    // a failed engine writes silence without running anything until the next prepare. // [audio]
    virtual void process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                         cMidiEvent* iMidi) = 0;
    // A failure of the audio road outside process (the instance's own steps) latches the same way.
    virtual void latchFailure() = 0;    // [audio]
    virtual bool hasFailed() const = 0; // [any]
    // What kept "AudioBoot.lua" from running to its end ("AudioBoot.lua: " and the error), empty when it
    // did; set by init.
    virtual std::string getBootError() const { return {}; }
    virtual std::shared_ptr<Block::iBlockFactory> getBlockFactory() = 0;
    // Releases the roots the audio thread has let go of; message thread (the instance's idle).
    virtual void releaseRetiredRoots() = 0;
    // Keeps the pages ahead of the audio script's heap present while it grows, and ticks "PrefaultTick" for
    // the blocks that keep their own present (the voices a raised count adds); message thread (the
    // instance's idle, which runs with or without an editor).
    virtual void prefaultAhead() = 0;
};

// A new engine, owned by the caller.
iAudioEngine* AudioEngine_createInstance();
