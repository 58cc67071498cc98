// What the booted instance answers the host and the GUI: exposed parameters both ways, channels, the
// audio road, the state map, the model listener and the boot script's procedures.
#include "engine/Quillo/ExceptionAlert.h"
#include "engine/Gui/PlugState.h"
#include "engine/Gui/reportGUIError.h"
#include "engine/Quillo/cQuilloInstance.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/Alert.h"
#include "platform/common/DspDenormals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxThreads.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "platform/common/QueuedLog.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace
{
// The instance whose setParam runs on this thread: its own listener ignores that write. Hosts call
// setParam from several threads, so one flag per instance would let one thread's guard hide another's edit.
thread_local const cQuilloInstance* tSettingFromHost = nullptr;

// A switch bound late in the boot reads 0 on a partly booted instance.
float switchValue(const Model::cFloatWrap& iWrap)
{
    return iWrap.getId() == -1 ? 0.0f : iWrap.get();
}

// The face's lock held, and the depth of its work on this thread counted, for the scope's life.
class cFaceScope
{
public:
    cFaceScope(OmxThreads::Mutex& iMutex, int& ioDepth)
        : fLock(iMutex), fDepth(ioDepth), fNested(fDepth++ > 0)
    {
    }
    ~cFaceScope() { --fDepth; }
    cFaceScope(const cFaceScope&) = delete;
    cFaceScope& operator=(const cFaceScope&) = delete;
    // The face's work was already under way on this thread.
    bool nested() const { return fNested; }

private:
    const OmxThreads::MutexLock fLock;
    int& fDepth;
    const bool fNested;
};

std::string format(const char* iFormat, double iValue)
{
    char text[64];
    std::snprintf(text, sizeof text, iFormat, iValue);
    return text;
}
} // namespace

float cQuilloInstance::getFloat(const char* iName, float iMissing) const
{
    const int id = fStore ? fStore->lookupId(iName) : -1;
    return id == -1 ? iMissing : fStore->getFloat(id);
}

int cQuilloInstance::exposedIndex(int iIndex) const
{
    if (fHostExposedParamIdToModelId.empty())
        return -1;
    return iIndex < 0 || iIndex >= static_cast<int>(fHostExposedParamIdToModelId.size()) ? 0 : iIndex;
}

int cQuilloInstance::findExposedIndex(int iModelId) const
{
    for (size_t i = 0; i < fHostExposedParamIdToModelId.size(); ++i)
        if (fHostExposedParamIdToModelId[i] == iModelId)
            return static_cast<int>(i);
    return -1;
}

bool cQuilloInstance::hasEditor()
{
    return getFloat("HasEditor", 0.0f) != 0.0f;
}

PlugWrap::iGUI* cQuilloInstance::createGUI(PlugWrap::iHostGUI* iHostGUI)
{
    return fGUI ? fGUI->openWindow(fHost, iHostGUI) : nullptr;
}

std::string cQuilloInstance::getName()
{
    QRV_TRACE_SCOPE("cQuilloInstance::getName");
    return "testPlug??";
}

int cQuilloInstance::getWidth()
{
    QRV_TRACE_SCOPE("cQuilloInstance::getWidth");
    return Model::truncateToInt(getFloat("PlugWidth", 320.0f)) +
           (getFloat("big_debug", 0.0f) != 0.0f ? 400 : 0);
}

int cQuilloInstance::getHeight()
{
    QRV_TRACE_SCOPE("cQuilloInstance::getHeight");
    return Model::truncateToInt(getFloat("PlugHeight", 480.0f)) +
           (getFloat("big_debug", 0.0f) != 0.0f ? 200 : 0);
}

int cQuilloInstance::getParamCount()
{
    QRV_TRACE_SCOPE("cQuilloInstance::getParamCount");
    return static_cast<int>(fHostExposedParamIdToModelId.size());
}

