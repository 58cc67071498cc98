#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"

#include "engine/Quillo/QuilloShutdown.h"
#include "platform/PlugWrap/JUCE/JuceEmbeddedEditor.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"
#include "platform/PlugWrap/JUCE/abcAdapterProcessor.h"
#include "platform/PlugWrap/JUCE/cHostedVstProcessor.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxThreads.h"
#include "platform/common/QueuedLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace
{
class cVstPlugin;
void applyPendingPrepare(cVstPlugin& ioPlugin);

// The host's position, read through its time-info callback.
class cVstPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override; // [audio]
    vst24::AEffect* fEffect = nullptr;
    vst24::tHostCallback fHost = nullptr;
};

// How long chunk memory handed to the host stays after the request, and how often that is checked. A
// reader that never calls again (a thread that ended) leaves its chunk for the longer time, and past
// kMaxChunkReaders threads a new one takes the place of one that is done or past its keep time.
constexpr std::chrono::milliseconds kChunkKeep{2000};
constexpr std::chrono::milliseconds kUnreadChunkKeep{60000};
constexpr size_t kMaxChunkReaders = 16;
constexpr int kChunkCheckMs = 250;

// The chunk handed to one host thread.
struct cHandedChunk
{
    std::thread::id fReader;
    juce::MemoryBlock fData;
    std::chrono::steady_clock::time_point fTime;
    bool fRead = false; // its reader has called again since
};

// One effect: the record the host holds, the processor (the engine's, or the sibling's in wrapper mode) and
// what the adapter keeps for it. Made and deleted on the message thread. The audio road is thin: host events
// go straight into the processor's event list and the host's channel pointers straight to it, under its
// callback lock.
class cVstPlugin : public juce::AudioProcessorListener, private juce::Timer, private juce::AsyncUpdater
{
public:
    cVstPlugin(std::unique_ptr<abcAdapterProcessor> iProcessor, vst24::tHostCallback iHost)
        : fHost(iHost), fProcessor(std::move(iProcessor))
    {
        fEditor.emplace(*fProcessor);
    }
    // Starts the processor's reports to the host and the chunk timer.
    void attach()
    {
        fProcessor->addListener(this);
        startTimer(kChunkCheckMs);
    }
    // The host has closed the effect: nothing reaches it from here on.
    ~cVstPlugin() override
    {
        fClosed.store(true);
        fProcessor->removeListener(this);
        stopTimer();
        cancelPendingUpdate();
        // The editor refers to the processor until it is gone: one still open is closed through it.
        fEditor.reset();
        fProcessor.reset();
    }

    // The processor's reports, passed to the host: automation and edit gestures on the thread that made
    // them (the audio thread for script changes), a latency change on the message thread. // [any]
    void audioProcessorParameterChanged(juce::AudioProcessor*, int iIndex, float iValue) override
    {
        callHost(vst24::eHost_Automate, iIndex, iValue);
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int iIndex) override
    {
        callHost(vst24::eHost_BeginEdit, iIndex, 0.0f);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int iIndex) override
    {
        callHost(vst24::eHost_EndEdit, iIndex, 0.0f);
    }
    void audioProcessorChanged(juce::AudioProcessor* iProcessor, const ChangeDetails& iDetails) override
    {
        if (!iDetails.latencyChanged)
            return;
        // Read here, on the thread that set it; the host hears of it on the message thread.
        fLatency.store(iProcessor->getLatencySamples());
        fLatencyChanged.store(true);
        triggerAsyncUpdate();
    }
    // A rate the host set while resumed, prepared on the message thread.
    void postPendingPrepare() { triggerAsyncUpdate(); }

