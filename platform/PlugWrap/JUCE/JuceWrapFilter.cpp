/*
 * Adapts the framework's processor calls to the plug and serves as the plug's host. The
 * constructor makes the plug with this object as its host, sizes the main buses from the plug's
 * channel counts, sets its latency and starts the idle timer. Each audio buffer goes through
 * processHost: it takes the host MIDI, works out whether the host transport changed, and hands
 * both to the plug; a throw there turns the outputs into silence. Channel, parameter, state and
 * editor queries forward by index to the plug, and state travels as a state chunk.
 */
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"

#include "engine/Quillo/createPlug.h"
#include "platform/PlugWrap/JUCE/JuceMessageLoop.h"
#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/PlugWrap/StateChunk.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

// Covers the deprecated legacy overrides below; the matching end closes it at the end of the file.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

JuceWrapFilter::JuceWrapFilter() : JuceWrapFilter(createPlug) {}

JuceWrapFilter::JuceWrapFilter(const std::function<PlugWrap::iPlug*(PlugWrap::iHost*)>& iMakePlug)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::JuceWrapFilter");
    // The plug comes first because its channel counts and latency size the buses below.
    fPlug.reset(iMakePlug(this));
    const int numIn = fPlug->getInChannelCount();
    const int numOut = fPlug->getOutChannelCount();
    // The base starts with one disabled main bus each way; this sizes and enables them.
    setPlayConfigDetails(numIn, numOut, fSampleRate, 512);
    setLatencySamples(fPlug->getLatency());
    // Idle ticks every 29 ms, about 34 times a second.
    startTimer(29);
}

JuceWrapFilter::~JuceWrapFilter()
{
    QRV_TRACE_SCOPE("JuceWrapFilter::~JuceWrapFilter");
    // The timer stops before the plug goes, because timerCallback calls fPlug->idle().
    stopTimer();
    fPlug.reset();
}

const juce::String JuceWrapFilter::getName() const
{
    QRV_TRACE_SCOPE("JuceWrapFilter::getName");
    return fPlug->getName();
}

void JuceWrapFilter::prepareToPlay(double iSampleRate, int iBlockSize)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::prepareToPlay");
    fSampleRate = iSampleRate;
    fPlug->prepare(getTotalNumInputChannels(), getTotalNumOutputChannels(), iSampleRate, iBlockSize);
    // The plug still gets the raw size; only the stored length maps zero or negative sizes to
    // kUnknownBlockSize.
    fBufferLength = iBlockSize > 0 ? iBlockSize : kUnknownBlockSize;
}

void JuceWrapFilter::releaseResources()
{
    QRV_TRACE_SCOPE("JuceWrapFilter::releaseResources");
    fPlug->suspend();
}

void JuceWrapFilter::setNonRealtime(bool iNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime(iNonRealtime);
    // fPlug is empty until the constructor's reset returns and again after the destructor's reset,
    // so the call is forwarded only while the plug exists.
    if (fPlug)
        fPlug->setNonRealtime(iNonRealtime);
}

const PlugWrap::cTransport* JuceWrapFilter::followTransport(int iNumFrames)
{
    auto* head = getPlayHead();
    const auto position = head ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    if (!position.hasValue())
    {
        // Resetting to the defaults means the first known position that differs from them is
        // reported as a change.
        fTransport = cTransportRecord();
        return nullptr;
    }
    cTransportRecord now;
    now.bpm = position->getBpm().orFallback(120.0);
    const auto signature = position->getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature());
    now.timeSigNumerator = signature.numerator;
    now.timeSigDenominator = signature.denominator;
    now.timeInSamples = position->getTimeInSamples().orFallback(0);
    now.timeInSeconds = position->getTimeInSeconds().orFallback(0.0);
    now.editOriginTime = position->getEditOriginTime().orFallback(0.0);
    now.ppqPosition = position->getPpqPosition().orFallback(0.0);
    now.ppqPositionOfLastBarStart = position->getPpqPositionOfLastBarStart().orFallback(0.0);
    now.frameRate =
        static_cast<int>(position->getFrameRate().orFallback(juce::AudioPlayHead::FrameRate()).getType());
    now.isPlaying = position->getIsPlaying();
    now.isRecording = position->getIsRecording();
    const auto loop = position->getLoopPoints().orFallback(juce::AudioPlayHead::LoopPoints());
    now.ppqLoopStart = loop.ppqStart;
    now.ppqLoopEnd = loop.ppqEnd;
    now.isLooping = position->getIsLooping();
    // These two move with every buffer; alone they are no change.
    fTransport.timeInSeconds = now.timeInSeconds;
    fTransport.ppqPositionOfLastBarStart = now.ppqPositionOfLastBarStart;
    if (now == fTransport)
        return nullptr;
    // Playing, only a jump beyond 1/64 beat resyncs. For example, a predicted 4.0 against the
    // host's 4.02 differs by 0.02, which is more than 0.015625. Stopped, any move resyncs.
    const bool resync = now.isPlaying ? std::abs(now.ppqPosition - fTransport.ppqPosition) > 1.0 / 64.0
                                      : now.ppqPosition != fTransport.ppqPosition;
    fTransportChange = {static_cast<float>(now.bpm), now.isPlaying, now.ppqPosition, resync};
    fTransport = now;
    // Predicts where the next buffer starts. For 512 frames at 48000 Hz and 120 bpm, 512 / 48000 *
    // 120 / 60 adds about 0.0213 beats. A host that then reports exactly that position gives no
    // change.
    if (now.isPlaying)
        fTransport.ppqPosition += iNumFrames / fSampleRate * now.bpm / 60.0;
    // Points at a member, so the result holds only until the next call.
    return &fTransportChange;
}

