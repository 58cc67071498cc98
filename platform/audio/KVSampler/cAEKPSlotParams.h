#pragma once
// The model parameters of one kit-piece slot and their converted values: kit-piece selections and gains,
// levels, pitch, the three envelope tables, filters, velocity maps, note ranges and the channel mixer
// with the routing of the voice channels to the kit channels. Changes arrive on the audio thread (handle A
// for the selections and "ChannelMixer", the slot's own deferred handle for the rest).
#include "platform/audio/BlockSystem/cBlockListeners.h"
#include "platform/audio/KVSampler/cAEEnvelope.h"
#include "platform/audio/KVSampler/cAEVoiceFilter.h"
#include "platform/audio/KVSampler/iOwnerCallbacks.h"
#include "platform/audio/KVSampler/scAEGlobals.h"
#include "platform/common/Model/ParamSets.h"
#include "platform/common/Model/iObserver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Model
{
class iStore;
class iObserverHandle;
} // namespace Model
class iQuilloGlobals;
class iMultiSample;

constexpr int kAENumSlotParams = 84;
constexpr int kAENumSelectionKinds = 4;
constexpr int kAEMaxSlotStacks = 1024;
constexpr int kAEChannelMixerBytes = 256; // the text is read into a fixed buffer: at most 255 bytes

// The slot parameters by user id (the order of the table and of the registration).
enum eSlotParam
{
    eSlotParam_KPSelection,
    eSlotParam_ReleaseKPSelection,
    eSlotParam_ReleaseKPGain,
    eSlotParam_PedalDownKPSelection,
    eSlotParam_PedalDownKPGain,
    eSlotParam_NoisesKPSelection,
    eSlotParam_NoisesKPGain,
    eSlotParam_Solo,
    eSlotParam_Mute,
    eSlotParam_Level,
    eSlotParam_SingleSample,
    eSlotParam_MicBalance,
    eSlotParam_EnvFiltersEnable,
    eSlotParam_Pitch_Enable,
    eSlotParam_Pitch_Semitones,
    eSlotParam_Pitch_Course,
    eSlotParam_Pitch_OHRoomOffset,
    eSlotParam_PitchEnv_OffsetLevel,
    eSlotParam_PitchEnv_Hold,
    eSlotParam_PitchEnv_Release,
    eSlotParam_PitchEnv_VelSens,
    eSlotParam_PitchEnv_Curve,
    eSlotParam_AmpEnv_Enable,
    eSlotParam_AmpEnv_Attack,
    eSlotParam_AmpEnv_AttackCurve,
    eSlotParam_AmpEnv_AttackLevel,
    eSlotParam_AmpEnv_Decay,
    eSlotParam_AmpEnv_DecayCurve,
    eSlotParam_AmpEnv_DecayLevel,
    eSlotParam_AmpEnv_SustainHold,
    eSlotParam_AmpEnv_SustainCurve,
    eSlotParam_AmpEnv_SustainLevel,
    eSlotParam_AmpEnv_Release,
    eSlotParam_AmpEnv_ReleaseCurve,
    eSlotParam_AmpEnv_ReleaseLevel,
    eSlotParam_AmpEnv_Vel2Attack,
    eSlotParam_Key2Volume,
    eSlotParam_Filter_Enable,
    eSlotParam_Filter_Type,
    eSlotParam_Filter_Cutoff,
    eSlotParam_Filter_XMod2Cutoff,
    eSlotParam_Filter_Key2Cutoff,
    eSlotParam_Filter_Vel2Cutoff,
    eSlotParam_Filter_Resonance,
    eSlotParam_Filter_Drive,
    eSlotParam_FilterEnv_Enable,
    eSlotParam_FilterEnv_Amount,
    eSlotParam_FilterEnv_StartLevel,
    eSlotParam_FilterEnv_Attack,
    eSlotParam_FilterEnv_AttackCurve,
    eSlotParam_FilterEnv_AttackLevel,
    eSlotParam_FilterEnv_Decay,
    eSlotParam_FilterEnv_DecayCurve,
    eSlotParam_FilterEnv_DecayLevel,
    eSlotParam_FilterEnv_SustainHold,
    eSlotParam_FilterEnv_SustainCurve,
    eSlotParam_FilterEnv_SustainLevel,
    eSlotParam_FilterEnv_Release,
    eSlotParam_FilterEnv_ReleaseCurve,
    eSlotParam_FilterEnv_ReleaseLevel,
    eSlotParam_FilterEnv_Vel2Amount,
    eSlotParam_FilterEnv_Vel2Attack,
    eSlotParam_FilterHiLo_Enable,
    eSlotParam_FilterHiLo_LoFreq,
    eSlotParam_FilterHiLo_HiFreq,
    eSlotParam_NoteOffMode,
    eSlotParam_MuteTime,
    eSlotParam_HalfMuteTime,
    eSlotParam_LongerCrossFadeForStrongLowKeys,
    eSlotParam_AmpByVelMin,
    eSlotParam_AmpByVelMax,
    eSlotParam_AmpByVelCurve,
    eSlotParam_LayerByVelMin,
    eSlotParam_LayerByVelMax,
    eSlotParam_LayerByVelCurve,
    eSlotParam_ChannelMixer,
    eSlotParam_RateShift,
    eSlotParam_NoteTranspose,
    eSlotParam_DisableReleaseFromKey,
    eSlotParam_NoteRangeLow,
    eSlotParam_NoteRangeHigh,
    eSlotParam_SoftPedalAmount,
    eSlotParam_LegacyTrigging,
    eSlotParam_UseAlts,
    eSlotParam_Count
};
static_assert(eSlotParam_Count == kAENumSlotParams);