    // Chunk memory given to the host; the thread that asked may read it until its next call. Each thread
    // has its own: another thread's request must not free the block this one is still copying.
    juce::MemoryBlock& handOutChunk()
    {
        juce::MemoryBlock made;
        fProcessor->getStateInformation(made);
        const std::thread::id reader = std::this_thread::get_id();
        auto held = std::find_if(fChunks.begin(), fChunks.end(),
                                 [reader](const cHandedChunk& iChunk) { return iChunk.fReader == reader; });
        if (held == fChunks.end())
        {
            if (fChunks.size() >= kMaxChunkReaders)
                dropOneChunk();
            fChunks.emplace_back();
            held = std::prev(fChunks.end());
            held->fReader = reader;
        }
        // Moving blocks in the list keeps their memory where the host's pointers point.
        held->fData.swapWith(made);
        held->fTime = std::chrono::steady_clock::now();
        held->fRead = false;
        return held->fData;
    }
    // Every dispatcher call under the lock: the reader calling again is done with its chunk.
    void noteCall()
    {
        const std::thread::id caller = std::this_thread::get_id();
        for (cHandedChunk& chunk : fChunks)
            if (chunk.fReader == caller)
                chunk.fRead = true;
    }
    // Past the bound, one block goes: the oldest whose reader has called again (done with it), else the
    // oldest past its keep time. None while every reader may still be copying: the list grows, and the
    // timer trims it.
    void dropOneChunk()
    {
        const auto older = [](const cHandedChunk& iA, const cHandedChunk& iB) { return iA.fTime < iB.fTime; };
        auto oldest = fChunks.end();
        for (auto chunk = fChunks.begin(); chunk != fChunks.end(); ++chunk)
            if (chunk->fRead && (oldest == fChunks.end() || older(*chunk, *oldest)))
                oldest = chunk;
        if (oldest == fChunks.end())
        {
            oldest = std::min_element(fChunks.begin(), fChunks.end(), older);
            if (std::chrono::steady_clock::now() - oldest->fTime < kChunkKeep)
                return;
        }
        fChunks.erase(oldest);
    }
    size_t chunkBytesHeld() const
    {
        size_t bytes = 0;
        for (const cHandedChunk& chunk : fChunks)
            bytes += chunk.fData.getSize();
        return bytes;
    }

    vst24::AEffect fEffect{};
    const vst24::tHostCallback fHost;
    std::unique_ptr<abcAdapterProcessor> fProcessor;
    // Held by the timers and every dispatcher call except processing, events and close; the audio
    // thread only ever tries it.
    std::recursive_mutex fLock;
    cVstPlayHead fPlayHead;
    // The rate and block size the host set (under fLock). A new rate set while resumed waits in
    // fPendingPrepare for the message thread, which prepares between two blocks (they are silent
    // meanwhile), or for the next resume; the audio thread never prepares. A block size set while resumed
    // waits for the next prepare: the processors take host blocks of any length as they are.
    double fSampleRate = 44100.0;
    int fBlockSize = 1024;
    // The rate the processor was last prepared with: the same rate sent again changes nothing.
    double fPreparedRate = 0.0;
    std::atomic<bool> fPendingPrepare{false};
    std::atomic<bool> fResumed{false};
    std::atomic<bool> fBypass{false};
    int32_t fNumIn = 0;
    int32_t fNumOut = 0;
    // The editor in the host's window, and the rectangle EditGetRect points the host at (under fLock).
    // Made with the processor and deleted before it.
    std::optional<JuceEmbeddedEditor> fEditor;
    vst24::ERect fEditRect{};

private:
    void callHost(int32_t iOpcode, int32_t iIndex, float iOpt)
    {
        if (!fClosed.load())
            fHost(&fEffect, iOpcode, iIndex, 0, nullptr, iOpt);
    }
    // A pending prepare, then a latency change: the new initial delay, and the host told to read it again.
    void handleAsyncUpdate() override
    {
        std::lock_guard<std::recursive_mutex> lock(fLock);
        applyPendingPrepare(*this);
        if (!fLatencyChanged.exchange(false))
            return;
        fEffect.initialDelay = fLatency.load();
        callHost(vst24::eHost_IOChanged, 0, 0.0f);
    }
    // Chunk memory goes 2 s after the request, once its reader has called again.
    void timerCallback() override
    {
        std::lock_guard<std::recursive_mutex> lock(fLock);
        const auto now = std::chrono::steady_clock::now();
        fChunks.erase(std::remove_if(fChunks.begin(), fChunks.end(),
                                     [now](const cHandedChunk& iChunk)
                                     {
                                         const auto age = now - iChunk.fTime;
                                         return (iChunk.fRead && age >= kChunkKeep) ||
                                                age >= kUnreadChunkKeep;
                                     }),
                      fChunks.end());
    }

