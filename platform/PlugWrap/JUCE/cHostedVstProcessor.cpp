/*
 * Runs a plug-in from a sibling library as a framework processor. The constructor loads the
 * library, opens its effect and adds the processor to a live set; unloadSiblingLibraries closes
 * every processor still in that set. prepareToPlay suspends the effect, sizes the stretch buffers
 * and resumes it. processHost cuts each host buffer into prepared-length stretches, each with its
 * own events and playhead time. The effect's calls come back through hostCallback, which answers
 * time from the audio thread's live record or a per-thread copy. It sends parameter reports on at
 * once from the audio or message thread and queues them from any other thread.
 */
#include "platform/PlugWrap/JUCE/cHostedVstProcessor.h"

#include "platform/PlugWrap/JUCE/HostedEffectEditor.h"
#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"
#include "platform/common/DspDenormals.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace
{
// The live processors, so the library's unload can release the siblings of those never closed.
std::mutex sLiveMutex;
// Guarded by sLiveMutex: the constructor inserts, and the destructor erases before closing.
std::set<cHostedVstProcessor*> sLive;

// How often the sibling's queued reports go to the outer host.
constexpr int kReportDeliveryMs = 10;

void silence(float* oChannel, int iNumFrames)
{
    std::fill(oChannel, oChannel + iNumFrames, 0.0f);
}

// The host's time iFrames into its buffer: a playing transport has moved on by them, a stopped one has
// not.
vst24::VstTimeInfo timeAfter(const vst24::VstTimeInfo& iTime, int iFrames)
{
    // A stopped transport comes back unchanged.
    vst24::VstTimeInfo time = iTime;
    if ((time.flags & vst24::eTime_Playing) == 0)
        return time;
    time.samplePos += iFrames;
    // For example, 24000 frames at 48000 Hz and 120 bpm move ppqPos by 24000 / 48000 * 120 / 60 =
    // 1.0 quarter note. This happens only when both tempo and position are valid.
    if ((time.flags & vst24::eTime_PpqValid) != 0 && (time.flags & vst24::eTime_TempoValid) != 0 &&
        time.sampleRate > 0)
        time.ppqPos += iFrames / time.sampleRate * time.tempo / 60.0;
    return time;
}

// Marks the thread inside processHost for the time of the call.
class cProcessingMark
{
public:
    explicit cProcessingMark(std::atomic<std::thread::id>& ioMark) : fMark(ioMark)
    {
        fMark.store(std::this_thread::get_id());
    }
    // Clearing the mark on exit sends later time queries from this thread to the published copy.
    ~cProcessingMark() { fMark.store(std::thread::id()); }
    cProcessingMark(const cProcessingMark&) = delete;
    cProcessingMark& operator=(const cProcessingMark&) = delete;

private:
    std::atomic<std::thread::id>& fMark;
};
} // namespace

// The sibling's code stays mapped after its last instance (its threads are joined by then): unmapped, what
// its statics hold would be left unreachable.
cHostedVstProcessor::cHostedVstProcessor(const std::string& iPath)
    : fLibrary(std::make_unique<vst24::cPluginLibrary>(iPath, true))
{
    QRV_TRACE_SCOPE("cHostedVstProcessor::cHostedVstProcessor");
    fHosted.attach(fLibrary->makeEffect(*this), this);
    fHosted.open();
    // No inputs for the framework, only kNumOutputs outputs.
    setPlayConfigDetails(0, kNumOutputs, fSampleRate.load(), fBlockSize.load());
    setLatencySamples(fHosted.initialDelay());
    std::lock_guard<std::mutex> lock(sLiveMutex);
    sLive.insert(this);
    startTimer(kReportDeliveryMs);
}

cHostedVstProcessor::~cHostedVstProcessor()
{
    QRV_TRACE_SCOPE("cHostedVstProcessor::~cHostedVstProcessor");
    stopTimer();
    // The set lock is released before the close, so the sibling's close runs without holding
    // sLiveMutex.
    std::unique_lock<std::mutex> lock(sLiveMutex);
    sLive.erase(this);
    lock.unlock();
    closeSibling();
}

void cHostedVstProcessor::closeSibling()
{
    // Already closed when the library's unload released it.
    if (!fLibrary)
        return;
    // A resumed effect is suspended before it closes.
    if (fResumed)
        fHosted.setMains(false);
    fResumed = false;
    // The sibling's last effect closing joins its threads and releases its globals.
    fHosted.close();
    // With fLibrary empty, a later call from the destructor or the unload returns at once.
    fLibrary.reset();
}

void unloadSiblingLibraries()
{
    // Processors closed here live on, and their destructors later find fLibrary empty.
    std::lock_guard<std::mutex> lock(sLiveMutex);
    for (cHostedVstProcessor* processor : sLive)
        processor->closeSibling();
    sLive.clear();
}

