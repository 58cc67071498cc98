/*
 * Keeps one kit-piece slot's converted values in step with its model parameters. The constructor
 * sets up the envelope tables and an identity routing, then registers every slot parameter and
 * every mixer-channel parameter. It calls objectChanged once per parameter so each member starts
 * from the stored value. Later, objectChanged dispatches changes to the sample-rate,
 * "ChannelMixer" or table-driven conversions. Selection changes move stack use counts from the
 * active selection to the requested one, and Unregister releases them again, both on destruction
 * and when construction fails.
 */
#include "platform/audio/KVSampler/cAEKPSlotParams.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/audio/KVSampler/SamplerCurves.h"
#include "platform/audio/KVShared/iMultiSample.h"
#include "platform/common/DspGainLaws.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "platform/common/ZRExceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

float OnePoleCoef(float iFrequency, float iRate)
{
    // The ratio is capped just under half the rate, so the coefficient stays below 1; for 40 Hz at
    // 44100, 2π·0.000907 gives a coefficient of about 0.0057.
    return 1.0f - std::exp(-kTwoPi * std::min(iFrequency / iRate, 0.49999f));
}

float RateOr44100(float iRate)
{
    // A rate of zero falls back to 44100, so the coefficients and mute rates never divide by zero.
    return iRate == 0.0f ? 44100.0f : iRate;
}

void SetSets(const Block::cBlockSpec& iSpec, cParamSetBatch& ioSets, const std::string& iSetName,
             const std::string& iName)
{
    // Nothing joins any set unless the spec asks for it. The name is added to "State" only when
    // fAddToStateSet is set, and is then always added to iSetName.
    if (!iSpec.fRegisterInSets)
        return;
    if (iSpec.fAddToStateSet)
        ioSets.addParamToSet("State", iName.c_str());
    ioSets.addParamToSet(iSetName, iName.c_str());
}

} // namespace

void cAEMixerChannel::UpdateGains()
{
    CalcPanWidthMatrix(fPan, fWidth, fGains);
    for (float& g : fGains)
        g *= fLevel;
}

cAEKPSlotParams::cAEKPSlotParams(const cAEKPSlot& iSlot, const Block::cBlockSpec& iSpec,
                                 iOwnerCallbacks* iOwner, const std::vector<std::string>& iMixerChannelNames,
                                 Block::cBlockListeners& iListeners)
    : fStore(iSpec.fStore), fPrefix(iSpec.fParamPrefix), fSlot(&iSlot), fGlobals(iSpec.fGlobals),
      fOwner(iOwner), fListeners(&iListeners)
{
    for (auto& r : fRequestedSelection)
        r.store(0);
    // The pitch envelope has three stages and holds at stage 2, whose level is 0. The amplitude
    // envelope starts from level 0.
    fPitchEnv.fNumStages = 3;
    fPitchEnv.fLoopStart = fPitchEnv.fLoopEnd = 2;
    fPitchEnv.fLevels[2] = 0.0f;
    fPitchEnv.fCurves[0] = 0.5f;
    fAmpEnv.fLevels[0] = 0.0f;
    // Identity routing: position c maps to entry c, takes the slot's channel-map value, and has an
    // empty extra list (-1 ends that list).
    for (int c = 0; c < kAENumSlotPositions; ++c)
    {
        fMixMap[c] = c;
        fOutChannel[c] = iSlot.fChannelMap[size_t(c)];
        fExtraOutChannels[c][0] = -1;
    }
    UpdatePairRoutes();
    // All nine channel groups count as used until UpdateChannelMixer works out the real set.
    for (bool& u : fUsedChannels)
        u = true;
    for (auto& m : fMixer)
        m.UpdateGains();
    // The bump makes the voices take up the initial mixer gains.
    ++fGainChanges;

    fHandle = fStore->createObserverHandle(this, false);
    fHandleA = iSpec.fObserverHandleA;
    try
    {
        // fConstructed is still false here. So objectChanged makes no owner callbacks, and a bad
        // stored "ChannelMixer" throws instead of being ignored.
        Register(iSpec, iMixerChannelNames);
    }
    catch (...)
    {
        // Nothing of a slot that failed stays behind: no use counts, no listener on the shared handle.
        Unregister();
        throw;
    }
    fConstructed = true;
}