    std::atomic<bool> fClosed{false};
    std::atomic<int> fLatency{0};
    std::atomic<bool> fLatencyChanged{false};
    // The chunks handed to host threads, one per thread (under fLock).
    std::vector<cHandedChunk> fChunks;
};

cVstPlugin* pluginOf(vst24::AEffect* iEffect)
{
    return iEffect ? static_cast<cVstPlugin*>(iEffect->object) : nullptr;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> cVstPlayHead::getPosition() const
{
    const intptr_t wanted = vst24::eTime_PpqValid | vst24::eTime_TempoValid | vst24::eTime_BarsValid |
                            vst24::eTime_CycleValid | vst24::eTime_TimeSigValid;
    const auto* info = reinterpret_cast<const vst24::VstTimeInfo*>(
        fHost ? fHost(fEffect, vst24::eHost_GetTime, 0, wanted, nullptr, 0.0f) : 0);
    if (info == nullptr)
        return {};
    // A field that is not a finite number counts as one the host did not give: a NaN would stick in the
    // engine's transport, and a sample position out of range has no integer form.
    const auto given = [info](int32_t iFlag, std::initializer_list<double> iValues)
    {
        return (info->flags & iFlag) != 0 && std::all_of(iValues.begin(), iValues.end(),
                                                         [](double iValue) { return std::isfinite(iValue); });
    };
    const bool rateGiven = std::isfinite(info->sampleRate) && info->sampleRate > 0;
    const bool tempoGiven = given(vst24::eTime_TempoValid, {info->tempo});
    PositionInfo position;
    const double samplePos = info->samplePos;
    if (std::isfinite(samplePos) && std::abs(samplePos) < 0x1p62)
    {
        position.setTimeInSamples(static_cast<int64_t>(samplePos));
        if (rateGiven)
            position.setTimeInSeconds(samplePos / info->sampleRate);
    }
    if (tempoGiven)
        position.setBpm(info->tempo);
    if (info->flags & vst24::eTime_TimeSigValid)
        position.setTimeSignature(TimeSignature{info->timeSigNumerator, info->timeSigDenominator});
    if (given(vst24::eTime_PpqValid, {info->ppqPos}))
        position.setPpqPosition(info->ppqPos);
    if (given(vst24::eTime_BarsValid, {info->barStartPos}))
        position.setPpqPositionOfLastBarStart(info->barStartPos);
    const bool cycleGiven = given(vst24::eTime_CycleValid, {info->cycleStartPos, info->cycleEndPos});
    if (cycleGiven)
        position.setLoopPoints(LoopPoints{info->cycleStartPos, info->cycleEndPos});
    position.setIsPlaying((info->flags & vst24::eTime_Playing) != 0);
    position.setIsLooping(cycleGiven && (info->flags & vst24::eTime_CycleActive) != 0);
    return position;
}

// The host renders offline (process level 4) or in real time; asked at resume and when processing starts.
void followProcessLevel(cVstPlugin& ioPlugin)
{
    const intptr_t level =
        ioPlugin.fHost(&ioPlugin.fEffect, vst24::eHost_GetCurrentProcessLevel, 0, 0, nullptr, 0.0f);
    ioPlugin.fProcessor->setNonRealtime(level == vst24::kProcessLevelOffline);
}

// The processor prepared for the host's rate and block size. Under fLock and the callback lock, so no
// block runs meanwhile.
void prepareProcessor(cVstPlugin& ioPlugin)
{
    abcAdapterProcessor& processor = *ioPlugin.fProcessor;
    processor.setRateAndBufferSizeDetails(ioPlugin.fSampleRate, ioPlugin.fBlockSize);
    processor.prepareToPlay(ioPlugin.fSampleRate, ioPlugin.fBlockSize);
    followProcessLevel(ioPlugin);
    ioPlugin.fEffect.initialDelay = processor.getLatencySamples();
    ioPlugin.fPreparedRate = ioPlugin.fSampleRate;
    ioPlugin.fPendingPrepare.store(false);
}

// A rate or block size the host set: while resumed, a rate that differs from the prepared one waits for
// the message thread (re-preparing restarts the engine's time line, dropping the notes it has queued). A
// new block size alone prepares nothing: the engine runs in internal blocks of its own and wrapper mode
// passes longer host blocks in prepared stretches, so no note, event or frame waits for a prepare.
void notePlayConfig(cVstPlugin& ioPlugin)
{
    const bool pending = ioPlugin.fResumed.load() && ioPlugin.fSampleRate != ioPlugin.fPreparedRate;
    ioPlugin.fPendingPrepare.store(pending);
    if (pending)
        ioPlugin.postPendingPrepare();
}

// Mains on: the play configuration, then the processor prepared; waits for a running block to end.
void resume(cVstPlugin& ioPlugin)
{
    abcAdapterProcessor& processor = *ioPlugin.fProcessor;
    const juce::ScopedLock callbackLock(processor.getCallbackLock());
    processor.setPlayConfigDetails(ioPlugin.fNumIn, ioPlugin.fNumOut, ioPlugin.fSampleRate,
                                   ioPlugin.fBlockSize);
    prepareProcessor(ioPlugin);
    ioPlugin.fResumed.store(true);
}

// A rate the host set while resumed, for a host that never suspends: prepared on the message thread under
// fLock, between two blocks, with the block size last set. Hosts may set it from any thread, the audio
// thread included.
void applyPendingPrepare(cVstPlugin& ioPlugin)
{
    if (!ioPlugin.fPendingPrepare.load())
        return;
    abcAdapterProcessor& processor = *ioPlugin.fProcessor;
    const juce::ScopedLock callbackLock(processor.getCallbackLock());
    if (ioPlugin.fPendingPrepare.load() && ioPlugin.fResumed.load())
        prepareProcessor(ioPlugin);
}

// Text answers written into host buffers.
intptr_t copyText(void* oPtr, const std::string& iText, size_t iCapacity)
{
    vst24::copyString(static_cast<char*>(oPtr), iText.c_str(), iCapacity);
    return 1;
}

intptr_t canDo(cVstPlugin& ioPlugin, const char* iText)
{
    if (iText == nullptr)
        return 0;
    if (std::strcmp(iText, kCanDoBootedWithoutContent) == 0)
        return ioPlugin.fProcessor->hasContent() ? -1 : 1;
    if (std::strcmp(iText, kCanDoBootedWithoutKit) == 0)
        return ioPlugin.fProcessor->hasKit() ? -1 : 1;
    if (std::strcmp(iText, kCanDoBootFailed) == 0)
        return ioPlugin.fProcessor->bootError().empty() ? -1 : 1;
    for (const char* yes : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstMidiEvents",
                            "receiveVstTimeInfo", "conformsToWindowRules", "bypass"})
        if (std::strcmp(iText, yes) == 0)
            return 1;
    for (const char* no : {"sendVstEvents", "sendVstMidiEvent", "sendVstMidiEvents", "openCloseAnyThread"})
        if (std::strcmp(iText, no) == 0)
            return -1;
    return 0;
}