juce::AudioProcessorEditor* cHostedVstProcessor::createEditor()
{
    // The caller owns the editor.
    return HostedEffectEditor::make(*this, fHosted).release();
}

const juce::String cHostedVstProcessor::getName() const
{
    return fHosted.effectName();
}

void cHostedVstProcessor::prepareToPlay(double iSampleRate, int iBlockSize)
{
    QRV_TRACE_SCOPE("cHostedVstProcessor::prepareToPlay");
    // A host that prepares with 0 gets kUnknownBlockSize, and a longer host buffer goes through in
    // stretches of this length.
    fLength = iBlockSize > 0 ? iBlockSize : kUnknownBlockSize;
    fSampleRate.store(iSampleRate);
    fBlockSize.store(fLength);
    if (fResumed)
        fHosted.setMains(false);
    fHosted.setSampleRate(static_cast<float>(iSampleRate));
    fHosted.setBlockSize(fLength);
    fHosted.prepare(kMaxHostMidiEvents);
    const auto length = static_cast<size_t>(fLength);
    const int numIn = fHosted.numInputs();
    const int numOut = fHosted.numOutputs();
    // fSilence is one stretch of zeros that every input shares. fSpare holds a stretch per plug-in
    // output for outputs the host did not pass.
    fSilence.assign(length, 0.0f);
    fSpare.assign(length * static_cast<size_t>(numOut), 0.0f);
    fInputs.assign(static_cast<size_t>(numIn), fSilence.data());
    fOutputs.assign(static_cast<size_t>(numOut), nullptr);
    fHosted.setMains(true);
    fResumed = true;
    // Latency is read again, since the new rate or block size may change it.
    setLatencySamples(fHosted.initialDelay());
}

void cHostedVstProcessor::releaseResources()
{
    if (fResumed)
        fHosted.setMains(false);
    fResumed = false;
}

void cHostedVstProcessor::setNonRealtime(bool iNonRealtime) noexcept
{
    // This is compared before the base call updates isNonRealtime, so the effect hears only a real
    // change, and only while loaded.
    const bool changed = iNonRealtime != isNonRealtime();
    juce::AudioProcessor::setNonRealtime(iNonRealtime);
    if (changed && fLibrary)
        fHosted.dispatch(vst24::eEff_StartProcess);
}

void cHostedVstProcessor::processHost(int iNumFrames, int, float**, int iNumOut, float** oOut)
{
    // The list is taken first, so it empties even for an empty buffer or a suspended effect and no
    // event carries into the next buffer.
    const int count = takeHostMidi(iNumFrames);
    if (iNumFrames <= 0)
        return;
    if (!fResumed || fLength <= 0)
    {
        for (int k = 0; k < iNumOut; ++k)
            silence(oOut[k], iNumFrames);
        return;
    }
    const cProcessingMark processing(fProcessingThread);
    fTimeValid = readPlayHead(fTime);
    // Other threads read this copy with its validity, never fTime itself.
    fPublishedTime.store(cPublishedTime{fTime, fTimeValid ? 1 : 0});
    // A host buffer longer than prepared goes through in prepared stretches, each with its own events and
    // the time of its own first frame, as a host sending blocks of the prepared length would give it.
    const vst24::VstTimeInfo bufferTime = fTime;
    cMidiEvent* midi = hostMidi();
    int first = 0;
    // For example, prepared 512 and host 1200 give stretches of 512, 512 and 176 frames, and an
    // event at frame 600 goes to the second stretch at time 88. takeHostMidi sorted and clamped
    // the times, so one forward walk hands out every event.
    for (int start = 0; start < iNumFrames; start += fLength)
    {
        // The first stretch keeps the playhead's time as read.
        if (start > 0 && fTimeValid)
            fTime = timeAfter(bufferTime, start);
        const int frames = std::min(fLength, iNumFrames - start);
        int last = first;
        while (last < count && midi[last].fTime < start + frames)
            midi[last++].fTime -= start;
        processStretch(start, frames, iNumOut, oOut, midi + first, last - first);
        first = last;
    }
}

