#pragma once
// The sampler engine of one sampler block: the kit, one parameter set per kit-piece slot, the voice
// pool, the engine parameters (voice counts, pitch bend, vibrato, note tuning, loading indicator), the
// MIDI state and the note trigger.
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVSampler/cAEVoice.h"
#include "platform/audio/KVSampler/iOwnerCallbacks.h"
#include "platform/audio/KVSampler/scAEGlobals.h"
#include "platform/audio/KVShared/iAESampleDataSupplier.h"
#include "platform/common/DspSmoothing.h"
#include "platform/common/Model/iObserver.h"
#include "platform/common/cMidiEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Block
{
struct cBlockSpec;
}
namespace Model
{
class iStore;
class iObserverHandle;
} // namespace Model
class iQuilloGlobals;

// A supplier that needs no data: white noise, always loaded. The engine keeps one; no voice plays it.
class cTestSampleDataSupplier : public iAESampleDataSupplier
{
public:
    std::string GetName() override { return "test"; }
    bool IsMono() override { return false; }
    int GetLength() override { return 44100; }
    float GetSampleRate(int) override { return 44100.0f; }
    int GetLengthAndRate(float& oRate) override { return LengthAndRateApart(oRate); }
    int AlignPosition(int iPosition) override { return iPosition; }
    bool IsLoaded(int, int) override { return true; }
    void RequestLoad(int, int, int) override {}
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override;
    float GetLevelAt(int) override { return 0.1f; }
    int GetPeakPosition() override { return 66; }
    void ChangeUseCount(int) override {}
    int RunLoadJob(const cAESampleLoadJob&, int) override { return 66; }
    void UnloadIfUnused(int) override {}
};

// An offline render loads the missing heads of a starting note itself; it gives up on the note when they
// are still not readable after this long (the worker kept unloading them, or their files fail).
constexpr double kOfflineHeadLoadSeconds = 5.0;

class cZRAudioEngine : public iOwnerCallbacks, public Model::iObserver
{
public:
    // The slots listen on the record's first handle through the block's iListeners.
    cZRAudioEngine(const std::shared_ptr<scAEGlobals>& iGlobals, const Block::cBlockSpec& iSpec,
                   Block::cBlockListeners& iListeners);
    ~cZRAudioEngine() override;
    cZRAudioEngine(const cZRAudioEngine&) = delete;
    cZRAudioEngine& operator=(const cZRAudioEngine&) = delete;

    const std::shared_ptr<scAEGlobals>& GetGlobals() const { return fGlobals; }
    std::string GetPortName(int i) const { return fGlobals->GetPortSpec(i).fName; }
    void Prepare(double iSampleRate);
    void HandleMidiEvent(const cMidiEvent& iEvent); // [audio]
    // ioChannels: the kit channels' buffers; an array given again holds the same ones. // [audio]
    void RenderBlock(cAESilentMarks& ioSilent, int iNumChannels, float** ioChannels);
    double GetHostTimeSeconds();                                    // [audio]
    void TriggerNote(const cMidiEvent& iEvent, eTriggerMode iMode); // [audio]
    bool TryStartVoice(cAEStartRequest& ioRequest);                 // [audio]
    // Notes an offline render gave up on since the last report. // [any]
    int GetOfflineHeadTimeouts() const { return fOfflineHeadTimeouts.load(); }

    void UpdateSoloState() override;
    int GetFilterEnvUpdateRate() override { return fEngineState.fFilterEnvUpdateRate; }
    void OnSlotContentChanged() override;
    // On the thread that sets the ticks: both ("PrefaultTick" from the instance's idle, "IdleTimerTick"
    // from the GUI's) make the frames of a raised voice count present; the GUI's also runs the loading
    // indicator. A write of a parameter the render reads only raises its flag, on any writer's thread,
    // the audio thread's included. // [any]
    void objectChanged(int iId, int iUserId) override;