std::string cQuilloInstance::getParamName(int iIndex)
{
    QRV_TRACE_SCOPE("cQuilloInstance::getParamName");
    const int index = exposedIndex(iIndex);
    return index == -1 ? std::string() : fHostExposedNames[static_cast<size_t>(index)];
}

float cQuilloInstance::getParamDefault(int iIndex)
{
    QRV_TRACE_SCOPE("cQuilloInstance::getParamDefault");
    return iIndex >= 1 && iIndex < getParamCount() ? 1.0f : 0.1f;
}

int cQuilloInstance::getInChannelCount()
{
    return Model::truncateToInt(getFloat("InChannels", 0.0f));
}

int cQuilloInstance::getOutChannelCount()
{
    return Model::truncateToInt(getFloat("OutChannels", 2.0f));
}

static std::string channelName(const std::shared_ptr<Model::iStore>& iStore, const char* iParamFormat,
                               const char* iDefaultFormat, int iIndex)
{
    char name[64];
    std::snprintf(name, sizeof name, iParamFormat, iIndex);
    const int id = iStore ? iStore->lookupId(name) : -1;
    if (id != -1)
    {
        std::string text;
        iStore->getString(id, text);
        return text;
    }
    std::snprintf(name, sizeof name, iDefaultFormat, iIndex);
    return name;
}

std::string cQuilloInstance::getInChannelName(int iIndex)
{
    QRV_TRACE_SCOPE("cQuilloInstance::getInChannelName");
    return channelName(fStore, "InChannelName%d", "InChannel%d", iIndex);
}

std::string cQuilloInstance::getOutChannelName(int iIndex)
{
    QRV_TRACE_SCOPE("cQuilloInstance::getOutChannelName");
    return channelName(fStore, "OutChannelName%d", "OutChannel%d", iIndex);
}

float cQuilloInstance::getParam(int iIndex)
{
    QRV_TRACE_SCOPE("cQuilloInstance::getParam");
    const int index = exposedIndex(iIndex);
    return index == -1 ? 0.0f : fStore->getFloat(fHostExposedParamIdToModelId[static_cast<size_t>(index)]);
}

std::string cQuilloInstance::formatParamText(float iValue, const std::string& iStyle)
{
    if (iStyle == "%")
        return format("%.0f %%", iValue * 100.0f);
    if (iStyle == "sdb")
        return iValue <= 0.0f ? "-inf" : format("%.1f dB", 40.0f * iValue - 29.0f - 1.0f / iValue);
    if (iStyle == "kdb")
        return iValue <= 0.0f ? "-inf" : format("%.1f dB", 18.0f * iValue - 7.0f - 1.0f / iValue);
    if (iStyle == "lhz")
        return format("%.0f Hz", 20.0f * std::pow(1000.0f, iValue));
    return format("%.2f%%", iValue);
}

std::string cQuilloInstance::getParamAsText(int iIndex)
{
    QRV_TRACE_SCOPE("cQuilloInstance::getParamAsText");
    const int index = exposedIndex(iIndex);
    if (index == -1)
        return std::string();
    return formatParamText(getParam(index), fHostTextStyles[static_cast<size_t>(index)]);
}

void cQuilloInstance::setParam(int iIndex, float iValue)
{
    QRV_TRACE_SCOPE("cQuilloInstance::setParam");
    const int index = exposedIndex(iIndex);
    if (index == -1)
        return;
    const cQuilloInstance* outer = tSettingFromHost;
    tSettingFromHost = this;
    try
    {
        if (switchValue(fBlockAutomationFromHost) == 0.0f)
        {
            QRV_TRACE("cQuilloInstance::setParam %s %f",
                      fHostExposedNames[static_cast<size_t>(index)].c_str(), iValue);
            // Both formats' hosts speak 0..1; NaN is no value at all.
            if (!std::isnan(iValue))
                fStore->setFloat(fHostExposedParamIdToModelId[static_cast<size_t>(index)],
                                 toHostRange(iValue));
        }
    }
    catch (...)
    {
    }
    tSettingFromHost = outer;
}

