#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iAESampleManager.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/common/LogUtils.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace
{
// A stored short message: sample position, size and three bytes.
constexpr int kMidiBytesPerEvent = 9;

// JUCE's message loop on a thread of our own, as a plug-in inside a Linux host runs it: started by the
// first effect, stopped and joined when the library unloads.
class cMessageThread
{
public:
    static cMessageThread& get()
    {
        // Never destroyed: the library's unload stops the thread, whatever the order of static teardown.
        static cMessageThread* sThread = new cMessageThread();
        return *sThread;
    }
    // Starts the thread for a new effect.
    void start()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        ++fEffects;
        if (fThread.joinable())
            return;
        std::promise<void> ready;
        auto started = ready.get_future();
        fStopPosted = false;
        fThread = std::thread(
            [this, &ready]
            {
                juce::initialiseJuce_GUI();
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                ready.set_value();
                juce::MessageManager::getInstance()->runDispatchLoop();
                // The stopping thread still writes to the message manager after posting the quit.
                fStopPosted.wait(false);
                // At unload or exit JUCE's statics may be gone already; the last close tears down fully.
                if (fFullShutdown)
                    juce::shutdownJuce_GUI();
            });
        started.wait();
    }
    // The last effect closed: the thread and JUCE's message manager go.
    void effectClosed()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (--fEffects > 0)
            return;
        releaseQuilloGlobals();
        stopLocked(true);
    }
    // Unload or exit, leaked effects or not. At exit JUCE's statics may be gone already, so only the
    // loop stops; at unload they are still there and JUCE shuts down fully (its timer thread included).
    void stop(bool iStaticsAlive)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        stopLocked(iStaticsAlive);
    }
    // Runs the function on the message thread and waits for it.
    template <class tFunction> void run(tFunction&& iFunction)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            iFunction();
            return;
        }
        juce::MessageManager::getInstance()->callFunctionOnMessageThread(
            [](void* iUser) -> void*
            {
                (*static_cast<tFunction*>(iUser))();
                return nullptr;
            },
            &iFunction);
    }

private:
    void stopLocked(bool iFullShutdown)
    {
        if (!fThread.joinable())
            return;
        fFullShutdown = iFullShutdown;
        juce::MessageManager::getInstance()->stopDispatchLoop();
        fStopPosted = true;
        fStopPosted.notify_one();
        fThread.join();
    }

    std::mutex fMutex;
    std::thread fThread;
    std::atomic<bool> fStopPosted{false}; // set once the stop no longer touches the message manager
    int fEffects = 0;
    bool fFullShutdown = false;
};

// The host's position, read through its time-info callback.
class cVstPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    vst24::AEffect* fEffect = nullptr;
    vst24::tHostCallback fHost = nullptr;
};

struct cVstPlugin
{
    vst24::AEffect fEffect{};
    vst24::tHostCallback fHost = nullptr;
    std::unique_ptr<juce::AudioProcessor> fProcessor;
    // Held by the timer and every dispatcher call except processing and events.
    std::recursive_mutex fLock;
    cVstPlayHead fPlayHead;
    juce::MidiBuffer fMidi;
    int fMidiCapacity = 0; // bytes reserved at resume
    juce::AudioBuffer<float> fBuffer;
    std::vector<float*> fChannels;
    double fSampleRate = 44100.0;
    int fBlockSize = 1024;
    bool fResumed = false;
    std::atomic<bool> fBypass{false};
    int32_t fNumIn = 0;
    int32_t fNumOut = 0;
    juce::MemoryBlock fChunk;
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
    PositionInfo position;
    position.setTimeInSamples(static_cast<int64_t>(info->samplePos));
    if (info->sampleRate > 0)
        position.setTimeInSeconds(info->samplePos / info->sampleRate);
    if (info->flags & vst24::eTime_TempoValid)
        position.setBpm(info->tempo);
    if (info->flags & vst24::eTime_TimeSigValid)
        position.setTimeSignature(TimeSignature{info->timeSigNumerator, info->timeSigDenominator});
    if (info->flags & vst24::eTime_PpqValid)
        position.setPpqPosition(info->ppqPos);
    if (info->flags & vst24::eTime_BarsValid)
        position.setPpqPositionOfLastBarStart(info->barStartPos);
    if (info->flags & vst24::eTime_CycleValid)
        position.setLoopPoints(LoopPoints{info->cycleStartPos, info->cycleEndPos});
    position.setIsPlaying((info->flags & vst24::eTime_Playing) != 0);
    position.setIsLooping((info->flags & vst24::eTime_CycleValid) != 0 && (info->flags & 4) != 0);
    return position;
}