void cAEKPSlotParams::Register(const Block::cBlockSpec& iSpec,
                               const std::vector<std::string>& iMixerChannelNames)
{
    const cAEKPSlot& iSlot = *fSlot;
    fSampleRateId = fStore->lookupId("SampleRate");
    // Without a "SampleRate" object, fSampleRate keeps its 44100 default and the rate-derived
    // members are not set here.
    if (fSampleRateId >= 0)
    {
        fStore->addListener(fHandle, fSampleRateId, 0, this);
        objectChanged(fSampleRateId, -1);
    }
    const std::string base = fPrefix + iSlot.fName;
    // The slot's parameters join the sets in one write per set; those registered before a failure stay.
    cParamSetBatch sets(fStore);
    try
    {
        RegisterParams(iSpec, iMixerChannelNames, base, sets);
    }
    catch (...)
    {
        // The batch is flushed even on failure, so the parameters registered before the throw keep
        // their sets.
        sets.flush();
        throw;
    }
    sets.flush();
}

void cAEKPSlotParams::RegisterParams(const Block::cBlockSpec& iSpec,
                                     const std::vector<std::string>& iMixerChannelNames,
                                     const std::string& iBase, cParamSetBatch& ioSets)
{
    for (int k = 0; k < kAENumSlotParams; ++k)
    {
        const cAESlotParamRow& row = kAESlotParams[k];
        const std::string name = iBase + "_" + row.fName;
        const bool mixer = k == eSlotParam_ChannelMixer;
        // "ChannelMixer" is the one string object; every other row is a float created with the
        // table default.
        const int id = mixer ? Model::findOrCreateStringObject(fStore, name.c_str(), "")
                             : Model::findOrCreateFloatObject(fStore, name.c_str(), row.fDefault);
        if (mixer)
            fChannelMixerId = id;
        // User ids 0 through 6 are the selections and their gains. They and "ChannelMixer" listen
        // on the shared handle A through fListeners; the rest listen on the slot's own handle.
        const bool onHandleA = k <= 6 || mixer;
        if (onHandleA)
            fListeners->add(fStore, fHandleA, id, k, this);
        else
            fStore->addListener(fHandle, id, k, this);
        // Applies the stored value right away; for "ChannelMixer" this parses the text and can
        // throw.
        objectChanged(id, k);
        if (mixer)
        {
            SetSets(iSpec, ioSets, iBase, name);
            Model::findOrCreateStringChild(fStore, name, "Default", "");
        }
        else
            ioSets.registerParamInSets(iSpec.fRegisterInSets, iBase, name, row.fDefault,
                                       iSpec.fAddToStateSet);
    }
    // Names past kAEMaxMixerChannels are ignored. User ids continue from 84 in registration order,
    // so channel j's row r gets 84 + 3j + r, which ApplyParam decodes back.
    for (size_t j = 0; j < iMixerChannelNames.size() && j < size_t(kAEMaxMixerChannels); ++j)
        for (const cAEMixerParamRow& row : kAEMixerParams)
        {
            const std::string name = iBase + "_" + iMixerChannelNames[j] + row.fSuffix;
            const int id = Model::findOrCreateFloatObject(fStore, name.c_str(), row.fDefault);
            fStore->addListener(fHandle, id, fNumParams, this);
            objectChanged(id, fNumParams);
            ++fNumParams;
            ioSets.registerParamInSets(iSpec.fRegisterInSets, iBase + "_" + iMixerChannelNames[j], name,
                                       row.fDefault, iSpec.fAddToStateSet);
        }
}

cAEKPSlotParams::~cAEKPSlotParams()
{
    // Listeners and use counts go first, then the slot's own handle is released.
    Unregister();
    fHandle.reset();
}

void cAEKPSlotParams::objectChanged(int iId, int iUserId)
{
    // The sample-rate listener was added with user id 0, the same as eSlotParam_KPSelection, so
    // the id test must come before any dispatch by user id.
    if (iId == fSampleRateId && fSampleRateId >= 0)
    {
        SetSampleRate(fStore->getFloat(fSampleRateId));
        return;
    }
    if (iUserId == eSlotParam_ChannelMixer)
    {
        UpdateChannelMixer();
        return;
    }
    // Conversions use the store's current rate, or fSampleRate when there is no "SampleRate"
    // object.
    const float rate = fSampleRateId >= 0 ? fStore->getFloat(fSampleRateId) : fSampleRate;
    ApplyParam(iUserId, fStore->getFloat(iId), rate);
}