void cHostedVstProcessor::processStretch(int iStart, int iNumFrames, int iNumOut, float** oOut,
                                         cMidiEvent* iMidi, int iCount)
{
    // Every plug-in output gets memory: the host's channel at this stretch's offset, or its own
    // stretch of fSpare.
    const int numOut = static_cast<int>(fOutputs.size());
    for (int k = 0; k < numOut; ++k)
        fOutputs[static_cast<size_t>(k)] =
            k < iNumOut ? oOut[k] + iStart : fSpare.data() + static_cast<size_t>(k) * fSilence.size();
    // A plug-in may write into its inputs: they are silent again for every stretch.
    if (!fInputs.empty())
        silence(fSilence.data(), iNumFrames);
    // The stretch's events go in before its audio.
    fHosted.processEvents(iMidi, iCount);
    // A plug-in whose pin counts changed since the prepare (events may change them) would reach past the
    // arrays sized for them: silence until the next prepare sizes them anew.
    const vst24::AEffect& record = *fHosted.record();
    if (record.numInputs != static_cast<int32_t>(fInputs.size()) ||
        record.numOutputs != static_cast<int32_t>(fOutputs.size()))
    {
        for (int k = 0; k < iNumOut; ++k)
            silence(oOut[k] + iStart, iNumFrames);
        return;
    }
    {
        // The library's loops are not ours to guard: denormals flush to zero while it runs.
        const cScopedFlushDenormals flush;
        fHosted.process(fInputs.data(), fOutputs.data(), iNumFrames);
    }
    // Host outputs beyond the plug-in's are silenced.
    for (int k = numOut; k < iNumOut; ++k)
        silence(oOut[k] + iStart, iNumFrames);
}

void cHostedVstProcessor::processHostBypassed(int iNumFrames, int, float**, int iNumOut, float** oOut)
{
    // The list is emptied so bypassed events do not reach the next buffer; inputs are ignored and
    // every output is silenced, with a negative count treated as 0.
    clearHostMidi();
    for (int k = 0; k < iNumOut; ++k)
        silence(oOut[k], std::max(iNumFrames, 0));
}

double cHostedVstProcessor::getTailLengthSeconds() const
{
    const double rate = fSampleRate.load();
    // The tail in samples over the rate: 4800 at 48000 Hz gives 0.1 s, and 0 before a rate is
    // known.
    return rate > 0 ? static_cast<double>(fHosted.tailSize()) / rate : 0.0;
}

void cHostedVstProcessor::getStateInformation(juce::MemoryBlock& oData)
{
    const std::vector<uint8_t> chunk = fHosted.getChunk();
    oData.replaceAll(chunk.data(), chunk.size());
}