void resume(cVstPlugin& ioPlugin)
{
    juce::AudioProcessor& processor = *ioPlugin.fProcessor;
    processor.setPlayConfigDetails(ioPlugin.fNumIn, ioPlugin.fNumOut, ioPlugin.fSampleRate,
                                   ioPlugin.fBlockSize);
    processor.prepareToPlay(ioPlugin.fSampleRate, ioPlugin.fBlockSize);
    ioPlugin.fMidiCapacity = std::max(ioPlugin.fMidiCapacity, kVstMidiEventsAtResume * kMidiBytesPerEvent);
    ioPlugin.fMidi.ensureSize(static_cast<size_t>(ioPlugin.fMidiCapacity));
    const int channels = std::max(ioPlugin.fNumIn, ioPlugin.fNumOut);
    ioPlugin.fBuffer.setSize(channels, ioPlugin.fBlockSize, false, true, false);
    ioPlugin.fChannels.assign(static_cast<size_t>(channels), nullptr);
    ioPlugin.fEffect.initialDelay = processor.getLatencySamples();
    ioPlugin.fResumed = true;
}

// Text answers written into host buffers.
intptr_t copyText(void* oPtr, const std::string& iText, size_t iCapacity)
{
    vst24::copyString(static_cast<char*>(oPtr), iText.c_str(), iCapacity);
    return 1;
}

intptr_t canDo(const char* iText)
{
    if (iText == nullptr)
        return 0;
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
    if (oPtr == nullptr || iIndex < 0 || iIndex >= (iInput ? gPlugInChannelsIn : gPlugInChannelsOut))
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
    juce::AudioProcessor& processor = *ioPlugin.fProcessor;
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
        return copyText(iPtr, "", vst24::kMaxParamTextLength);
    case vst24::eEff_GetParamDisplay:
        return copyText(iPtr, processor.getParameterText(iIndex).toStdString(), vst24::kMaxParamTextLength);
    case vst24::eEff_GetParamName:
        return copyText(iPtr, processor.getParameterName(iIndex).toStdString(), vst24::kMaxParamTextLength);
    case vst24::eEff_SetSampleRate:
        ioPlugin.fSampleRate = iOpt > 0 ? iOpt : 44100.0;
        if (ioPlugin.fResumed)
            resume(ioPlugin);
        return 0;
    case vst24::eEff_SetBlockSize:
        ioPlugin.fBlockSize = iValue > 0 ? static_cast<int>(iValue) : 1024;
        if (ioPlugin.fResumed)
            resume(ioPlugin);
        return 0;
    case vst24::eEff_MainsChanged:
        if (iValue == 0)
        {
            if (ioPlugin.fResumed)
                processor.releaseResources();
            ioPlugin.fResumed = false;
        }
        else
            resume(ioPlugin);
        return 0;
    case vst24::eEff_GetChunk:
        if (iPtr == nullptr)
            return 0;
        ioPlugin.fChunk.reset();
        processor.getStateInformation(ioPlugin.fChunk);
        *static_cast<void**>(iPtr) = ioPlugin.fChunk.getData();
        return static_cast<intptr_t>(ioPlugin.fChunk.getSize());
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
        return inCount == gPlugInChannelsIn && outCount == gPlugInChannelsOut ? 1 : 0;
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
        return canDo(static_cast<const char*>(iPtr));
    case vst24::eEff_GetTailSize:
        return static_cast<intptr_t>(ioPlugin.fSampleRate * processor.getTailLengthSeconds());
    case vst24::eEff_GetVstVersion:
        return vst24::kVstVersion;
    default:
        // The editor opcodes among them: no editor yet, nothing written.
        return 0;
    }
}