    const std::vector<std::shared_ptr<cAEKPSlotParams>>& GetSlots() const { return fSlots; }
    cAEVoicePool& GetVoicePool() { return *fVoicePool; }
    const cAEEngineState& GetEngineState() const { return fEngineState; }
    int8_t GetController(int iChannel, int iNumber) const { return fControllers[iChannel][iNumber]; }

private:
    void HandleControlChange(const cMidiEvent& iEvent);
    void PseudoNote(const cMidiEvent& iCause, int iOnNote, int iOffNote);
    void NoteOffToTrigger(const cMidiEvent& iCause, int iChannel, int iNote);
    float Param(int iId, float iDefault) const;
    // The blocking path of an offline render: loads the heads the request misses on this thread, within
    // kOfflineHeadLoadSeconds; true when all are readable. After the bound has run out once, the notes of
    // the same render no longer wait (until real time or the next prepare). // [audio]
    bool LoadHeadsBlocking(const cAEStartRequest& iRequest);
    // Logs the notes an offline render gave up on; never on the audio thread.
    void ReportOfflineHeadTimeouts();
    // The values of the engine parameters the render reads, taken from the store. // [audio]
    void ReadRenderParams();

    std::shared_ptr<Model::iObserverHandle> fHandle;
    cTestSampleDataSupplier fTestSupplier;
    std::unique_ptr<cAEVoicePool> fVoicePool;
    std::shared_ptr<scAEGlobals> fGlobals;
    std::vector<std::shared_ptr<cAEKPSlotParams>> fSlots;
    std::shared_ptr<Model::iStore> fStore;
    int8_t fControllers[16][128] = {};
    int8_t fHeldCount[16][128] = {};
    int8_t fSustainPending[16][128] = {};
    int8_t fSostenutoHeld[16][128] = {};
    bool fNoteStarted = false;
    cAELinearRamp fPitchBendRamp{0, 0, 0, 0, 1000000.0f, 0.0001f, 8, 0, -1};
    cAELinearRamp fXModRamp{0, 0, 0, 0, 1000000.0f, 0.0001f, 64, 0, -1};
    cAEEngineState fEngineState;
    std::shared_ptr<iQuilloGlobals> fQuilloGlobals;
    std::string fPrefix;

    int fVoiceCounterId = -1, fTotalVoiceCountId = -1, fMinActiveVoiceCountId = -1,
        fMaxActiveVoiceCountId = -1;
    int fLoadingProgressId = -1, fLoadingDataId = -1, fIdleTimerTickId = -1, fFilterEnvUpdateRateId = -1;
    int fPrefaultTickId = -1;
    int fPitchBendId = -1, fPitchBendRangeUpId = -1, fPitchBendRangeDownId = -1;
    int fNoteTuningIds[128];
    int fTraceFilenamesId = -1, fVibratoRateId = -1, fVibratoDepthId = -1, fVibratoXModId = -1, fXModId = -1;
    int fHostTempoId = -1, fHostPositionId = -1, fFXResetCounterId = -1;
    // The audio engine's "NonRealtime": the host renders offline, so a note waits for its heads.
    int fNonRealtimeId = -1;
    std::atomic<int> fOfflineHeadTimeouts{0};
    bool fOfflineWaitGivenUp = false;
    // Raised by a write of any parameter the render reads (heard on the immediate handle, on the writer's
    // thread, after the value is published); the render reads them again only then. Its reads, as of the
    // last time: the voice counts, the filter update rate, the bend's target, the vibrato's rate, depth and
    // cross-modulation, the cross-modulation.
    std::atomic<bool> fRenderParamsChanged{true};
    int fMinActiveParam = 1, fMaxActiveParam = 1, fTotalParam = 1, fFilterEnvUpdateRateParam = 2;
    float fBendTarget = 0.0f, fXModParam = 0.0f, fVibratoRateParam = 0.1f, fVibratoDepthParam = 0.0f,
          fVibratoXModParam = 0.5f;
};