intptr_t pinProperties(cVstPlugin& ioPlugin, bool iInput, int32_t iIndex, void* oPtr)
{
    if (oPtr == nullptr || iIndex < 0 || iIndex >= (iInput ? ioPlugin.fNumIn : ioPlugin.fNumOut))
        return 0;
    auto& pin = *static_cast<vst24::VstPinProperties*>(oPtr);
    std::memset(&pin, 0, sizeof pin);
    juce::AudioProcessor& processor = *ioPlugin.fProcessor;
    const std::string name =
        (iInput ? processor.getInputChannelName(iIndex) : processor.getOutputChannelName(iIndex))
            .toStdString();
    vst24::copyString(pin.label, name.c_str(), sizeof pin.label);
    vst24::copyString(pin.shortLabel, name.c_str(), sizeof pin.shortLabel);
    pin.flags = vst24::ePin_IsActive;
    if (iInput ? processor.isInputChannelStereoPair(iIndex) : processor.isOutputChannelStereoPair(iIndex))
        pin.flags |= vst24::ePin_IsStereo;
    return 1;
}

intptr_t dispatchLocked(cVstPlugin& ioPlugin, int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                        float iOpt)
{
    abcAdapterProcessor& processor = *ioPlugin.fProcessor;
    switch (iOpcode)
    {
    case vst24::eEff_Open:
    case vst24::eEff_Close:
    case vst24::eEff_SetProgram:
    case vst24::eEff_GetProgram:
        return 0;
    case vst24::eEff_GetProgramName:
        return copyText(iPtr, "", vst24::kMaxProgramNameLength);
    case vst24::eEff_GetParamLabel:
        return copyText(iPtr, "", vst24::kParamTextRoom);
    case vst24::eEff_GetParamDisplay:
        return copyText(iPtr, processor.getParameterText(iIndex).toStdString(), vst24::kParamTextRoom);
    case vst24::eEff_GetParamName:
        return copyText(iPtr, processor.getParameterName(iIndex).toStdString(), vst24::kParamTextRoom);
    case vst24::eEff_SetSampleRate:
        ioPlugin.fSampleRate = std::isfinite(iOpt) && iOpt > 0 ? iOpt : 44100.0;
        notePlayConfig(ioPlugin);
        return 0;
    case vst24::eEff_SetBlockSize:
        ioPlugin.fBlockSize = iValue > 0 ? static_cast<int>(iValue) : 1024;
        notePlayConfig(ioPlugin);
        return 0;
    case vst24::eEff_MainsChanged:
        if (iValue == 0)
        {
            const juce::ScopedLock callbackLock(processor.getCallbackLock());
            if (ioPlugin.fResumed.exchange(false))
                processor.releaseResources();
            ioPlugin.fPendingPrepare.store(false);
            // Events sent before the suspend belong to a block that will not come.
            processor.clearHostMidi();
        }
        else
            resume(ioPlugin);
        return 0;
    case vst24::eEff_StartProcess:
    {
        const juce::ScopedLock callbackLock(processor.getCallbackLock());
        followProcessLevel(ioPlugin);
        return 0;
    }
    case vst24::eEff_GetChunk:
    {
        if (iPtr == nullptr)
            return 0;
        juce::MemoryBlock& chunk = ioPlugin.handOutChunk();
        *static_cast<void**>(iPtr) = chunk.getData();
        return static_cast<intptr_t>(chunk.getSize());
    }
    case vst24::eEff_SetChunk:
        if (iPtr == nullptr || iValue <= 0 || iValue > INT32_MAX)
            return 0;
        processor.setStateInformation(iPtr, static_cast<int>(iValue));
        return 1;
    case vst24::eEff_CanBeAutomated:
        return iIndex >= 0 && iIndex < processor.getNumParameters() ? 1 : 0;
    case vst24::eEff_GetInputProperties:
        return pinProperties(ioPlugin, true, iIndex, iPtr);
    case vst24::eEff_GetOutputProperties:
        return pinProperties(ioPlugin, false, iIndex, iPtr);
    case vst24::eEff_GetPlugCategory:
        return vst24::kPlugCategorySynth;
    case vst24::eEff_SetSpeakerArrangement:
    {
        const auto* in = reinterpret_cast<const vst24::VstSpeakerArrangementHead*>(iValue);
        const auto* out = static_cast<const vst24::VstSpeakerArrangementHead*>(iPtr);
        const int inCount = in ? in->numChannels : 0;
        const int outCount = out ? out->numChannels : 0;
        return inCount == ioPlugin.fNumIn && outCount == ioPlugin.fNumOut ? 1 : 0;
    }
    case vst24::eEff_SetBypass:
        ioPlugin.fBypass.store(iValue != 0);
        return 1;
    case vst24::eEff_GetEffectName:
        return copyText(iPtr, kVstEffectName, vst24::kMaxNameLength);
    case vst24::eEff_GetVendorString:
        return copyText(iPtr, kVstVendor, vst24::kMaxProductLength);
    case vst24::eEff_GetProductString:
        return copyText(iPtr, kVstEffectName, vst24::kMaxProductLength);
    case vst24::eEff_GetVendorVersion:
        return kVstVersionOfPlug;
    case vst24::eEff_CanDo:
        return canDo(ioPlugin, static_cast<const char*>(iPtr));
    case vst24::eEff_GetTailSize:
        // Held to what a frame count can be: a host's huge rate must not overflow the conversion.
        return static_cast<intptr_t>(std::min(ioPlugin.fSampleRate * processor.getTailLengthSeconds(),
                                              static_cast<double>(INT32_MAX)));
    case vst24::eEff_GetVstVersion:
        return vst24::kVstVersion;
    case vst24::eEff_EditGetRect:
    {
        // Answered with or without a display: a host sizes its window before opening the editor.
        if (iPtr == nullptr)
            return 0;
        int width = 0, height = 0;
        ioPlugin.fEditor->getSize(width, height);
        ioPlugin.fEditRect = {0, 0, static_cast<int16_t>(std::clamp(height, 0, INT16_MAX)),
                              static_cast<int16_t>(std::clamp(width, 0, INT16_MAX))};
        *static_cast<vst24::ERect**>(iPtr) = &ioPlugin.fEditRect;
        return 1;
    }
    default:
        return 0;
    }
}