// [audio] Host MIDI into the buffer sized at resume; events past its room are dropped, never grown.
intptr_t processEvents(cVstPlugin& ioPlugin, const vst24::VstEvents* iEvents)
{
    if (iEvents == nullptr)
        return 0;
    // The pointer list runs on past the record's two declared slots.
    const auto* slots = reinterpret_cast<vst24::VstEvent* const*>(reinterpret_cast<const char*>(iEvents) +
                                                                  offsetof(vst24::VstEvents, events));
    for (int32_t i = 0; i < iEvents->numEvents; ++i)
    {
        const vst24::VstEvent* event = slots[i];
        if (event == nullptr || event->type != vst24::eEvent_Midi)
            continue;
        const auto& midi = *reinterpret_cast<const vst24::VstMidiEvent*>(event);
        if (ioPlugin.fMidi.data.size() + kMidiBytesPerEvent > ioPlugin.fMidiCapacity)
            break;
        ioPlugin.fMidi.addEvent(reinterpret_cast<const juce::uint8*>(midi.midiData), 3, midi.deltaFrames);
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
            return processEvents(*plugin, static_cast<const vst24::VstEvents*>(iPtr));
        if (iOpcode == vst24::eEff_Close)
        {
            cMessageThread::get().run([plugin] { delete plugin; });
            cMessageThread::get().effectClosed();
            return 1;
        }
        std::lock_guard<std::recursive_mutex> lock(plugin->fLock);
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

void processReplacing(vst24::AEffect* iEffect, float** iInputs, float** oOutputs, int32_t iFrames)
{
    cVstPlugin* plugin = pluginOf(iEffect);
    if (plugin == nullptr || iFrames <= 0)
        return;
    try
    {
        const int channels = plugin->fBuffer.getNumChannels();
        if (!plugin->fResumed || iFrames > plugin->fBuffer.getNumSamples())
        {
            for (int k = 0; k < plugin->fNumOut; ++k)
                std::memset(oOutputs[k], 0, sizeof(float) * static_cast<size_t>(iFrames));
            plugin->fMidi.clear();
            return;
        }
        // The processor works in place on a buffer of its own, so inputs and outputs may coincide.
        for (int k = 0; k < channels; ++k)
        {
            float* channel = plugin->fBuffer.getWritePointer(k);
            if (k < plugin->fNumIn)
                std::memcpy(channel, iInputs[k], sizeof(float) * static_cast<size_t>(iFrames));
            else
                std::memset(channel, 0, sizeof(float) * static_cast<size_t>(iFrames));
            plugin->fChannels[static_cast<size_t>(k)] = channel;
        }
        juce::AudioBuffer<float> view(plugin->fChannels.data(), channels, iFrames);
        {
            const juce::ScopedLock callbackLock(plugin->fProcessor->getCallbackLock());
            if (plugin->fBypass.load())
                plugin->fProcessor->processBlockBypassed(view, plugin->fMidi);
            else
                plugin->fProcessor->processBlock(view, plugin->fMidi);
        }
        for (int k = 0; k < plugin->fNumOut; ++k)
            std::memcpy(oOutputs[k], view.getReadPointer(k), sizeof(float) * static_cast<size_t>(iFrames));
        plugin->fMidi.clear();
    }
    catch (...)
    {
        for (int k = 0; k < plugin->fNumOut; ++k)
            std::memset(oOutputs[k], 0, sizeof(float) * static_cast<size_t>(iFrames));
    }
}

void setParameter(vst24::AEffect* iEffect, int32_t iIndex, float iValue)
{
    if (cVstPlugin* plugin = pluginOf(iEffect))
        try
        {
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
            return plugin->fProcessor->getParameter(iIndex);
        }
        catch (...)
        {
        }
    return 0.0f;
}

void processAccumulating(vst24::AEffect*, float**, float**, int32_t) {}
} // namespace

vst24::AEffect* createVstEffect(vst24::tHostCallback iHost)
{
    try
    {
        if (iHost == nullptr || iHost(nullptr, vst24::eHost_Version, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;
        cMessageThread::get().start();
        std::unique_ptr<cVstPlugin> plugin;
        cMessageThread::get().run(
            [&plugin, iHost]
            {
                juce::PluginHostType::jucePlugInClientCurrentWrapperType =
                    juce::AudioProcessor::wrapperType_VST;
                std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
                juce::PluginHostType::jucePlugInClientCurrentWrapperType =
                    juce::AudioProcessor::wrapperType_Undefined;
                if (!processor)
                    return;
                plugin = std::make_unique<cVstPlugin>();
                plugin->fProcessor = std::move(processor);
                plugin->fHost = iHost;
            });
        if (!plugin)
        {
            cMessageThread::get().effectClosed();
            return nullptr;
        }
        plugin->fNumIn = gPlugInChannelsIn;
        plugin->fNumOut = gPlugInChannelsOut;
        vst24::AEffect& effect = plugin->fEffect;
        effect.magic = vst24::kEffectMagic;
        effect.dispatcher = dispatcher;
        effect.process = processAccumulating;
        effect.setParameter = setParameter;
        effect.getParameter = getParameter;
        effect.numPrograms = 0;
        effect.numParams = plugin->fProcessor->getNumParameters();
        effect.numInputs = plugin->fNumIn;
        effect.numOutputs = plugin->fNumOut;
        effect.flags = vst24::eFlag_CanReplacing | vst24::eFlag_ProgramChunks | vst24::eFlag_IsSynth;
        effect.initialDelay = plugin->fProcessor->getLatencySamples();
        effect.ioRatio = 1.0f;
        effect.object = plugin.get();
        effect.uniqueID = kVstUniqueId;
        effect.version = kVstVersionOfPlug;
        effect.processReplacing = processReplacing;
        plugin->fPlayHead.fEffect = &effect;
        plugin->fPlayHead.fHost = iHost;
        plugin->fProcessor->setPlayHead(&plugin->fPlayHead);
        plugin->fProcessor->setPlayConfigDetails(plugin->fNumIn, plugin->fNumOut, plugin->fSampleRate,
                                                 plugin->fBlockSize);
        if (auto* filter = dynamic_cast<JuceWrapFilter*>(plugin->fProcessor.get()))
            filter->setHostLock(&plugin->fLock);
        return &plugin.release()->fEffect;
    }
    catch (const std::exception& e)
    {
        LogMessage("VSTPluginMain exception: %s", e.what());
    }
    catch (...)
    {
        LogMessage("VSTPluginMain unknown exception");
    }
    return nullptr;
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
    // The process-wide globals own the sample manager's worker; an instance still alive (a scanner's
    // leaked one) keeps the globals, so the worker is stopped here: no thread may run unloaded code.
    if (std::shared_ptr<iQuilloGlobals> globals = findQuilloGlobals())
        if (std::shared_ptr<iAESampleManager> manager = globals->getSampleManager())
            manager->Stop();
    releaseQuilloGlobals();
    cMessageThread::get().stop(!cStaticsSentinel::fGone);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