namespace
{
// A negative frame count is clamped to zero, so nothing is written.
void silence(int iNumFrames, int iNumOut, float** oOut)
{
    for (int k = 0; k < iNumOut; ++k)
        std::fill(oOut[k], oOut[k] + std::max(iNumFrames, 0), 0.0f);
}
} // namespace

void JuceWrapFilter::processHost(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut)
{
    // An empty buffer passes no MIDI: its events do not reach the next one.
    const int count = takeHostMidi(iNumFrames);
    // MIDI is taken before the try, so a buffer whose processing throws still consumes its events.
    try
    {
        const PlugWrap::cTransport* transport = followTransport(iNumFrames);
        fPlug->process(iNumFrames, iNumIn, iIn, iNumOut, oOut, count, hostMidi(), transport);
    }
    catch (...)
    {
        // The plug may have written part of the outputs before throwing; zeroing keeps partial
        // audio from reaching the host.
        silence(iNumFrames, iNumOut, oOut);
    }
}

void JuceWrapFilter::processHostBypassed(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut)
{
    // The host MIDI list is cleared, so events from a bypassed buffer do not reach the plug later.
    clearHostMidi();
    for (int k = 0; k < iNumOut; ++k)
    {
        if (k >= iNumIn)
            std::fill(oOut[k], oOut[k] + iNumFrames, 0.0f);
        else if (oOut[k] != iIn[k])
            std::memmove(oOut[k], iIn[k], sizeof(float) * static_cast<size_t>(iNumFrames));
    }
}

const juce::String JuceWrapFilter::getInputChannelName(int iIndex) const
{
    QRV_TRACE_SCOPE("JuceWrapFilter::getInputChannelName");
    return fPlug->getInChannelName(iIndex);
}

const juce::String JuceWrapFilter::getOutputChannelName(int iIndex) const
{
    QRV_TRACE_SCOPE("JuceWrapFilter::getOutputChannelName");
    return fPlug->getOutChannelName(iIndex);
}

bool JuceWrapFilter::isStereoPair(int iIndex, int iCount, const std::function<std::string(int)>& iName)
{
    // Names "Main", "Main", "Side", "Side" pair index 2 with 3. Index 0 checks only its next
    // neighbour, and the last index checks only its previous one.
    if (iCount == 2)
        return true;
    const std::string name = iName(iIndex);
    return (iIndex >= 1 && name == iName(iIndex - 1)) || (iIndex + 1 < iCount && name == iName(iIndex + 1));
}

bool JuceWrapFilter::isInputChannelStereoPair(int iIndex) const
{
    QRV_TRACE_SCOPE("JuceWrapFilter::isInputChannelStereoPair");
    return isStereoPair(iIndex, fPlug->getInChannelCount(),
                        [this](int i) { return fPlug->getInChannelName(i); });
}

bool JuceWrapFilter::isOutputChannelStereoPair(int iIndex) const
{
    QRV_TRACE_SCOPE("JuceWrapFilter::isOutputChannelStereoPair");
    return isStereoPair(iIndex, fPlug->getOutChannelCount(),
                        [this](int i) { return fPlug->getOutChannelName(i); });
}