void cQuilloInstance::objectChanged(int iId, int iUserId)
{
    QRV_TRACE_SCOPE("cQuilloInstance::objectChanged");
    switch (iUserId)
    {
    case -103:
        // It saves a file: asked on the audio thread, the message thread's idle does it.
        if (OmxThreads::isRealtimeThread())
            fTraceMonitorPending.store(true);
        else
            applyModelTraceMonitor(true);
        return;
    case -104:
        // A parameter a kept entry names may have joined the state; the audio thread leaves it to idle.
        if (OmxThreads::isRealtimeThread())
            fKeptStatePending.store(true);
        else
            fKeptState.applyJoined(fStore);
        return;
    case -102:
        fProcessTime.setEnabled(fStore->getFloat(iId) != 0.0f);
        return;
    case -101:
    {
        const float value = fStore->getFloat(iId);
        if (value != 0.0f)
        {
            if (fHost)
                fHost->requestReboot(Model::truncateToInt(value));
            fStore->setFloat(iId, 0.0f);
        }
        return;
    }
    case -100:
        SetTraceEnabled(fStore->getFloat(iId) != 0.0f);
        return;
    default:
        break;
    }
    if (iUserId < 0 || iUserId >= getParamCount() || tSettingFromHost == this || !fHost)
        return;
    // The audio thread never calls the host: the message thread's idle reports the latest value.
    if (OmxThreads::isRealtimeThread())
    {
        fPendingHostReports[static_cast<size_t>(iUserId)].store(true);
        fHostReportsPending.store(true);
        return;
    }
    reportToHost(iUserId);
}

void cQuilloInstance::reportToHost(int iIndex)
{
    const float value = fStore->getFloat(fHostExposedParamIdToModelId[static_cast<size_t>(iIndex)]);
    if (fEditGestures[static_cast<size_t>(iIndex)])
        fHost->setEditParam(iIndex, value);
    else if (switchValue(fAlwaysPushAutomationToHost) != 0.0f)
    {
        fHost->beginEditParam(iIndex);
        fHost->setEditParam(iIndex, value);
        fHost->endEditParam(iIndex);
    }
}

void cQuilloInstance::runAudioThreadRequests()
{
    if (fTraceMonitorPending.exchange(false))
        applyModelTraceMonitor(true);
    if (fKeptStatePending.exchange(false))
        fKeptState.applyJoined(fStore);
    if (!fHostReportsPending.exchange(false) || !fHost)
        return;
    for (size_t i = 0; i < fHostExposedParamIdToModelId.size(); ++i)
    {
        if (fPendingHostReports[i].exchange(false))
            reportToHost(static_cast<int>(i));
    }
}

void cQuilloInstance::applyModelTraceMonitor(bool iSave)
{
    std::string text;
    fStore->getString(Model::nameToIdThrowOnFail(fStore, "model_trace_monitor"), text);
    if (text.empty())
        fStore->setModelMonitor(false, nullptr);
    else if (text == "*")
        fStore->setModelMonitor(true, nullptr);
    else
    {
        std::vector<std::string> pieces;
        SplitString(pieces, text, " ");
        fStore->setModelMonitor(true, &pieces);
    }
    if (iSave)
        fGlobals->saveTextResource("user", "Settings/model_trace_monitor.txt", false, text);
}

void cQuilloInstance::beginEdit(int iModelId)
{
    const int index = findExposedIndex(iModelId);
    if (index == -1 || fEditGestures[static_cast<size_t>(index)])
        return;
    fEditGestures[static_cast<size_t>(index)] = true;
    if (fHost)
        fHost->beginEditParam(index);
}