class cAEKPSlotParams;

// The working range a parameter is held to where it is applied: any finite value (from a state, a
// script or the host) then keeps the curves and so every output finite.
struct cAEParamRange
{
    float fLow, fHigh;
};

// One row of the slot parameter table: the name after the slot's prefix, the default of a new
// parameter, its range and the conversion of a change into the slot's members (v the new value held
// to the range, iRate the sample rate of the notification). // [audio]
struct cAESlotParamRow
{
    const char* fName;
    float fDefault;
    cAEParamRange fRange;
    void (*fApply)(cAEKPSlotParams& ioSlot, float v, float iRate);
};

// The 84 slot parameters, by user id.
extern const cAESlotParamRow kAESlotParams[kAENumSlotParams];

struct cAEMixerChannel
{
    float fLevel = 1.0f;
    float fPan = 0.0f;
    float fWidth = 1.0f;
    float fGains[4] = {};
    void UpdateGains();
};

// The three parameters of each mixer channel ("_Level", "_Pan", "_Width"), after the 84.
constexpr int kAEMixerParamsPerChannel = 3;
struct cAEMixerParamRow
{
    const char* fSuffix;
    float fDefault;
    cAEParamRange fRange;
    void (*fApply)(cAEMixerChannel& ioChannel, float v);
};
extern const cAEMixerParamRow kAEMixerParams[kAEMixerParamsPerChannel];

class cAEKPSlotParams : public Model::iObserver
{
public:
    // Registers and applies every parameter; a stored "ChannelMixer" with an entry outside -1 .. 16
    // throws xZRFormatException "Invalid Channel-Mixer". The registrations on the record's first handle
    // go through the block's iListeners (heard while its graph is adopted), which outlive the slot.
    cAEKPSlotParams(const cAEKPSlot& iSlot, const Block::cBlockSpec& iSpec, iOwnerCallbacks* iOwner,
                    const std::vector<std::string>& iMixerChannelNames, Block::cBlockListeners& iListeners);
    ~cAEKPSlotParams() override;
    cAEKPSlotParams(const cAEKPSlotParams&) = delete;
    cAEKPSlotParams& operator=(const cAEKPSlotParams&) = delete;

