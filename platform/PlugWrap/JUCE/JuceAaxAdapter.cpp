#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"

#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/PlugWrap/JUCE/abcAdapterProcessor.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/QueuedLog.h"
#include "platform/common/cCsvTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace
{
constexpr const char* kAaxName = "Brevanic Drums";
constexpr const char* kAaxManufacturer = "QRV Audio";

// The component's context fields, in the order they are added.
enum eField : int32_t
{
    eField_AudioIn = 0,
    eField_AudioOut,
    eField_BufferLength,
    eField_Bypass,
    eField_Midi,
    eField_PrivateData,
    eField_Count
};
constexpr uint32_t kBypassPortSize = 4;
constexpr uint32_t kPrivateDataSize = 8;
static_assert(sizeof(void*) <= kPrivateDataSize);
// The length prepared before the first render.
constexpr int kFirstBufferLength = 1024;

// Wrapper mode's outputs beyond the main pair: the sibling's kit channels, in the order the host lists them.
struct cAuxStem
{
    const char* fName;
    aax::eStemFormat fFormat;
};
constexpr cAuxStem kWrapperStems[] = {
    {"KV Kick", aax::eStemFormat::Mono},  {"KV Snare", aax::eStemFormat::Mono},
    {"KV HiHat", aax::eStemFormat::Mono}, {"KV Xtra", aax::eStemFormat::Mono},
    {"KV Tom 1", aax::eStemFormat::Mono}, {"KV Tom 2", aax::eStemFormat::Mono},
    {"KV Tom 3", aax::eStemFormat::Mono}, {"KV Tom 4", aax::eStemFormat::Mono},
    {"KV OH", aax::eStemFormat::Stereo},  {"KV Room", aax::eStemFormat::Stereo},
    {"KV Bus", aax::eStemFormat::Stereo},
};

int wrapperStemChannels()
{
    int channels = 0;
    for (const cAuxStem& stem : kWrapperStems)
        channels += aax::channelsOfStemFormat(stem.fFormat);
    return channels;
}

// The most channels a component's stem formats describe.
constexpr int32_t kMaxComponentChannels = 8;

// The main input and output a description offers.
struct cMainChannels
{
    int32_t fIn;
    int32_t fOut;
};

// The default the content's parameter table gives iName, as a channel count; iMissing without that row.
int32_t declaredChannels(const cCsvTableT<char>& iTable, const char* iName, float iMissing)
{
    const int nameColumn = iTable.FindColumn(0, "SymbolName", 0);
    const int defaultColumn = iTable.FindColumn(0, "Default", 0);
    for (int row = 1; row < iTable.GetNumRows(); ++row)
        if (std::strcmp(iTable.GetString(row, nameColumn), iName) == 0)
        {
            const char* cell = iTable.GetString(row, defaultColumn);
            return Model::truncateToInt(*cell ? static_cast<float>(AsciiToDouble(cell)) : 0.0f);
        }
    return Model::truncateToInt(iMissing);
}

// From the mode and the content alone, so every description is the same whatever instances exist: the
// sibling's main pair in wrapper mode (its other outputs are the stems); in engine mode the channels the
// content declares ("InChannels", "OutChannels"), with an instance's defaults (0 and 2) for a row or a
// table that is missing, or the main pair when they are more than a component holds (the kit's 16
// outputs): the host then plays the main mix rather than being offered nothing.
cMainChannels describedChannels()
{
    if (isWrapperBuild())
        return {2, 2};
    const auto io = createIOResourceInstance();
    if (!io->fileExists("app", "Params.csv"))
        return {0, 2};
    std::vector<uint8_t> text;
    io->loadTextFile("app", "Params.csv", text);
    const cCsvTableT<char> table(reinterpret_cast<const char*>(text.data()),
                                 static_cast<int>(text.size()) - 1, ',', '"', '\r', '\n');
    const cMainChannels declared{declaredChannels(table, "InChannels", 0.0f),
                                 declaredChannels(table, "OutChannels", 2.0f)};
    return declared.fIn <= kMaxComponentChannels && declared.fOut <= kMaxComponentChannels
               ? declared
               : cMainChannels{2, 2};
}

// The processor's index behind a parameter id: only the exact decimal text of an index (no sign, space,
// leading zero or trailing character) below the count names one; -1 otherwise.
int parameterIndexOf(const std::string& iId, int iCount)
{
    if (iId.empty() || iId.size() > 9 || (iId.size() > 1 && iId[0] == '0'))
        return -1;
    int index = 0;
    for (const char c : iId)
    {
        if (c < '0' || c > '9')
            return -1;
        index = index * 10 + (c - '0');
    }
    return index < iCount ? index : -1;
}

// The host's position by its transport queries; a query that fails leaves its fields at their fallbacks.
class cAaxPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override; // [audio]
    std::atomic<aax::iTransport*> fTransport{nullptr};
    // The rate positions in samples are read at (under the processor's callback lock).
    double fSampleRate = 44100.0;
};