void cQuilloInstance::endEdit(int iModelId)
{
    const int index = findExposedIndex(iModelId);
    if (index == -1 || !fEditGestures[static_cast<size_t>(index)])
        return;
    fEditGestures[static_cast<size_t>(index)] = false;
    if (fHost)
        fHost->endEditParam(index);
}

void cQuilloInstance::pushAutomationToHost()
{
    for (int i = 0; i < getParamCount(); ++i)
    {
        const int id = fHostExposedParamIdToModelId[static_cast<size_t>(i)];
        fStore->setFloat(id, fAutomationMirrorBackup[static_cast<size_t>(i)]);
        if (!fHost)
            continue;
        fHost->beginEditParam(i);
        fHost->setEditParam(i, fStore->getFloat(id));
        fHost->endEditParam(i);
    }
}

std::string cQuilloInstance::getWrapperType()
{
    return fHost ? fHost->getWrapperType() : std::string();
}

std::shared_ptr<Block::iBlockFactory> cQuilloInstance::getBlockFactory()
{
    return fEngine ? fEngine->getBlockFactory() : nullptr;
}

void cQuilloInstance::proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
                           Diluculum::LuaValueList&)
{
    auto argument = [&](size_t iIndex) -> const Diluculum::LuaValue&
    {
        if (iParams.size() <= iIndex)
            throw std::runtime_error(iName + ": expected " + std::to_string(iIndex) + " arguments");
        return iParams[iIndex];
    };
    if (iName == "restartAsAdmin")
        fGlobals->getIOResourceInstance()->restartAsAdmin();
    else if (iName == "testme")
    {
        argument(1).asNumber();
        argument(2).asString();
    }
    else if (iName == "OnVolumeChange")
        argument(1).asNumber();
}

void cQuilloInstance::prepare(int iNumIn, int iNumOut, double iSampleRate, int iBlockSize)
{
    QRV_TRACE_SCOPE("cQuilloInstance::prepare");
    if (fEngine)
        fEngine->prepare(iNumIn, iNumOut, iSampleRate, iBlockSize);
}

void cQuilloInstance::setNonRealtime(bool iNonRealtime)
{
    // Hosts call it from places that must not throw (the framework's setNonRealtime is noexcept).
    try
    {
        if (fEngine)
            fEngine->setNonRealtime(iNonRealtime);
    }
    catch (...)
    {
    }
}

namespace
{
void silenceOutputs(int iNumFrames, int iNumOut, float** oOut)
{
    for (int c = 0; c < iNumOut; ++c)
        std::fill(oOut[c], oOut[c] + std::max(iNumFrames, 0), 0.0f);
}
} // namespace

void cQuilloInstance::process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut,
                              int iMidiCount, cMidiEvent* iMidi, const PlugWrap::cTransport* iTransport)
{
    // Lines and the alert of this call travel to the message thread: no file, lock or allocation here.
    cQueuedLogScope queuedLog;
    QRV_TRACE_SCOPE("cQuilloInstance::process");
    OmxThreads::RealtimeThreadScope realtime;
    // A partly booted instance is silent, and so is a failed one until the next prepare.
    if (!fEngine || fEngine->hasFailed())
    {
        silenceOutputs(iNumFrames, iNumOut, oOut);
        return;
    }
    // Denormals flush to zero on the whole audio road: the guarded loops give the same results either way,
    // and those without a guard of their own never reach the slow range near silence.
    const cScopedFlushDenormals flush;
    cMeasureTimeScope measure(fProcessTime);
    if (fProcessTime.isEnabled() && fProcessTime.getCount() > 32)
    {
        // The measured total of the intervals since the last push, in milliseconds.
        fProcessTimeHistory.push(static_cast<float>(static_cast<double>(fProcessTime.getTotal()) / 1.0e6));
        fProcessTime.resetTotals();
    }
    try
    {
        if (iTransport)
        {
            QRV_TRACE_SCOPE("cQuilloInstance::updateTransport");
            fEngine->updateTransport(iTransport->fBpm, iTransport->fIsPlaying, iTransport->fPpqPosition,
                                     iTransport->fResync);
        }
        fStore->dispatchNotifications(fDeferredHandle);
        fBootLua->sendNotifications();
        fEngine->process(iNumFrames, iNumIn, iIn, iNumOut, oOut, iMidiCount, iMidi);
    }
    catch (...)
    {
        fEngine->latchFailure();
        silenceOutputs(iNumFrames, iNumOut, oOut);
        alertCurrentException("cQuilloInstance::process exception: ",
                              "cQuilloInstance::processunknown exception");
    }
}