    void objectChanged(int iId, int iUserId) override; // [audio]

    // Reads "ChannelMixer" and rebuilds the routing; a bad text keeps the old routing (traced), except at
    // construction, where it throws. // [audio]
    void UpdateChannelMixer();
    void RequestSelection(int iSelectionId, int iKind);        // [audio]
    void ApplySelection(int iKind, const bool* iUsedChannels); // [audio]
    void SetSampleRate(float iRate);
    void UpdatePitchRatios();
    void UpdateHiLoFilter(float iRate);
    void UpdateMuteRates(float iRate);
    void UpdateEnvelopeRates(float iRate);
    void UpdateSustainLoops();

    // Loading progress of the slot's stacks; run on the thread of the idle tick. // [any]
    void ResetLoadProgress();
    void StepLoadProgress(int* oLoaded, int* oCounted, int iBudget);

    const std::shared_ptr<Model::iObserverHandle>& GetHandle() const { return fHandle; }
    int GetRequestedSelection(int iKind) const
    {
        return fRequestedSelection[iKind].load(std::memory_order_acquire);
    }
    int GetActiveSelection(int iKind) const { return fActiveSelection[iKind]; }
    const cAEKPSlot& GetSlot() const { return *fSlot; }
    const cAEFilterSettings& GetFilterSettings() const { return fFilter; }
    // False while the constructor applies the stored values (no owner callbacks then).
    bool IsConstructed() const { return fConstructed; }

    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fHandle;
    std::string fPrefix;
    int fNumParams = kAENumSlotParams;
    int fSampleRateId = -1;
    const cAEKPSlot* fSlot;
    std::atomic<int> fRequestedSelection[kAENumSelectionKinds];
    int fActiveSelection[kAENumSelectionKinds] = {};
    std::shared_ptr<iQuilloGlobals> fGlobals;
    iOwnerCallbacks* fOwner;