// The frame rate and the frames per second its offsets count in.
std::pair<juce::AudioPlayHead::FrameRate, double> frameRateOf(aax::eTimeCodeRate iRate)
{
    using tRate = juce::AudioPlayHead::FrameRateType;
    using juce::AudioPlayHead;
    switch (iRate)
    {
    case aax::eTimeCodeRate::Fps24:
        return {AudioPlayHead::FrameRate(tRate::fps24), 24.0};
    case aax::eTimeCodeRate::Fps25:
        return {AudioPlayHead::FrameRate(tRate::fps25), 25.0};
    case aax::eTimeCodeRate::Fps2997NonDrop:
        return {AudioPlayHead::FrameRate(tRate::fps2997), 29.97002997};
    case aax::eTimeCodeRate::Fps2997Drop:
        return {AudioPlayHead::FrameRate(tRate::fps2997drop), 29.97002997};
    case aax::eTimeCodeRate::Fps30NonDrop:
        return {AudioPlayHead::FrameRate(tRate::fps30), 30.0};
    case aax::eTimeCodeRate::Fps30Drop:
        return {AudioPlayHead::FrameRate(tRate::fps30drop), 30.0};
    case aax::eTimeCodeRate::Fps23976:
        return {AudioPlayHead::FrameRate(tRate::fps24), 23.976};
    default:
        return {AudioPlayHead::FrameRate(), 24.0};
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> cAaxPlayHead::getPosition() const
{
    aax::iTransport* transport = fTransport.load();
    if (transport == nullptr)
        return {};
    const auto ok = [](aax::tResult iResult) { return iResult == aax::kResult_Success; };
    PositionInfo position;
    // A tempo that is not a finite number counts as unavailable: a NaN would stick in the engine's transport.
    double bpm = 0.0;
    if (!ok(transport->getCurrentTempo(bpm)) || !std::isfinite(bpm))
        bpm = 0.0;
    position.setBpm(bpm);
    int32_t numerator = 4, denominator = 4;
    if (!ok(transport->getCurrentMeter(numerator, denominator)))
        numerator = denominator = 4;
    position.setTimeSignature(TimeSignature{numerator, denominator});
    bool playing = false;
    if (!ok(transport->isTransportPlaying(playing)))
        playing = false;
    position.setIsPlaying(playing);
    int64_t samples = 0;
    if (playing || !ok(transport->getTimelineSelectionStartPosition(samples)))
    {
        samples = 0;
        if (!ok(transport->getCurrentNativeSampleLocation(samples)))
            samples = 0;
    }
    position.setTimeInSamples(samples);
    position.setTimeInSeconds(static_cast<double>(samples) / fSampleRate);
    int64_t ticks = 0;
    if (!ok(transport->getCurrentTickPosition(ticks)))
        ticks = 0;
    const auto quarters = [](int64_t iTicks)
    { return static_cast<double>(iTicks) / static_cast<double>(aax::kTicksPerQuarterNote); };
    position.setPpqPosition(quarters(ticks));
    bool looping = false;
    int64_t loopStart = 0, loopEnd = 0;
    if (!ok(transport->getCurrentLoopPosition(looping, loopStart, loopEnd)))
    {
        looping = false;
        loopStart = loopEnd = 0;
    }
    position.setIsLooping(looping);
    position.setLoopPoints(LoopPoints{quarters(loopStart), quarters(loopEnd)});
    position.setIsRecording(false);
    position.setPpqPositionOfLastBarStart(0.0);
    aax::eTimeCodeRate rate = aax::eTimeCodeRate::Undeclared;
    int64_t offset = 0;
    if (ok(transport->getTimeCodeInfo(rate, offset)))
    {
        const auto [frameRate, framesPerSecond] = frameRateOf(rate);
        position.setFrameRate(frameRate);
        position.setEditOriginTime(static_cast<double>(offset) / framesPerSecond);
    }
    else
    {
        position.setFrameRate(FrameRate());
        position.setEditOriginTime(0.0);
    }
    return position;
}

class JuceAAX_Processor;

// The live instances and the views tied to them: an instance going closes its views' contents before its
// processor goes, and a view reaches only an instance still here. Never destroyed, as the message thread.
struct cAaxInstances
{
    static cAaxInstances& get()
    {
        static cAaxInstances* sInstances = new cAaxInstances();
        return *sInstances;
    }
    std::mutex fMutex;
    std::vector<JuceAAX_Processor*> fInstances;
    std::vector<std::pair<iAaxInstanceView*, JuceAAX_Processor*>> fViews;
};

// One instance: the effect-parameters object the host holds over the processor (the engine's, or the
// sibling's in wrapper mode). Made and deleted as the message thread (cMessageThread::run). Parameter,
// chunk and notification calls hold the adapter's lock, as the processor's timers do; the render
// procedure holds the processor's callback lock only.
class JuceAAX_Processor : public aax::cEffectParameters, public juce::AudioProcessorListener
{
public:
    JuceAAX_Processor(std::unique_ptr<abcAdapterProcessor> iProcessor, bool iWrapper)
        : fProcessor(std::move(iProcessor)), fWrapper(iWrapper)
    {
        fProcessor->setPlayHead(&fPlayHead);
        fProcessor->setHostLock(&fLock);
        cAaxInstances& instances = cAaxInstances::get();
        std::lock_guard<std::mutex> lock(instances.fMutex);
        instances.fInstances.push_back(this);
    }
    // In one turn as the message thread: the views' contents close on this thread, whichever host
    // thread deletes the instance, while no other host thread dispatches or reaches a view.
    ~JuceAAX_Processor() override
    {
        {
            const cMessageThread::cTurn turn = cMessageThread::get().takeTurn();
            closeViews();
            fProcessor->removeListener(this);
            // Under the adapter's lock, so no parameter or chunk call is inside the processor as it goes.
            LogExceptions("JuceAAX_Processor",
                          [this]
                          {
                              cMessageThread::get().run(
                                  [this]
                                  {
                                      std::lock_guard<std::recursive_mutex> lock(fLock);
                                      fProcessor.reset();
                                  });
                          });
        }
        cMessageThread::get().effectClosed();
    }

    abcAdapterProcessor& processor() { return *fProcessor; }

    aax::tResult initialisePrivateData(void* oData, uint32_t iSize) override
    {
        if (oData == nullptr || iSize < kPrivateDataSize)
            return aax::kResult_InvalidArgument;
        std::memset(oData, 0, iSize);
        JuceAAX_Processor* self = this;
        std::memcpy(oData, &self, sizeof self);
        return aax::kResult_Success;
    }
    // The host's new settings: the processor prepared with the length the last render had.
    aax::tResult resetFieldData() override
    {
        const aax::tResult result = aax::cEffectParameters::resetFieldData();
        if (result != aax::kResult_Success)
            return result;
        return guarded("resetFieldData",
                       [this]
                       {
                           prepare();
                           return aax::kResult_Success;
                       });
    }
    aax::tResult notify(aax::tFourCC iType, const void* iData, uint32_t iSize) override
    {
        guarded("notify",
                [this, iType]
                {
                    if (iType == aax::kNotification_EnterOfflineMode)
                        fProcessor->setNonRealtime(true);
                    else if (iType == aax::kNotification_ExitOfflineMode)
                        fProcessor->setNonRealtime(false);
                    return aax::kResult_Success;
                });
        return aax::cEffectParameters::notify(iType, iData, iSize);
    }
    // A host change; only the exact decimal id of one of the processor's parameters reaches it.
    aax::tResult updateParameterNormalisedValue(const std::string& iId, double iValue) override
    {
        const aax::tResult result = aax::cEffectParameters::updateParameterNormalisedValue(iId, iValue);
        if (result != aax::kResult_Success || iId == kAaxBypassId)
            return result;
        return guarded("updateParameterNormalisedValue",
                       [this, &iId]
                       {
                           const int index = parameterIndexOf(iId, fProcessor->getNumParameters());
                           double value = 0.0;
                           if (index >= 0 && getParameterNormalisedValue(iId, value) == aax::kResult_Success)
                               fProcessor->setParameter(index, static_cast<float>(value));
                           return aax::kResult_Success;
                       });
    }

    // The processor's state as one more chunk type after the base's.
    int32_t chunkCount() const override { return aax::cEffectParameters::chunkCount() + 1; }
    aax::tResult chunkIdAt(int32_t iIndex, aax::tFourCC& oType) const override
    {
        if (iIndex != aax::cEffectParameters::chunkCount())
            return aax::cEffectParameters::chunkIdAt(iIndex, oType);
        oType = kAaxStateChunk;
        return aax::kResult_Success;
    }
    aax::tResult chunkSize(aax::tFourCC iType, uint32_t& oSize) override
    {
        if (iType != kAaxStateChunk)
            return aax::cEffectParameters::chunkSize(iType, oSize);
        return guarded("chunkSize",
                       [this, &oSize]
                       {
                           fChunk.reset();
                           fProcessor->getStateInformation(fChunk);
                           oSize = static_cast<uint32_t>(fChunk.getSize());
                           return aax::kResult_Success;
                       });
    }
    // Written only into a host chunk with room for all of it; the block is read afresh for the next get.
    aax::tResult getChunk(aax::tFourCC iType, aax::cChunk& ioChunk) override
    {
        if (iType != kAaxStateChunk)
            return aax::cEffectParameters::getChunk(iType, ioChunk);
        return guarded("getChunk",
                       [this, &ioChunk]
                       {
                           if (fChunk.isEmpty())
                               fProcessor->getStateInformation(fChunk);
                           const size_t size = fChunk.getSize();
                           aax::tResult result = aax::kResult_InvalidArgument;
                           if (ioChunk.fData != nullptr && ioChunk.fSize >= size)
                           {
                               std::memcpy(ioChunk.fData, fChunk.getData(), size);
                               ioChunk.fSize = static_cast<uint32_t>(size);
                               result = aax::kResult_Success;
                           }
                           fChunk.reset();
                           return result;
                       });
    }
    aax::tResult setChunk(aax::tFourCC iType, const aax::cChunk& iChunk) override
    {
        if (iType != kAaxStateChunk)
            return aax::cEffectParameters::setChunk(iType, iChunk);
        if (iChunk.fData == nullptr || iChunk.fSize > static_cast<uint32_t>(INT32_MAX))
            return aax::kResult_InvalidArgument;
        return guarded("setChunk",
                       [this, &iChunk]
                       {
                           fProcessor->setStateInformation(iChunk.fData, static_cast<int>(iChunk.fSize));
                           return aax::kResult_Success;
                       });
    }

    aax::tResult getCustomData(aax::tFourCC iType, uint32_t iSize, void* oData, uint32_t& oWritten) override
    {
        if (iType == kAaxBootError)
        {
            oWritten = 0;
            if (oData == nullptr)
                return aax::kResult_InvalidArgument;
            return guarded("getCustomData",
                           [this, iSize, oData, &oWritten]
                           {
                               const std::string text = fProcessor->bootError();
                               oWritten = static_cast<uint32_t>(std::min<size_t>(text.size(), iSize));
                               std::memcpy(oData, text.data(), oWritten);
                               return aax::kResult_Success;
                           });
        }
        if (iType != kAaxBootedWithoutContent)
            return aax::cEffectParameters::getCustomData(iType, iSize, oData, oWritten);
        oWritten = 0;
        if (oData == nullptr || iSize < 1)
            return aax::kResult_InvalidArgument;
        return guarded("getCustomData",
                       [this, oData, &oWritten]
                       {
                           *static_cast<uint8_t*>(oData) = fProcessor->hasContent() ? 0 : 1;
                           oWritten = 1;
                           return aax::kResult_Success;
                       });
    }

    // The processor's reports, passed to the host by decimal parameter id: changes and gestures on the
    // thread that made them, a latency change as the new signal latency. // [any]
    void audioProcessorParameterChanged(juce::AudioProcessor*, int iIndex, float iValue) override
    {
        if (auto* controller = fController.load())
            controller->setParameterNormalisedValue(std::to_string(iIndex), iValue);
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int iIndex) override
    {
        if (auto* controller = fController.load())
            controller->touchParameter(std::to_string(iIndex));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int iIndex) override
    {
        if (auto* controller = fController.load())
            controller->releaseParameter(std::to_string(iIndex));
    }
    void audioProcessorChanged(juce::AudioProcessor* iProcessor, const ChangeDetails& iDetails) override
    {
        if (auto* controller = fController.load(); controller != nullptr && iDetails.latencyChanged)
            controller->setSignalLatency(iProcessor->getLatencySamples());
    }

    // One call's fields for this instance. [audio]
    void render(const aax::cRenderContext& iContext);

protected:
    // The rate, the processor prepared, the bypass and then the processor's parameters; then its reports
    // start, so nothing reaches the host before the parameters exist.
    aax::tResult effectInit() override
    {
        return guarded("effectInit",
                       [this]
                       {
                           double rate = 0.0;
                           if (controller()->getSampleRate(rate) == aax::kResult_Success &&
                               std::isfinite(rate) && rate > 0)
                               fSampleRate = rate;
                           prepare();
                           aax::tResult result = addParameter(bypassParameter());
                           for (int i = 0;
                                i < fProcessor->getNumParameters() && result == aax::kResult_Success; ++i)
                               result = addParameter(processorParameter(i));
                           fPlayHead.fTransport.store(transport());
                           fController.store(controller());
                           fProcessor->addListener(this);
                           return result;
                       });
    }

private:
    // Views still tied to this instance delete their contents while the processor is whole, then forget it.
    void closeViews()
    {
        cAaxInstances& instances = cAaxInstances::get();
        std::lock_guard<std::mutex> lock(instances.fMutex);
        std::erase(instances.fInstances, this);
        std::erase_if(instances.fViews,
                      [this](const auto& iTie)
                      {
                          if (iTie.second != this)
                              return false;
                          iTie.first->instanceClosing();
                          return true;
                      });
    }

    // Under the adapter's lock; an exception becomes a failed call.
    template <class tFunction> aax::tResult guarded(const char* iWhere, tFunction&& iFunction)
    {
        aax::tResult result = aax::kResult_Failed;
        LogExceptions(iWhere,
                      [&]
                      {
                          std::lock_guard<std::recursive_mutex> lock(fLock);
                          result = iFunction();
                      });
        return result;
    }

    static aax::cParameterDefinition bypassParameter()
    {
        aax::cParameterDefinition bypass;
        bypass.fId = kAaxBypassId;
        bypass.fName = "Master Bypass";
        bypass.fBoolean = true;
        bypass.fDefault = 0.0;
        bypass.fTaper = aax::eTaper::TwoState;
        bypass.fOffText = "bypass";
        bypass.fOnText = "on";
        bypass.fSteps = 2;
        bypass.fDiscrete = true;
        bypass.fPortField = eField_Bypass;
        return bypass;
    }
    // Names with "Mute" or "Solo" switch; every other parameter is a continuous value.
    aax::cParameterDefinition processorParameter(int iIndex)
    {
        aax::cParameterDefinition parameter;
        parameter.fId = std::to_string(iIndex);
        parameter.fName = fProcessor->getParameterName(iIndex).toStdString();
        const float value = fProcessor->getParameter(iIndex);
        parameter.fAutomatable = true;
        if (parameter.fName.find("Mute") != std::string::npos ||
            parameter.fName.find("Solo") != std::string::npos)
        {
            parameter.fBoolean = true;
            parameter.fDefault = value != 0.0f ? 1.0 : 0.0;
            parameter.fTaper = aax::eTaper::TwoState;
            parameter.fOffText = "Off";
            parameter.fOnText = "On";
            parameter.fSteps = 2;
            parameter.fDiscrete = true;
        }
        else
        {
            parameter.fDefault = value;
            parameter.fTaper = aax::eTaper::Linear;
            parameter.fMin = 0.0;
            parameter.fMax = 1.0;
            parameter.fDigits = 3;
            parameter.fSteps = INT32_MAX;
            parameter.fDiscrete = false;
        }
        return parameter;
    }

    // The host's stems as channel counts (wrapper mode: the main output, then every aux stem), the
    // processor prepared for them with the current rate and the last render's length, and its latency
    // reported. Under the callback lock, so no render runs meanwhile.
    void prepare()
    {
        if (controller() == nullptr)
            return;
        aax::eStemFormat in = aax::eStemFormat::None, out = aax::eStemFormat::None;
        if (controller()->getInputStemFormat(in) != aax::kResult_Success)
            in = aax::eStemFormat::None;
        if (controller()->getOutputStemFormat(out) != aax::kResult_Success)
            out = aax::eStemFormat::None;
        const int length = fLastLength.load();
        const juce::ScopedLock callbackLock(fProcessor->getCallbackLock());
        fNumIn = aax::channelsOfStemFormat(in);
        fNumOut = aax::channelsOfStemFormat(out) + (fWrapper ? wrapperStemChannels() : 0);
        fPlayHead.fSampleRate = fSampleRate;
        fProcessor->setPlayConfigDetails(fNumIn, fNumOut, fSampleRate, length);
        fProcessor->prepareToPlay(fSampleRate, length);
        controller()->setSignalLatency(fProcessor->getLatencySamples());
    }

    std::unique_ptr<abcAdapterProcessor> fProcessor;
    const bool fWrapper;
    std::recursive_mutex fLock;
    cAaxPlayHead fPlayHead;
    // The host objects the processor's reports go to, once initialised. // [any]
    std::atomic<aax::iHostController*> fController{nullptr};
    double fSampleRate = 44100.0;
    // The last render's length, for the next prepare. // [audio] writes, the host's reset reads
    std::atomic<int> fLastLength{kFirstBufferLength};
    // The host's channels as last prepared (under the callback lock).
    int fNumIn = 0;
    int fNumOut = 0;
    // The state written for the host's chunk calls (under fLock).
    juce::MemoryBlock fChunk;
};

void silence(float* const* oOut, int iFrom, int iTo, int iFrames)
{
    for (int k = iFrom; k < iTo; ++k)
        if (oOut[k] != nullptr)
            std::fill(oOut[k], oOut[k] + iFrames, 0.0f);
}

void JuceAAX_Processor::render(const aax::cRenderContext& iContext)
{
    void* const* fields = iContext.fFields;
    auto* const* ins = static_cast<float* const*>(fields[eField_AudioIn]);
    auto* const* outs = static_cast<float* const*>(fields[eField_AudioOut]);
    const auto* lengthField = static_cast<const int32_t*>(fields[eField_BufferLength]);
    const auto* bypassPort = static_cast<const int32_t*>(fields[eField_Bypass]);
    const auto* node = static_cast<const aax::cMidiNode*>(fields[eField_Midi]);
    const int32_t frames = lengthField ? *lengthField : 0;
    // Lines and alerts of this call travel to the message thread.
    cQueuedLogScope queuedLog;
    abcAdapterProcessor& processor = *fProcessor;
    const juce::ScopedLock callbackLock(processor.getCallbackLock());
    processor.clearHostMidi();
    // An empty call processes nothing and passes no MIDI.
    if (frames <= 0)
        return;
    // A new length waits for the host's next reset: preparing here would allocate on this thread.
    if (frames != fLastLength.load())
        fLastLength.store(frames);
    const aax::cMidiStream* stream = node ? node->fStream : nullptr;
    if (stream != nullptr && stream->fPackets != nullptr)
        for (uint32_t i = 0; i < stream->fCount; ++i)
        {
            const aax::cMidiPacket& packet = stream->fPackets[i];
            const int length = static_cast<int>(std::min<uint32_t>(packet.fLength, sizeof packet.fData));
            const int frame =
                static_cast<int>(std::min<uint32_t>(packet.fTimeStamp, static_cast<uint32_t>(frames - 1)));
            processor.addHostMidi(packet.fData, length, frame);
        }
    const int numIn = ins ? std::min(processor.getTotalNumInputChannels(), fNumIn) : 0;
    const int numOut = outs ? std::min(processor.getTotalNumOutputChannels(), fNumOut) : 0;
    try
    {
        // The host's pointers straight through, inputs and outputs apart: a buffer longer than prepared
        // takes the processor's own road in prepared-length pieces.
        if (bypassPort != nullptr && *bypassPort != 0)
            processor.processHostBypassed(frames, numIn, const_cast<float**>(ins), numOut,
                                          const_cast<float**>(outs));
        else
            processor.processHost(frames, numIn, const_cast<float**>(ins), numOut, const_cast<float**>(outs));
    }
    catch (...)
    {
        processor.clearHostMidi();
        if (outs)
            silence(outs, 0, numOut, frames);
    }
    if (outs)
        silence(outs, numOut, fNumOut, frames);
}

// The native procedure: every instance of the call in turn, each found through its private data. [audio]
void renderAax(aax::cRenderContext* const* iContexts, int32_t iCount)
{
    if (iContexts == nullptr)
        return;
    for (int32_t i = 0; i < iCount; ++i)
    {
        const aax::cRenderContext* context = iContexts[i];
        if (context == nullptr || context->fFields == nullptr || context->fFieldCount < eField_Count ||
            context->fFields[eField_PrivateData] == nullptr)
            continue;
        JuceAAX_Processor* instance = nullptr;
        std::memcpy(&instance, context->fFields[eField_PrivateData], sizeof instance);
        if (instance != nullptr)
            instance->render(*context);
    }
}

std::function<juce::AudioProcessor*()>& processorMakerForTests()
{
    static std::function<juce::AudioProcessor*()> sMaker;
    return sMaker;
}

// The effect-parameters factory: the processor made on the library's message thread with the AAX wrapper
// type, so its scripts see which host format runs them; none when no processor could be made.
aax::cEffectParameters* createAaxEffectParameters()
{
    return makeAdapterInstance<JuceAAX_Processor>(
        "createAaxEffectParameters", juce::AudioProcessor::wrapperType_AAX, processorMakerForTests(),
        [](std::unique_ptr<abcAdapterProcessor> iProcessor)
        { return new JuceAAX_Processor(std::move(iProcessor), isWrapperBuild()); });
}

// The one component: its fields, identity, procedure and, in wrapper mode, the sibling's stems.
aax::tResult describeComponent(aax::cComponentDescriptor& ioComponent, const cMainChannels& iChannels)
{
    constexpr aax::tFourCC kConfiguration = 0;
    aax::tResult results[] = {
        ioComponent.addAudioInput(),
        ioComponent.addAudioOutput(),
        ioComponent.addBufferLength(),
        ioComponent.addDataInPort(kBypassPortSize),
        ioComponent.addMidiInput(kAaxName, 0xffff),
        ioComponent.addPrivateData(kPrivateDataSize),
        ioComponent.setProperty(aax::kProperty_ManufacturerId, kAaxManufacturerId),
        ioComponent.setProperty(aax::kProperty_ProductId, kAaxProductId),
        ioComponent.setProperty(aax::kProperty_CanBypass, 1),
        ioComponent.setProperty(aax::kProperty_InputStemFormat,
                                static_cast<int64_t>(aax::stemFormatForChannels(iChannels.fIn))),
        ioComponent.setProperty(aax::kProperty_OutputStemFormat,
                                static_cast<int64_t>(aax::stemFormatForChannels(iChannels.fOut))),
        // A configuration's id counts on from the plug-in id: the one configuration has the id itself.
        ioComponent.setProperty(aax::kProperty_NativePluginId, kAaxNativePluginId + kConfiguration),
        ioComponent.setProcedure(renderAax),
    };
    for (const aax::tResult result : results)
        if (result != aax::kResult_Success)
            return result;
    // Stems name field 0, as the host expects of them; their channels follow the main output's.
    constexpr int32_t kStemField = 0;
    if (isWrapperBuild())
        for (const cAuxStem& stem : kWrapperStems)
            if (const aax::tResult result =
                    ioComponent.addAuxOutputStem(kStemField, stem.fFormat, stem.fName);
                result != aax::kResult_Success)
                return result;
    return aax::kResult_Success;
}

aax::tResult describeEffect(aax::cDescriptionCollection& ioCollection)
{
    std::unique_ptr<aax::cEffectDescriptor> descriptor = ioCollection.newDescriptor();
    if (!descriptor)
        return aax::kResult_NullObject;
    descriptor->addName(kAaxName);
    descriptor->addName(kAaxName);
    descriptor->setCategory(aax::kCategory_SoftwareGenerator);
    descriptor->setParametersFactory(createAaxEffectParameters);
    descriptor->setGUIFactory(createAaxEffectGUI);
    if (const cMainChannels channels = describedChannels();
        channels.fIn <= kMaxComponentChannels && channels.fOut <= kMaxComponentChannels)
    {
        std::unique_ptr<aax::cComponentDescriptor> component = descriptor->newComponent();
        if (const aax::tResult result = describeComponent(*component, channels);
            result != aax::kResult_Success)
            return result;
        if (const aax::tResult result = descriptor->addComponent(std::move(component));
            result != aax::kResult_Success)
            return result;
    }
    if (const aax::tResult result = ioCollection.addEffect(kAaxEffectId, std::move(descriptor));
        result != aax::kResult_Success)
        return result;
    ioCollection.setManufacturerName(kAaxManufacturer);
    ioCollection.addPackageName(kAaxName);
    ioCollection.addPackageName(kAaxName);
    ioCollection.setPackageVersion(kAaxPackageVersion);
    return aax::kResult_Success;
}
} // namespace

aax::tResult describeAaxEffects(aax::cDescriptionCollection& ioCollection)
{
    aax::tResult result = aax::kResult_Failed;
    LogExceptions(
        "describeAaxEffects",
        [&]
        {
            // The library's message thread runs for the call, as it does for an instance.
            cMessageThread::get().start();
            struct cClose
            {
                ~cClose() { cMessageThread::get().effectClosed(); }
            } close;
            // An exception on the message thread is logged there, so it cannot end that thread's loop.
            cMessageThread::get().run(
                [&] { LogExceptions("describeAaxEffects", [&] { result = describeEffect(ioCollection); }); });
        });
    return result;
}

abcAdapterProcessor* connectAaxView(aax::cEffectParameters* iParameters, iAaxInstanceView& iView)
{
    cAaxInstances& instances = cAaxInstances::get();
    std::lock_guard<std::mutex> lock(instances.fMutex);
    // Compared as pointers before any use, so a deleted instance's is never followed.
    const auto live = std::find_if(instances.fInstances.begin(), instances.fInstances.end(),
                                   [iParameters](JuceAAX_Processor* iInstance) {
                                       return static_cast<aax::cEffectParameters*>(iInstance) == iParameters;
                                   });
    if (live == instances.fInstances.end())
        return nullptr;
    const std::pair<iAaxInstanceView*, JuceAAX_Processor*> tie{&iView, *live};
    if (std::find(instances.fViews.begin(), instances.fViews.end(), tie) == instances.fViews.end())
        instances.fViews.push_back(tie);
    return &(*live)->processor();
}

void disconnectAaxView(iAaxInstanceView& iView)
{
    cAaxInstances& instances = cAaxInstances::get();
    std::lock_guard<std::mutex> lock(instances.fMutex);
    std::erase_if(instances.fViews, [&iView](const auto& iTie) { return iTie.first == &iView; });
}

juce::AudioProcessor* getAaxEffectProcessor(aax::cEffectParameters* iParameters)
{
    auto* instance = dynamic_cast<JuceAAX_Processor*>(iParameters);
    return instance ? &instance->processor() : nullptr;
}

void setAaxProcessorMakerForTests(std::function<juce::AudioProcessor*()> iMaker)
{
    processorMakerForTests() = std::move(iMaker);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