void cAEKPSlotParams::ApplyParam(int k, float v, float iRate)
{
    if (k < kAENumSlotParams)
    {
        const cAESlotParamRow& row = kAESlotParams[k];
        // The value is held to the row's range before its conversion runs.
        row.fApply(*this, std::clamp(v, row.fRange.fLow, row.fRange.fHigh), iRate);
        return;
    }
    // Mixer ids decode as channel and row; for example, k = 88 gives (88 − 84) / 3 = channel 1 and
    // (88 − 84) % 3 = row 1.
    const int j = (k - kAENumSlotParams) / kAEMixerParamsPerChannel;
    if (j >= kAEMaxMixerChannels)
        return;
    cAEMixerChannel& m = fMixer[j];
    const cAEMixerParamRow& row = kAEMixerParams[(k - kAENumSlotParams) % kAEMixerParamsPerChannel];
    row.fApply(m, std::clamp(v, row.fRange.fLow, row.fRange.fHigh));
    // Gains are recomputed from level, pan and width, and the counter moves so ringing voices
    // retarget.
    m.UpdateGains();
    ++fGainChanges;
}

void cAEKPSlotParams::UpdatePitchRatios()
{
    if (fEnvFiltersEnable && fPitchEnable)
    {
        // Course and room offset count in octaves, semitones in twelfths: course 1 with 7
        // semitones gives 2^(1 + 7/12), about 3.0. When pitch or the envelope filters are off,
        // only the semitones apply, to both ratios.
        fCloseRatio = std::pow(2.0f, fPitchCourse + fPitchSemitones / 12.0f);
        fAmbienceRatio = std::pow(2.0f, fPitchCourse + fPitchOHRoomOffset + fPitchSemitones / 12.0f);
    }
    else
        fCloseRatio = fAmbienceRatio = std::pow(2.0f, fPitchSemitones / 12.0f);
}

void cAEKPSlotParams::UpdateHiLoFilter(float iRate)
{
    const float rate = RateOr44100(iRate);
    if (fEnvFiltersEnable && fHiLoEnable)
    {
        // The high cutoff uses max(hi, lo), so it never falls below the low one. When disabled, a
        // high coefficient of 1 and a low coefficient of 0 leave the signal as it is.
        fHiCoef = OnePoleCoef(std::max(fHiFreq, fLoFreq), rate);
        fLoCoef = OnePoleCoef(fLoFreq, rate);
    }
    else
    {
        fHiCoef = 1.0f;
        fLoCoef = 0.0f;
    }
}

void cAEKPSlotParams::UpdateMuteRates(float iRate)
{
    const float rate = RateOr44100(iRate);
    // Each rate is a per-sample step of 2 / (time · rate); 0.06 s at 44100 gives about 0.000756.
    fMuteRate = 2.0f / (fMuteTime * rate);
    fHalfMuteRate = 2.0f / (fHalfMuteTime * rate);
}

void cAEKPSlotParams::UpdateEnvelopeRates(float iRate)
{
    const float n = float(fOwner->GetFilterEnvUpdateRate());
    // Steps per second for each envelope: the pitch envelope every 8 samples, the amplitude
    // envelope every 2, and the filter envelope every n samples as the owner reports.
    const float pitchSteps = iRate / 8.0f, ampSteps = iRate / 2.0f, filterSteps = iRate / n;
    fPitchEnv.fRates[0] = EnvRate(EnvTimeCurve(fPitchEnvHold, 0.0f, 0.5f), pitchSteps);
    fPitchEnv.fRates[1] = EnvRate(EnvTimeCurve(fPitchEnvRelease, 0.0f, 10.0f), pitchSteps);
    fAmpEnv.fRates[0] = EnvRate(EnvTimeCurve(fAmpEnvAttack, 0.0f, 7.0f), ampSteps);
    fAmpEnv.fRates[1] = EnvRate(EnvTimeCurve(fAmpEnvDecay, 0.005f, 7.0f), ampSteps);
    fAmpEnv.fRates[2] = EnvRate(EnvTimeCurve(fAmpEnvSustainHold, 0.005f, 7.0f), ampSteps);
    fAmpEnv.fRates[3] = EnvRate(EnvTimeCurve(fAmpEnvRelease, 0.005f, 15.0f), ampSteps);
    fFilterEnv.fRates[0] = EnvRate(EnvTimeCurve(fFilterEnvAttack, 0.0f, 7.0f), filterSteps);
    fFilterEnv.fRates[1] = EnvRate(EnvTimeCurve(fFilterEnvDecay, 0.005f, 7.0f), filterSteps);
    fFilterEnv.fRates[2] = EnvRate(EnvTimeCurve(fFilterEnvSustainHold, 0.005f, 7.0f), filterSteps);
    fFilterEnv.fRates[3] = EnvRate(EnvTimeCurve(fFilterEnvRelease, 0.005f, 15.0f), filterSteps);
}