// Set once a thread has processed a block: hosts call setParameter, getParameter and processEvents on
// their audio thread too, and there those calls must not wait for another thread either.
thread_local bool tProcessesAudio = false;

// A host call that is real-time when it comes on a thread that processes blocks; its log lines and alerts
// then travel to the message thread like a block's.
class cHostCallScope
{
public:
    cHostCallScope()
    {
        if (tProcessesAudio)
        {
            fRealtime.emplace();
            fQueuedLog.emplace();
        }
    }

private:
    std::optional<OmxThreads::RealtimeThreadScope> fRealtime;
    std::optional<cQueuedLogScope> fQueuedLog;
};

// [audio] Host MIDI straight into the processor's list for the next block; events past its room are
// dropped and counted there.
intptr_t processEvents(cVstPlugin& ioPlugin, const vst24::VstEvents* iEvents)
{
    if (iEvents == nullptr)
        return 0;
    // The pointer list runs on past the record's two declared slots.
    const auto* slots = reinterpret_cast<vst24::VstEvent* const*>(reinterpret_cast<const char*>(iEvents) +
                                                                  offsetof(vst24::VstEvents, events));
    const juce::ScopedLock callbackLock(ioPlugin.fProcessor->getCallbackLock());
    for (int32_t i = 0; i < iEvents->numEvents; ++i)
    {
        const vst24::VstEvent* event = slots[i];
        if (event == nullptr || event->type != vst24::eEvent_Midi)
            continue;
        const auto& midi = *reinterpret_cast<const vst24::VstMidiEvent*>(event);
        ioPlugin.fProcessor->addHostMidi(reinterpret_cast<const uint8_t*>(midi.midiData), 3,
                                         midi.deltaFrames);
    }
    return 1;
}