void cQuilloInstance::getState(PlugWrap::tStateMap& oState)
{
    QRV_TRACE_SCOPE("cQuilloInstance::getState");
    if (!fStore)
        return;
    fKeptState.get(fStore, oState);
    if (!IsTraceEnabled())
        return;
    const size_t count = std::min(fHostExposedParamIdToModelId.size(), fAutomationMirrorBackup.size());
    for (size_t i = 0; i < count; ++i)
    {
        const int id = fHostExposedParamIdToModelId[i];
        LogMessage("getState() %d = (%s) %f", static_cast<int>(i), fStore->idToName(id),
                   static_cast<double>(fStore->getFloat(id)));
    }
}

void cQuilloInstance::setState(const PlugWrap::tStateMap& iState)
{
    QRV_TRACE_SCOPE("cQuilloInstance::setState");
    if (!fStore || !fGlobals)
        return;
    fKeptState.set(fStore, *fGlobals, iState);
    backUpAutomationMirror();
    // A host may render as soon as the call returns (a session opened and bounced at once): the face's
    // reaction to the state must not wait for the message thread's next idle.
    settleFace();
}

void cQuilloInstance::backUpAutomationMirror()
{
    const int mirrorId = fStore->lookupId("Set_AutomationMirror");
    if (mirrorId == -1)
        return;
    std::vector<int32_t> ids;
    Model::readParamSet(fStore, mirrorId, ids);
    if (ids.size() != fHostExposedParamIdToModelId.size())
    {
        QRV_TRACE("WARNING Set_AutomationMirror: params.size() != fHostExposedParamIdToModelId.size()");
        return;
    }
    fAutomationMirrorBackup.clear();
    for (int32_t id : ids)
    {
        const float value = fStore->getFloat(id);
        QRV_TRACE("Set_AutomationMirror: backup %s = %f", fStore->idToName(id), static_cast<double>(value));
        fAutomationMirrorBackup.push_back(value);
    }
}

void cQuilloInstance::settleFace()
{
    if (!fGUI)
        return;
    const cFaceScope face(fFaceMutex, fFaceDepth);
    // A state call made from inside the face's own work on this thread (a host answering a reported edit
    // with a state) leaves the delivery to the work under way, which is not re-entered.
    if (face.nested())
        return;
    try
    {
        settle("state", [this] { return fGUI->getPendingWorkCount(); });
    }
    catch (...)
    {
        // The state is applied: a script's failure is the face's to report, not the host's call's.
        reportCurrentGUIException("cQuilloInstance::setState caught exception: ",
                                  "cQuilloInstance::setState caught unknown exception");
    }
}

void cQuilloInstance::idle()
{
    DrainQueuedLog();
    runAudioThreadRequests();
    if (fGUI)
    {
        const cFaceScope face(fFaceMutex, fFaceDepth);
        fGUI->idle();
    }
    if (fEngine)
    {
        fEngine->releaseRetiredRoots();
        fEngine->prefaultAhead();
    }
    if (fStore)
    {
        fStore->releaseRetiredValues();
        fStore->prefaultQueuesAhead();
        // Another start may have had the planned name when the log's first line came.
        if (fGlobals && GetLogFileChanges() != fLogFileChanges)
            publishLogFile();
    }
}