    float fReleaseGain = 1.0f, fPedalDownGain = 1.0f, fNoisesGain = 1.0f;
    bool fSolo = false, fMute = false;
    // Muted, or another slot soloed and not this one: new notes are skipped and what rings fades out.
    bool fSilenced = false;
    float fLevelGain = 1.0f;
    // Counts the writes of fLevelGain and of the mixer channels' gains: a ringing voice keeps its
    // pairs' gain targets until this moves. Every path that writes either bumps it.
    uint32_t fGainChanges = 0;
    bool fSingleSample = false;
    float fMicBalance = 0.5f;
    bool fEnvFiltersEnable = false, fPitchEnable = false;
    float fPitchCourse = 0.0f, fPitchSemitones = 0.0f, fPitchOHRoomOffset = 0.0f;
    float fPitchEnvOffset = 0.0f, fPitchEnvHold = 0.0f, fPitchEnvRelease = 0.0f, fPitchEnvVelSens = 0.0f;
    bool fAmpEnvEnable = false;
    float fAmpEnvAttack = 0.0f, fAmpEnvVel2Attack = 0.0f, fAmpEnvDecay = 0.0f, fAmpEnvSustainHold = 1.0f,
          fAmpEnvRelease = 1.0f;
    float fKey2Volume = 0.5f;
    float fCloseRatio = 1.0f, fAmbienceRatio = 1.0f;
    bool fHiLoEnable = false;
    float fHiFreq = 20000.0f, fLoFreq = 20.0f;
    bool fFilterEnable = false;
    cAEFilterSettings fFilter; // Filter_Type, Cutoff, XMod2Cutoff, Key2Cutoff, Vel2Cutoff, Resonance, Drive
    float fFilterEnvEnable = 1.0f, fFilterEnvVel2Amount = 0.0f, fFilterEnvVel2Attack = 0.0f;
    float fFilterEnvAttack = 0.0f, fFilterEnvDecay = 0.5f, fFilterEnvSustainHold = 1.0f,
          fFilterEnvRelease = 1.0f;
    cAEMixerChannel fMixer[kAEMaxMixerChannels];
    float fDCCoef = 0.0f;
    float fHiCoef = 1.0f, fLoCoef = 0.0f;
    bool fNoteOffMode = false;
    float fMuteTime = 0.06f, fHalfMuteTime = 0.12f;
    float fAmpByVelMin = 0.0f, fAmpByVelMax = 1.0f, fAmpByVelCurve = 0.5f;
    float fLayerByVelMin = 0.0f, fLayerByVelMax = 1.0f, fLayerByVelCurve = 0.5f;
    int fRateShift = 0;
    float fRateShiftRatio = 1.0f;
    int fNoteTranspose = 0, fDisableReleaseFromKey = 128, fNoteRangeLow = 0, fNoteRangeHigh = 127;
    float fSoftPedalAmount = 0.5f, fLegacyTrigging = 0.0f;
    bool fUseAlts = true;
    float fMuteRate = 0.0f, fHalfMuteRate = 0.0f;
    float fLongerCrossFade = 0.0f;
    float fSampleRate = 44100.0f;
    int fMixMap[kAENumSlotPositions];
    int fOutChannel[kAENumSlotPositions];
    int fExtraOutChannels[kAENumSlotPositions][kAENumSlotPositions + 1];
    // Pair k's kit channels as fOutChannel and fExtraOutChannels give them, worked out once a routing is
    // set (call UpdatePairRoutes after writing them), for the voices' routes in every block.
    struct cPairRouteMap
    {
        int fFirst[4];     // signal j's first kit channel, -1 for none (the discard block)
        int fSecond[4];    // its second, -1 for none
        unsigned fSeveral; // bit j: signal j has more than one kit channel
        bool fBits;        // no signal has more than two, and none lies past 63
        // Each signal on two kit channels may go into both straight: none of the pair's other signals
        // goes to either of them.
        bool fFan;
        uint64_t fWritten; // the kit channels the signals reach, as bits (with fBits)
    };
    cPairRouteMap fPairRoutes[4];
    void UpdatePairRoutes();
    // Raised by each UpdatePairRoutes: the voices resolve their routes again.
    uint32_t fRouteChanges = 0;
    bool fUsedChannels[9];
    bool fAnyChannelUsed = true;
    cAEEnvelopeShape fPitchEnv, fAmpEnv, fFilterEnv;
    int fAmpEnvPeakSegment = -1;

    // Loading progress (the idle-tick thread).
    int fLoadedCount = 0, fStackCount = 0;
    bool fStackLoaded[kAEMaxSlotStacks] = {};
    bool fLoadScanAll = false;
    int fLoadCursor = 0;
    int fLoadScanPos[3] = {};
    // The used voice channels as bits, for the idle-tick thread.
    std::atomic<unsigned> fUsedChannelBits{0x1FF};

private:
    void Register(const Block::cBlockSpec& iSpec, const std::vector<std::string>& iMixerChannelNames);
    // The slot's and its mixer channels' parameters, their sets added to ioSets.
    void RegisterParams(const Block::cBlockSpec& iSpec, const std::vector<std::string>& iMixerChannelNames,
                        const std::string& iBase, cParamSetBatch& ioSets);
    // Releases the selections' use counts and the listeners on the shared block handle.
    void Unregister();
    void ApplyParam(int iUserId, float v, float iRate);
    // The stack of the slot for a selection and the stack index in kind and stroke-type order. // [any]
    std::shared_ptr<iMultiSample> FindCountedStack(int iIndex);
    bool fConstructed = false;
    int fChannelMixerId = -1;
    std::shared_ptr<Model::iObserverHandle> fHandleA;
    Block::cBlockListeners* fListeners;
    int fSelectionAtReset[kAENumSelectionKinds] = {};
};