intptr_t dispatcher(vst24::AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                    float iOpt)
{
    cVstPlugin* plugin = pluginOf(iEffect);
    if (plugin == nullptr)
        return 0;
    try
    {
        if (iOpcode == vst24::eEff_ProcessEvents)
        {
            const cHostCallScope scope;
            return processEvents(*plugin, static_cast<const vst24::VstEvents*>(iPtr));
        }
        // The editor's opcodes take the lock themselves, after any hand-over of the message loop.
        if (iOpcode == vst24::eEff_EditOpen)
            return plugin->fEditor->open(reinterpret_cast<uintptr_t>(iPtr)) ? 1 : 0;
        if (iOpcode == vst24::eEff_EditClose)
        {
            plugin->fEditor->close();
            return 1;
        }
        if (iOpcode == vst24::eEff_EditIdle)
        {
            plugin->fEditor->idle();
            return 1;
        }
        if (iOpcode == vst24::eEff_Close)
        {
            {
                // One turn for the editor and the effect: no other host thread's call comes between.
                const cMessageThread::cTurn turn = cMessageThread::get().takeTurn();
                plugin->fEditor->close();
                cMessageThread::get().run([plugin] { delete plugin; });
            }
            cMessageThread::get().effectClosed();
            return 1;
        }
        std::lock_guard<std::recursive_mutex> lock(plugin->fLock);
        plugin->noteCall();
        return dispatchLocked(*plugin, iOpcode, iIndex, iValue, iPtr, iOpt);
    }
    catch (const std::exception& e)
    {
        LogMessage("VST dispatcher %d exception: %s", iOpcode, e.what());
    }
    catch (...)
    {
        LogMessage("VST dispatcher %d unknown exception", iOpcode);
    }
    return 0;
}