bool JuceWrapFilter::acceptsMidi() const
{
    QRV_TRACE_SCOPE("JuceWrapFilter::acceptsMidi");
    return true;
}

bool JuceWrapFilter::producesMidi() const
{
    QRV_TRACE_SCOPE("JuceWrapFilter::producesMidi");
    return true;
}

juce::AudioProcessorEditor* JuceWrapFilter::createEditor()
{
    QRV_TRACE_SCOPE("JuceWrapFilter::createEditor");
    // Null exactly when hasEditor is false, as the framework expects.
    return fPlug->hasEditor() ? new JuceWrapEditorComponent(*this) : nullptr;
}

bool JuceWrapFilter::hasEditor() const
{
    return fPlug->hasEditor();
}

int JuceWrapFilter::getNumParameters()
{
    QRV_TRACE_SCOPE("JuceWrapFilter::getNumParameters");
    return fPlug->getParamCount();
}

const juce::String JuceWrapFilter::getParameterName(int iIndex)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::getParameterName");
    return fPlug->getParamName(iIndex);
}

float JuceWrapFilter::getParameter(int iIndex)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::getParameter");
    return fPlug->getParam(iIndex);
}

const juce::String JuceWrapFilter::getParameterText(int iIndex)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::getParameterText");
    return fPlug->getParamAsText(iIndex);
}

void JuceWrapFilter::setParameter(int iIndex, float iValue)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::setParameter");
    fPlug->setParam(iIndex, iValue);
}

void JuceWrapFilter::getStateInformation(juce::MemoryBlock& oData)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::getStateInformation");
    PlugWrap::tStateMap state;
    fPlug->getState(state);
    const std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(state);
    // The block's old contents are replaced by the chunk.
    oData.replaceAll(chunk.data(), chunk.size());
}

void JuceWrapFilter::setStateInformation(const void* iData, int iSize)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::setStateInformation");
    PlugWrap::tStateMap state;
    // A negative size reads as empty; a chunk that fails to read leaves the plug's state
    // untouched.
    if (PlugWrap::readStateChunk(iData, iSize > 0 ? static_cast<size_t>(iSize) : 0, state))
        fPlug->setState(state);
}

void JuceWrapFilter::beginEditParam(int iIndex)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::beginEditParam");
    // While iMakePlug runs, and while the destructor's reset deletes the plug, fPlug is empty, so
    // gestures the plug reports then are dropped.
    if (fPlug)
        beginParameterChangeGesture(iIndex);
}

void JuceWrapFilter::setEditParam(int iIndex, float iValue)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::setEditParam");
    if (fPlug)
        sendParamChangeMessageToListeners(iIndex, iValue);
}

void JuceWrapFilter::endEditParam(int iIndex)
{
    QRV_TRACE_SCOPE("JuceWrapFilter::endEditParam");
    if (fPlug)
        endParameterChangeGesture(iIndex);
}

std::string JuceWrapFilter::getWrapperType()
{
    // The framework's enum is passed as its code; PluginFilter.cpp asserts the codes the texts are
    // keyed on.
    return PlugWrap::wrapperTypeText(static_cast<int>(wrapperType));
}

std::string JuceWrapFilter::getStandaloneAppName()
{
    auto* app = juce::JUCEApplicationBase::getInstance();
    // Empty when no framework application object exists.
    return app ? app->getApplicationName().toStdString() : std::string();
}

void JuceWrapFilter::getEditorSize(int& oWidth, int& oHeight)
{
    oWidth = fPlug->getWidth();
    oHeight = fPlug->getHeight();
}

void JuceWrapFilter::timerCallback()
{
    // The lock covers both the idle call and the dropped-MIDI read.
    const auto lock = lockHost();
    // Nothing catches above the framework's timer: an escaping exception would end the host.
    LogExceptions("JuceWrapFilter::timerCallback", [this] { fPlug->idle(); });
    const uint64_t dropped = getDroppedMidiCount();
    if (dropped != fDroppedMidiTraced)
    {
        QRV_TRACE("JuceWrapFilter: %llu host MIDI events dropped past %d per buffer",
                  static_cast<unsigned long long>(dropped - fDroppedMidiTraced), kMaxHostMidiEvents);
        fDroppedMidiTraced = dropped;
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