void cAEKPSlotParams::SetSampleRate(float iRate)
{
    // The filter settings take the raw rate; the mute, DC, envelope and high/low values are then
    // derived from it.
    fSampleRate = iRate;
    fFilter.fSampleRate = iRate;
    UpdateMuteRates(iRate);
    fDCCoef = OnePoleCoef(40.0f, RateOr44100(iRate));
    UpdateEnvelopeRates(iRate);
    UpdateHiLoFilter(iRate);
}

void cAEKPSlotParams::UpdateSustainLoops()
{
    // In note-off mode the amplitude and filter envelopes hold at stage 3, otherwise at stage 4.
    const int loop = fNoteOffMode ? 3 : 4;
    fAmpEnv.fLoopStart = fAmpEnv.fLoopEnd = loop;
    fFilterEnv.fLoopStart = fFilterEnv.fLoopEnd = loop;
}

void cAEKPSlotParams::RequestSelection(int iSelectionId, int iKind)
{
    // Nothing happens when the same selection is both requested and already active.
    if (iSelectionId == fRequestedSelection[iKind].load() && iSelectionId == fActiveSelection[iKind])
        return;
    // This release store pairs with the acquire loads in GetRequestedSelection and
    // ResetLoadProgress on the idle-tick thread.
    fRequestedSelection[iKind].store(iSelectionId, std::memory_order_release);
    ApplySelection(iKind, nullptr);
    if (fConstructed)
        fOwner->OnSlotContentChanged();
}

void cAEKPSlotParams::ApplySelection(int iKind, const bool* iUsedChannels)
{
    char mask[9], oldMask[9];
    for (int i = 0; i < 9; ++i)
    {
        // The new mask comes from iUsedChannels when a new routing passes one; the old mask is
        // always the current set. Counts taken under a mask are therefore released under the same
        // mask.
        mask[i] = char(iUsedChannels ? iUsedChannels[i] : fUsedChannels[i]);
        oldMask[i] = char(fUsedChannels[i]);
    }
    if (fGlobals)
    {
        const int requested = fRequestedSelection[iKind].load();
        // The requested stacks are counted and asked to load before the active ones are released.
        // A stack in both selections therefore never drops to a zero count in between.
        for (int t : fSlot->fStrokeTypeIds)
            if (auto stack = fGlobals->findStack(requested, t))
            {
                stack->ChangeUseCountAll(+1, mask);
                stack->RequestLoadAll(3, 0, 32768, mask);
                stack->RequestLoadAll(4, 32768, -1, mask);
            }
        for (int t : fSlot->fStrokeTypeIds)
            if (auto stack = fGlobals->findStack(fActiveSelection[iKind], t))
                stack->ChangeUseCountAll(-1, oldMask);
    }
    // Active follows requested even without globals.
    fActiveSelection[iKind] = fRequestedSelection[iKind].load();
}

void cAEKPSlotParams::Unregister()
{
    // Each kind still holding a selection is reset to 0 and applied, which releases its use
    // counts.
    for (int kind = 0; kind < kAENumSelectionKinds; ++kind)
        if (fRequestedSelection[kind].load() != 0 || fActiveSelection[kind] != 0)
        {
            fRequestedSelection[kind].store(0);
            ApplySelection(kind, nullptr);
            if (fConstructed)
                fOwner->OnSlotContentChanged();
        }
    // The block handle outlives the slot (the engine shares it with every block): its listeners go now.
    fListeners->remove(this);
}