void silence(float** oOutputs, int32_t iNumOut, int iStart, int iFrames)
{
    for (int k = 0; k < iNumOut; ++k)
        std::memset(oOutputs[k] + iStart, 0, sizeof(float) * static_cast<size_t>(iFrames));
}

// [audio] The host's block, whole and in place, through the processor: the engine is the one splitter.
void processReplacing(vst24::AEffect* iEffect, float** iInputs, float** oOutputs, int32_t iFrames)
{
    cVstPlugin* plugin = pluginOf(iEffect);
    if (plugin == nullptr)
        return;
    abcAdapterProcessor& processor = *plugin->fProcessor;
    tProcessesAudio = true;
    OmxThreads::RealtimeThreadScope realtime;
    // Lines and alerts of this block travel to the message thread.
    cQueuedLogScope queuedLog;
    const juce::ScopedLock callbackLock(processor.getCallbackLock());
    if (iFrames <= 0)
    {
        // An empty block passes no MIDI: its events do not reach the next one.
        processor.clearHostMidi();
        return;
    }
    try
    {
        // Until the message thread has prepared for the host's new rate, blocks are silent.
        if (!plugin->fResumed.load() || plugin->fPendingPrepare.load())
        {
            processor.clearHostMidi();
            silence(oOutputs, plugin->fNumOut, 0, iFrames);
        }
        else if (plugin->fBypass.load())
            processor.processHostBypassed(iFrames, plugin->fNumIn, iInputs, plugin->fNumOut, oOutputs);
        else
            processor.processHost(iFrames, plugin->fNumIn, iInputs, plugin->fNumOut, oOutputs);
    }
    catch (...)
    {
        processor.clearHostMidi();
        silence(oOutputs, plugin->fNumOut, 0, iFrames);
    }
}

void setParameter(vst24::AEffect* iEffect, int32_t iIndex, float iValue)
{
    if (cVstPlugin* plugin = pluginOf(iEffect))
        try
        {
            const cHostCallScope scope;
            plugin->fProcessor->setParameter(iIndex, iValue);
        }
        catch (...)
        {
        }
}

float getParameter(vst24::AEffect* iEffect, int32_t iIndex)
{
    if (cVstPlugin* plugin = pluginOf(iEffect))
        try
        {
            const cHostCallScope scope;
            return plugin->fProcessor->getParameter(iIndex);
        }
        catch (...)
        {
        }
    return 0.0f;
}

void processAccumulating(vst24::AEffect*, float**, float**, int32_t) {}