void cHostedVstProcessor::setStateInformation(const void* iData, int iSize)
{
    // Null or empty state leaves the plug-in's state as it is.
    if (iData == nullptr || iSize <= 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(iData);
    fHosted.setChunk(std::vector<uint8_t>(bytes, bytes + iSize));
}

const juce::String cHostedVstProcessor::getOutputChannelName(int iIndex) const
{
    vst24::VstPinProperties pin{};
    // The index is checked against the output count before the pin is asked for; an unknown pin
    // gives an empty name.
    return iIndex < fHosted.numOutputs() && fHosted.pinProperties(false, iIndex, pin)
               ? juce::String(pin.label)
               : juce::String();
}

bool cHostedVstProcessor::isOutputChannelStereoPair(int iIndex) const
{
    vst24::VstPinProperties pin{};
    return iIndex < fHosted.numOutputs() && fHosted.pinProperties(false, iIndex, pin) &&
           (pin.flags & vst24::ePin_IsStereo) != 0;
}

int cHostedVstProcessor::getNumParameters()
{
    return fHosted.numParams();
}

const juce::String cHostedVstProcessor::getParameterName(int iIndex)
{
    return fHosted.paramName(iIndex);
}

float cHostedVstProcessor::getParameter(int iIndex)
{
    return fHosted.getParameter(iIndex);
}

const juce::String cHostedVstProcessor::getParameterText(int iIndex)
{
    return fHosted.paramDisplay(iIndex);
}

void cHostedVstProcessor::setParameter(int iIndex, float iValue)
{
    fHosted.setParameter(iIndex, iValue);
}

bool cHostedVstProcessor::readPlayHead(vst24::VstTimeInfo& oTime)
{
    auto* head = getPlayHead();
    // With no playhead or no position, false comes back and the effect is told there is no time.
    const auto position = head ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    if (!position.hasValue())
        return false;
    vst24::VstTimeInfo& time = oTime;
    time = vst24::VstTimeInfo{};
    time.sampleRate = fSampleRate.load();
    // A missing sample position counts as 0.
    time.samplePos = static_cast<double>(position->getTimeInSamples().orFallback(0));
    int32_t flags = position->getIsPlaying() ? vst24::eTime_Playing : 0;
    if (const auto bpm = position->getBpm())
    {
        time.tempo = *bpm;
        flags |= vst24::eTime_TempoValid;
    }
    if (const auto ppq = position->getPpqPosition())
    {
        time.ppqPos = *ppq;
        flags |= vst24::eTime_PpqValid;
    }
    if (const auto bar = position->getPpqPositionOfLastBarStart())
    {
        time.barStartPos = *bar;
        flags |= vst24::eTime_BarsValid;
    }
    if (const auto loop = position->getLoopPoints())
    {
        time.cycleStartPos = loop->ppqStart;
        time.cycleEndPos = loop->ppqEnd;
        // Loop points alone make the cycle valid; it is active only while the host loops.
        flags |= vst24::eTime_CycleValid | (position->getIsLooping() ? vst24::eTime_CycleActive : 0);
    }
    if (const auto signature = position->getTimeSignature())
    {
        time.timeSigNumerator = signature->numerator;
        time.timeSigDenominator = signature->denominator;
        flags |= vst24::eTime_TimeSigValid;
    }
    time.flags = flags;
    return true;
}

const vst24::VstTimeInfo* cHostedVstProcessor::currentTime()
{
    // The processing thread gets the live record, which processHost moves on for each stretch.
    if (fProcessingThread.load() == std::this_thread::get_id())
        return fTimeValid ? &fTime : nullptr;
    cPublishedTime* copy = nullptr;
    {
        const std::lock_guard<std::mutex> lock(fTimeCopiesMutex);
        // Each other thread keeps its own copy in the map, made on its first call. The pointer it
        // gets is not rewritten by loads on other threads.
        copy = &fTimeCopies[std::this_thread::get_id()];
    }
    return fPublishedTime.load(*copy) && copy->fValid ? &copy->fTime : nullptr;
}

void cHostedVstProcessor::reportToHost(const cHostReport& iReport)
{
    // On the processing thread the report goes straight on.
    if (fProcessingThread.load() == std::this_thread::get_id())
    {
        sendToHost(iReport);
        return;
    }
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    // On the message thread, earlier queued reports go first, so the host hears them in order.
    if (messages && messages->isThisTheMessageThread())
    {
        deliverHostReports();
        sendToHost(iReport);
        return;
    }
    // A full queue drops the report and counts it.
    if (fReports.push(1, &iReport) != 1)
        fDroppedReports.fetch_add(1);
}

void cHostedVstProcessor::deliverHostReports()
{
    cHostReport report{};
    while (fReports.pop(1, &report) == 1)
        sendToHost(report);
}

void cHostedVstProcessor::sendToHost(const cHostReport& iReport)
{
    // Only automation and edit begin and end reach the framework; other opcodes are ignored.
    switch (iReport.fOpcode)
    {
    case vst24::eHost_Automate:
        sendParamChangeMessageToListeners(iReport.fIndex, iReport.fValue);
        break;
    case vst24::eHost_BeginEdit:
        beginParameterChangeGesture(iReport.fIndex);
        break;
    case vst24::eHost_EndEdit:
        endParameterChangeGesture(iReport.fIndex);
        break;
    default:
        break;
    }
}

intptr_t cHostedVstProcessor::hostCallback(vst24::AEffect*, int32_t iOpcode, int32_t iIndex, intptr_t, void*,
                                           float iOpt)
{
    // Callbacks come while the entry runs too, before the record is attached.
    const bool attached = fHosted.record() != nullptr;
    // A parameter report counts only once the record is attached and its index is within the
    // plug-in's parameter count.
    const bool known = attached && iIndex >= 0 && iIndex < fHosted.numParams();
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        return vst24::kVstVersion;
    case vst24::eHost_GetSampleRate:
        // The rate goes back as an integer, with any fraction cut off.
        return static_cast<intptr_t>(fSampleRate.load());
    case vst24::eHost_GetBlockSize:
        return fBlockSize.load();
    case vst24::eHost_GetTime:
        // The time record's address goes back as the integer, or 0 when no time is known.
        return reinterpret_cast<intptr_t>(currentTime());
    case vst24::eHost_GetCurrentProcessLevel:
        return isNonRealtime() ? vst24::kProcessLevelOffline : vst24::kProcessLevelRealtime;
    case vst24::eHost_Automate:
        if (known)
            reportToHost({iOpcode, iIndex, iOpt});
        return 0;
    case vst24::eHost_BeginEdit:
    case vst24::eHost_EndEdit:
        if (known)
            reportToHost({iOpcode, iIndex, 0.0f});
        // Begin and end edit return 1 even for an index that was not reported.
        return 1;
    case vst24::eHost_IOChanged:
        // Before the record is attached the constructor reads the latency itself.
        if (attached)
            setLatencySamples(fHosted.initialDelay());
        return 1;
    default:
        return 0;
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

bool cHostedVstProcessor::hasContent() const
{
    // The sibling tells of an empty boot through a canDo query, so content is assumed unless it
    // says otherwise.
    return !fHosted.canDo(kCanDoBootedWithoutContent);
}

bool cHostedVstProcessor::hasKit() const
{
    return !fHosted.canDo(kCanDoBootedWithoutKit);
}

std::string cHostedVstProcessor::bootError() const
{
    // The sibling gives only the fact of the failure, so the text is fixed and points to its log.
    return fHosted.canDo(kCanDoBootFailed)
               ? "the boot or its audio script failed: the engine library's log says why"
               : std::string();
}