// The effect record, the processor's play head and configuration; then the processor's
// reports and the chunk timer start, so nothing reaches the host before the record is complete.
void setUpEffect(cVstPlugin& ioPlugin)
{
    // The counts of this effect's own processor, read per effect: each instance may have its own.
    ioPlugin.fNumIn = ioPlugin.fProcessor->getTotalNumInputChannels();
    ioPlugin.fNumOut = ioPlugin.fProcessor->getTotalNumOutputChannels();
    vst24::AEffect& effect = ioPlugin.fEffect;
    effect.magic = vst24::kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.process = processAccumulating;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numPrograms = 0;
    effect.numParams = ioPlugin.fProcessor->getNumParameters();
    effect.numInputs = ioPlugin.fNumIn;
    effect.numOutputs = ioPlugin.fNumOut;
    effect.flags = vst24::eFlag_CanReplacing | vst24::eFlag_ProgramChunks | vst24::eFlag_IsSynth;
    if (ioPlugin.fProcessor->hasEditor())
        effect.flags |= vst24::eFlag_HasEditor;
    effect.initialDelay = ioPlugin.fProcessor->getLatencySamples();
    effect.ioRatio = 1.0f;
    effect.object = &ioPlugin;
    effect.uniqueID = kVstUniqueId;
    effect.version = kVstVersionOfPlug;
    effect.processReplacing = processReplacing;
    ioPlugin.fPlayHead.fEffect = &effect;
    ioPlugin.fPlayHead.fHost = ioPlugin.fHost;
    ioPlugin.fProcessor->setPlayHead(&ioPlugin.fPlayHead);
    ioPlugin.fProcessor->setPlayConfigDetails(ioPlugin.fNumIn, ioPlugin.fNumOut, ioPlugin.fSampleRate,
                                              ioPlugin.fBlockSize);
    ioPlugin.fProcessor->setHostLock(&ioPlugin.fLock);
    ioPlugin.attach();
}
} // namespace

vst24::AEffect* createVstEffect(vst24::tHostCallback iHost)
{
    vst24::AEffect* effect = nullptr;
    LogExceptions("VSTPluginMain",
                  [&effect, iHost]
                  {
                      if (iHost == nullptr || iHost(nullptr, vst24::eHost_Version, 0, 0, nullptr, 0.0f) == 0)
                          return;
                      cVstPlugin* plugin = makeAdapterInstance<cVstPlugin>(
                          "VSTPluginMain", juce::AudioProcessor::wrapperType_VST, {},
                          [iHost](std::unique_ptr<abcAdapterProcessor> iProcessor)
                          {
                              auto made = std::make_unique<cVstPlugin>(std::move(iProcessor), iHost);
                              setUpEffect(*made);
                              return made.release();
                          });
                      if (plugin != nullptr)
                          effect = &plugin->fEffect;
                  });
    return effect;
}

juce::AudioProcessor* getVstEffectProcessor(vst24::AEffect* iEffect)
{
    cVstPlugin* plugin = pluginOf(iEffect);
    return plugin ? plugin->fProcessor.get() : nullptr;
}

size_t getVstChunkBytesHeld(vst24::AEffect* iEffect)
{
    cVstPlugin* plugin = pluginOf(iEffect);
    if (plugin == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(plugin->fLock);
    return plugin->chunkBytesHeld();
}

namespace
{
// Made when the library loads, before any of JUCE's statics, so it is the last static to go at exit;
// a library being unloaded still has it.
struct cStaticsSentinel
{
    ~cStaticsSentinel() { fGone = true; }
    static inline bool fGone = false;
} sStaticsSentinel;
} // namespace

void shutdownVstMessageThread()
{
    // A leaked instance (a scanner's) may still hold the globals: their worker stops all the same.
    shutdownQuillo(eQuilloShutdown_Unload);
    cMessageThread::get().stop(!cStaticsSentinel::fGone);
    // Only an unload closes the siblings: at exit their own unload code has run before this, and the
    // list of live instances is gone with the other statics.
    if (!cStaticsSentinel::fGone)
        unloadSiblingLibraries();
}

namespace
{
void shutdownVstMessageThreadAtExit()
{
    shutdownQuillo(eQuilloShutdown_Unload);
    // A sibling's own handler has stopped it, or runs later; its statics may be gone: it is left alone.
    cMessageThread::get().stop(true);
}
} // namespace

void armVstExitShutdown()
{
    static const bool sArmed = []
    {
        // Exit handlers run in reverse order of registration, static destructors among them. JUCE makes
        // some statics on first use: the list of objects deleted at shutdown (made by the first effect's
        // timer) and the holder of the current juce::Thread, which its timer thread, started later, uses
        // as it ends. Made before the handler is registered, they outlive it.
        juce::Thread::getCurrentThread();
        return std::atexit(shutdownVstMessageThreadAtExit) == 0;
    }();
    (void)sArmed;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
