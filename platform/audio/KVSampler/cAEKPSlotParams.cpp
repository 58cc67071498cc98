#include "platform/audio/KVSampler/cAEKPSlotParams.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/BlockSystem/cBlockSpec.h"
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

const char* const kAESlotParamNames[kAENumSlotParams] = {"KPSelection",
                                                         "ReleaseKPSelection",
                                                         "ReleaseKPGain",
                                                         "PedalDownKPSelection",
                                                         "PedalDownKPGain",
                                                         "NoisesKPSelection",
                                                         "NoisesKPGain",
                                                         "Solo",
                                                         "Mute",
                                                         "Level",
                                                         "SingleSample",
                                                         "MicBalance",
                                                         "EnvFiltersEnable",
                                                         "Pitch_Enable",
                                                         "Pitch_Semitones",
                                                         "Pitch_Course",
                                                         "Pitch_OHRoomOffset",
                                                         "PitchEnv_OffsetLevel",
                                                         "PitchEnv_Hold",
                                                         "PitchEnv_Release",
                                                         "PitchEnv_VelSens",
                                                         "PitchEnv_Curve",
                                                         "AmpEnv_Enable",
                                                         "AmpEnv_Attack",
                                                         "AmpEnv_AttackCurve",
                                                         "AmpEnv_AttackLevel",
                                                         "AmpEnv_Decay",
                                                         "AmpEnv_DecayCurve",
                                                         "AmpEnv_DecayLevel",
                                                         "AmpEnv_SustainHold",
                                                         "AmpEnv_SustainCurve",
                                                         "AmpEnv_SustainLevel",
                                                         "AmpEnv_Release",
                                                         "AmpEnv_ReleaseCurve",
                                                         "AmpEnv_ReleaseLevel",
                                                         "AmpEnv_Vel2Attack",
                                                         "Key2Volume",
                                                         "Filter_Enable",
                                                         "Filter_Type",
                                                         "Filter_Cutoff",
                                                         "Filter_XMod2Cutoff",
                                                         "Filter_Key2Cutoff",
                                                         "Filter_Vel2Cutoff",
                                                         "Filter_Resonance",
                                                         "Filter_Drive",
                                                         "FilterEnv_Enable",
                                                         "FilterEnv_Amount",
                                                         "FilterEnv_StartLevel",
                                                         "FilterEnv_Attack",
                                                         "FilterEnv_AttackCurve",
                                                         "FilterEnv_AttackLevel",
                                                         "FilterEnv_Decay",
                                                         "FilterEnv_DecayCurve",
                                                         "FilterEnv_DecayLevel",
                                                         "FilterEnv_SustainHold",
                                                         "FilterEnv_SustainCurve",
                                                         "FilterEnv_SustainLevel",
                                                         "FilterEnv_Release",
                                                         "FilterEnv_ReleaseCurve",
                                                         "FilterEnv_ReleaseLevel",
                                                         "FilterEnv_Vel2Amount",
                                                         "FilterEnv_Vel2Attack",
                                                         "FilterHiLo_Enable",
                                                         "FilterHiLo_LoFreq",
                                                         "FilterHiLo_HiFreq",
                                                         "NoteOffMode",
                                                         "MuteTime",
                                                         "HalfMuteTime",
                                                         "LongerCrossFadeForStrongLowKeys",
                                                         "AmpByVelMin",
                                                         "AmpByVelMax",
                                                         "AmpByVelCurve",
                                                         "LayerByVelMin",
                                                         "LayerByVelMax",
                                                         "LayerByVelCurve",
                                                         "ChannelMixer",
                                                         "RateShift",
                                                         "NoteTranspose",
                                                         "DisableReleaseFromKey",
                                                         "NoteRangeLow",
                                                         "NoteRangeHigh",
                                                         "SoftPedalAmount",
                                                         "LegacyTrigging",
                                                         "UseAlts"};

const float kAESlotParamDefaults[kAENumSlotParams] = {
    0,    0,    0.5f, 0,          0.5f,       0,    0.5f,  0,     0,    0.75798231f, 0,          0.5f,
    0,    0,    0,    0.5f,       0.5f,       0.5f, 0,     0,     0,    0.0311228f,  0,          0,
    0.5f, 1.0f, 0,    0.0311228f, 1.0f,       1.0f, 0.5f,  1.0f,  1.0f, 0.0311228f,  0,          0,
    0.5f, 0,    0,    0.5f,       0.5f,       0.5f, 0.5f,  0,     0,    1.0f,        0.5f,       0.5f,
    0,    0.5f, 1.0f, 0.5f,       0.0311228f, 0.5f, 1.0f,  0.5f,  0.5f, 1.0f,        0.0311228f, 0,
    0,    0,    0,    0,          1.0f,       0,    0.06f, 0.12f, 0,    0,           1.0f,       0.5f,
    0,    1.0f, 0.5f, 0,          0.5f,       0,    128,   0,     127,  0.5f,        0,          1.0f};

namespace
{
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr int kMixerSuffixes = 3;
const char* const kMixerSuffix[kMixerSuffixes] = {"_Level", "_Pan", "_Width"};
const float kMixerDefault[kMixerSuffixes] = {0.5f, 0.5f, 1.0f};

float OnePoleCoef(float iFrequency, float iRate)
{
    return 1.0f - std::exp(-kTwoPi * std::min(iFrequency / iRate, 0.49999f));
}

float RateOr44100(float iRate)
{
    return iRate == 0.0f ? 44100.0f : iRate;
}

bool Flag(float v)
{
    return v >= 0.5f;
}

float ClampCurve(float v)
{
    return std::clamp(v, 0.00001f, 0.99999f);
}

void SetSets(const Block::cBlockSpec& iSpec, const std::string& iSetName, const std::string& iName)
{
    if (!iSpec.fRegisterInSets)
        return;
    if (iSpec.fAddToStateSet)
        addParamToSet(iSpec.fStore, "State", iName.c_str());
    addParamToSet(iSpec.fStore, iSetName, iName.c_str());
}

// The mixer text: decimal entries each ended by a space, at most 17; the rest -1. False when an entry
// lies outside -1 .. 16.
bool ParseChannelMixer(const char* iText, int iLength, int oMap[kAENumSlotPositions])
{
    if (iLength == 0)
    {
        for (int c = 0; c < kAENumSlotPositions; ++c)
            oMap[c] = c;
        return true;
    }
    for (int c = 0; c < kAENumSlotPositions; ++c)
        oMap[c] = -1;
    int count = 0;
    int start = 0;
    for (int i = 0; i < iLength && count < kAENumSlotPositions; ++i)
    {
        if (iText[i] != ' ')
            continue;
        // Like a leading-number read: sign and digits, anything else ends the number (none gives 0).
        long value = 0;
        bool negative = false;
        int k = start;
        if (k < i && (iText[k] == '-' || iText[k] == '+'))
            negative = iText[k++] == '-';
        for (; k < i && iText[k] >= '0' && iText[k] <= '9'; ++k)
            value = std::min(value * 10 + (iText[k] - '0'), 100000L);
        oMap[count++] = int(negative ? -value : value);
        start = i + 1;
    }
    for (int c = 0; c < kAENumSlotPositions; ++c)
        if (oMap[c] < -1 || oMap[c] > 16)
            return false;
    return true;
}
} // namespace

void cAEMixerChannel::UpdateGains()
{
    CalcPanWidthMatrix(fPan, fWidth, fGains);
    for (float& g : fGains)
        g *= fLevel;
}

cAEKPSlotParams::cAEKPSlotParams(const cAEKPSlot& iSlot, const Block::cBlockSpec& iSpec,
                                 iOwnerCallbacks* iOwner, const std::vector<std::string>& iMixerChannelNames)
    : fStore(iSpec.fStore), fPrefix(iSpec.fParamPrefix), fSlot(&iSlot), fGlobals(iSpec.fGlobals),
      fOwner(iOwner)
{
    for (auto& r : fRequestedSelection)
        r.store(0);
    fPitchEnv.fNumStages = 3;
    fPitchEnv.fLoopStart = fPitchEnv.fLoopEnd = 2;
    fPitchEnv.fLevels[2] = 0.0f;
    fPitchEnv.fCurves[0] = 0.5f;
    fAmpEnv.fLevels[0] = 0.0f;
    for (int c = 0; c < kAENumSlotPositions; ++c)
    {
        fMixMap[c] = c;
        fOutChannel[c] = iSlot.fChannelMap[size_t(c)];
        fExtraOutChannels[c][0] = -1;
    }
    for (bool& u : fUsedChannels)
        u = true;
    for (auto& m : fMixer)
        m.UpdateGains();

    fHandle = fStore->createObserverHandle(this, false);
    fHandleA = iSpec.fObserverHandleA;
    try
    {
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
    if (fSampleRateId >= 0)
    {
        fStore->addListener(fHandle, fSampleRateId, 0, this);
        objectChanged(fSampleRateId, -1);
    }
    const std::string base = fPrefix + iSlot.fName;
    for (int k = 0; k < kAENumSlotParams; ++k)
    {
        const std::string name = base + "_" + kAESlotParamNames[k];
        const bool mixer = k == eSlotParam_ChannelMixer;
        const int id = mixer ? Model::findOrCreateStringObject(fStore, name.c_str(), "")
                             : Model::findOrCreateFloatObject(fStore, name.c_str(), kAESlotParamDefaults[k]);
        if (mixer)
            fChannelMixerId = id;
        const bool onHandleA = k <= 6 || mixer;
        fStore->addListener(onHandleA ? fHandleA : fHandle, id, k, this);
        if (onHandleA)
            fHandleAListeners[fNumHandleAListeners++] = {id, k};
        objectChanged(id, k);
        if (mixer)
        {
            SetSets(iSpec, base, name);
            Model::findOrCreateStringChild(fStore, name, "Default", "");
        }
        else
            registerParamInSets(fStore, iSpec.fRegisterInSets, base, name, kAESlotParamDefaults[k],
                                iSpec.fAddToStateSet);
    }
    for (size_t j = 0; j < iMixerChannelNames.size() && j < size_t(kAEMaxMixerChannels); ++j)
        for (int p = 0; p < kMixerSuffixes; ++p)
        {
            const std::string name = base + "_" + iMixerChannelNames[j] + kMixerSuffix[p];
            const int id = Model::findOrCreateFloatObject(fStore, name.c_str(), kMixerDefault[p]);
            fStore->addListener(fHandle, id, fNumParams, this);
            objectChanged(id, fNumParams);
            ++fNumParams;
            registerParamInSets(fStore, iSpec.fRegisterInSets, base + "_" + iMixerChannelNames[j], name,
                                kMixerDefault[p], iSpec.fAddToStateSet);
        }
}

cAEKPSlotParams::~cAEKPSlotParams()
{
    Unregister();
    fHandle.reset();
}

void cAEKPSlotParams::objectChanged(int iId, int iUserId)
{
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
    const float rate = fSampleRateId >= 0 ? fStore->getFloat(fSampleRateId) : fSampleRate;
    ApplyParam(iUserId, fStore->getFloat(iId), rate);
}

void cAEKPSlotParams::ApplyParam(int k, float v, float iRate)
{
    if (k >= kAENumSlotParams)
    {
        const int j = (k - kAENumSlotParams) / kMixerSuffixes;
        if (j >= kAEMaxMixerChannels)
            return;
        cAEMixerChannel& m = fMixer[j];
        switch ((k - kAENumSlotParams) % kMixerSuffixes)
        {
        case 0:
            m.fLevel = KPGainToLinear(v);
            break;
        case 1:
            m.fPan = 2.0f * v - 1.0f;
            break;
        default:
            m.fWidth = 2.0f * v - 1.0f;
            break;
        }
        m.UpdateGains();
        return;
    }
    switch (k)
    {
    case 0:
        RequestSelection(int(v), 0);
        break;
    case 1:
        RequestSelection(int(v), 1);
        break;
    case 2:
        fReleaseGain = KPGainToLinear(v);
        break;
    case 3:
        RequestSelection(int(v), 2);
        break;
    case 4:
        fPedalDownGain = KPGainToLinear(v);
        break;
    case 5:
        RequestSelection(int(v), 3);
        break;
    case 6:
        fNoisesGain = KPGainToLinear(v);
        break;
    case 7:
        fSolo = Flag(v);
        if (fConstructed)
            fOwner->UpdateSoloState();
        break;
    case 8:
        fMute = Flag(v);
        break;
    case 9:
        fLevelGain = SdbToGain(v);
        break;
    case 10:
        fSingleSample = Flag(v);
        break;
    case 11:
        fMicBalance = v;
        break;
    case 12:
        fEnvFiltersEnable = Flag(v);
        UpdatePitchRatios();
        UpdateHiLoFilter(iRate);
        break;
    case 13:
        fPitchEnable = Flag(v);
        UpdatePitchRatios();
        break;
    case 14:
        fPitchSemitones = v;
        UpdatePitchRatios();
        break;
    case 15:
        fPitchCourse = 2.0f * v - 1.0f;
        UpdatePitchRatios();
        break;
    case 16:
        fPitchOHRoomOffset = 2.0f * v - 1.0f;
        UpdatePitchRatios();
        break;
    case 17:
        fPitchEnvOffset = 4.0f * v - 2.0f;
        fPitchEnv.fLevels[0] = fPitchEnv.fLevels[1] = fPitchEnvOffset;
        break;
    case 18:
        fPitchEnvHold = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 19:
        fPitchEnvRelease = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 20:
        fPitchEnvVelSens = v;
        break;
    case 21:
        fPitchEnv.fCurves[1] = ClampCurve(v);
        break;
    case 22:
        fAmpEnvEnable = Flag(v);
        break;
    case 23:
        fAmpEnvAttack = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 24:
    case 27:
    case 30:
    case 33:
        fAmpEnv.fCurves[(k - 24) / 3] = ClampCurve(v);
        break;
    case 25:
    case 28:
    case 31:
        fAmpEnv.fLevels[(k - 25) / 3 + 1] = EnvLevelToLinear(v);
        fAmpEnvPeakSegment = -1;
        break;
    case 34:
        fAmpEnv.fLevels[4] = v;
        fAmpEnvPeakSegment = -1;
        break;
    case 26:
        fAmpEnvDecay = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 29:
        fAmpEnvSustainHold = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 32:
        fAmpEnvRelease = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 35:
        fAmpEnvVel2Attack = v;
        break;
    case 36:
        fKey2Volume = v;
        break;
    case 37:
        fFilterEnable = Flag(v);
        break;
    case 38:
        fFilter.fType = v;
        break;
    case 39:
        fFilter.fCutoff = v;
        break;
    case 40:
        fFilter.fXMod2Cutoff = v;
        break;
    case 41:
        fFilter.fKey2Cutoff = v;
        break;
    case 42:
        fFilter.fVel2Cutoff = v;
        break;
    case 43:
        fFilter.fResonance = v;
        break;
    case 44:
        fFilter.fDrive = v;
        break;
    case 45:
        fFilterEnvEnable = v;
        break;
    case 46:
        fFilter.fEnvAmount = v;
        break;
    case 47:
    case 50:
    case 53:
    case 56:
        fFilterEnv.fLevels[(k - 47) / 3] = v;
        break;
    case 59:
        fFilterEnv.fLevels[4] = v;
        break;
    case 49:
    case 52:
    case 55:
    case 58:
        fFilterEnv.fCurves[(k - 49) / 3] = ClampCurve(v);
        break;
    case 48:
        fFilterEnvAttack = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 51:
        fFilterEnvDecay = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 54:
        fFilterEnvSustainHold = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 57:
        fFilterEnvRelease = v;
        UpdateEnvelopeRates(iRate);
        break;
    case 60:
        fFilterEnvVel2Amount = v;
        break;
    case 61:
        fFilterEnvVel2Attack = v;
        break;
    case 62:
        fHiLoEnable = Flag(v);
        UpdateHiLoFilter(iRate);
        break;
    case 63:
        fLoFreq = 20.0f * std::pow(1000.0f, v);
        UpdateHiLoFilter(iRate);
        break;
    case 64:
        fHiFreq = 20.0f * std::pow(1000.0f, v);
        UpdateHiLoFilter(iRate);
        break;
    case 65:
        fNoteOffMode = Flag(v);
        UpdateSustainLoops();
        break;
    case 66:
        fMuteTime = std::max(v, 0.000001f);
        UpdateMuteRates(iRate);
        break;
    case 67:
        fHalfMuteTime = std::max(v, 0.000001f);
        UpdateMuteRates(iRate);
        break;
    case 68:
        fLongerCrossFade = v;
        break;
    case 69:
        fAmpByVelMin = v;
        break;
    case 70:
        fAmpByVelMax = v;
        break;
    case 71:
        fAmpByVelCurve = v;
        break;
    case 72:
        fLayerByVelMin = v;
        break;
    case 73:
        fLayerByVelMax = v;
        break;
    case 74:
        fLayerByVelCurve = v;
        break;
    case 76:
    {
        const float shift = 25.0f * v - 12.5f;
        fRateShift = std::isfinite(shift) ? std::clamp(int(shift), -12, 12) : 0;
        fRateShiftRatio = std::pow(2.0f, float(fRateShift) / 12.0f);
        break;
    }
    case 77:
    case 78:
    case 79:
    case 80:
    {
        // A saturated conversion: stored values are outside input.
        const int value = std::isfinite(v) ? int(std::clamp(v, -1.0e6f, 1.0e6f)) : 0;
        (k == 77   ? fNoteTranspose
         : k == 78 ? fDisableReleaseFromKey
         : k == 79 ? fNoteRangeLow
                   : fNoteRangeHigh) = value;
        break;
    }
    case 81:
        fSoftPedalAmount = v;
        break;
    case 82:
        fLegacyTrigging = v;
        break;
    case 83:
        fUseAlts = v > 0.5f;
        break;
    default:
        break;
    }
}

void cAEKPSlotParams::UpdatePitchRatios()
{
    if (fEnvFiltersEnable && fPitchEnable)
    {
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
    fMuteRate = 2.0f / (fMuteTime * rate);
    fHalfMuteRate = 2.0f / (fHalfMuteTime * rate);
}

void cAEKPSlotParams::UpdateEnvelopeRates(float iRate)
{
    const float n = float(fOwner->GetFilterEnvUpdateRate());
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
    fSampleRate = iRate;
    fFilter.fSampleRate = iRate;
    UpdateMuteRates(iRate);
    fDCCoef = OnePoleCoef(40.0f, RateOr44100(iRate));
    UpdateEnvelopeRates(iRate);
    UpdateHiLoFilter(iRate);
}

void cAEKPSlotParams::UpdateSustainLoops()
{
    const int loop = fNoteOffMode ? 3 : 4;
    fAmpEnv.fLoopStart = fAmpEnv.fLoopEnd = loop;
    fFilterEnv.fLoopStart = fFilterEnv.fLoopEnd = loop;
}

void cAEKPSlotParams::UpdateChannelMixer()
{
    char text[kAEChannelMixerBytes] = {};
    int length = fChannelMixerId >= 0 ? fStore->getBlob(fChannelMixerId, text, kAEChannelMixerBytes - 1) : 0;
    length = int(strnlen(text, size_t(length)));
    int map[kAENumSlotPositions];
    if (!ParseChannelMixer(text, length, map))
    {
        if (!fConstructed)
            QRV_THROW(xZRFormatException("Invalid Channel-Mixer"));
        QRV_TRACE("Invalid Channel-Mixer of %s ignored, routing kept", fSlot->fName.c_str());
        return;
    }
    int outChannel[kAENumSlotPositions];
    int extra[kAENumSlotPositions][kAENumSlotPositions + 1];
    bool used[9] = {};
    for (int c = 0; c < kAENumSlotPositions; ++c)
    {
        outChannel[c] = -1;
        extra[c][0] = -1;
    }
    for (int c = 0; c < kAENumSlotPositions; ++c)
    {
        const int m = map[c];
        if (m == -1)
            continue;
        if (outChannel[m] != -1)
        {
            int k = 0;
            while (extra[m][k] != -1)
                ++k;
            extra[m][k] = outChannel[m];
            extra[m][k + 1] = -1;
        }
        outChannel[m] = fSlot->fChannelMap[size_t(c)];
        used[m == 0 ? 0 : (m - 1) / 2 + 1] = true;
    }
    std::memcpy(fMixMap, map, sizeof(map));
    std::memcpy(fOutChannel, outChannel, sizeof(outChannel));
    std::memcpy(fExtraOutChannels, extra, sizeof(extra));
    for (int kind = 0; kind < kAENumSelectionKinds; ++kind)
        ApplySelection(kind, used);
    if (fConstructed)
        fOwner->OnSlotContentChanged();
    unsigned bits = 0;
    fAnyChannelUsed = false;
    for (int i = 0; i < 9; ++i)
    {
        fUsedChannels[i] = used[i];
        fAnyChannelUsed = fAnyChannelUsed || used[i];
        bits |= used[i] ? 1u << i : 0u;
    }
    fUsedChannelBits.store(bits, std::memory_order_release);
}

void cAEKPSlotParams::RequestSelection(int iSelectionId, int iKind)
{
    if (iSelectionId == fRequestedSelection[iKind].load() && iSelectionId == fActiveSelection[iKind])
        return;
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
        mask[i] = char(iUsedChannels ? iUsedChannels[i] : fUsedChannels[i]);
        oldMask[i] = char(fUsedChannels[i]);
    }
    if (fGlobals)
    {
        const int requested = fRequestedSelection[iKind].load();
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
    fActiveSelection[iKind] = fRequestedSelection[iKind].load();
}

void cAEKPSlotParams::Unregister()
{
    for (int kind = 0; kind < kAENumSelectionKinds; ++kind)
        if (fRequestedSelection[kind].load() != 0 || fActiveSelection[kind] != 0)
        {
            fRequestedSelection[kind].store(0);
            ApplySelection(kind, nullptr);
            if (fConstructed)
                fOwner->OnSlotContentChanged();
        }
    // The block handle outlives the slot (the engine shares it with every block): its listeners go now.
    for (int i = 0; i < fNumHandleAListeners; ++i)
        fStore->removeListenerOf(fHandleA, fHandleAListeners[i].first, fHandleAListeners[i].second, this);
    fNumHandleAListeners = 0;
}

std::shared_ptr<iMultiSample> cAEKPSlotParams::FindCountedStack(int iIndex)
{
    int index = 0;
    for (int kind = 0; kind < kAENumSelectionKinds; ++kind)
    {
        const int selection = fSelectionAtReset[kind];
        if (selection == 0)
            continue;
        for (int t : fSlot->fStrokeTypeIds)
            if (auto stack = fGlobals->findStack(selection, t))
                if (index++ == iIndex)
                    return stack;
    }
    return nullptr;
}

void cAEKPSlotParams::ResetLoadProgress()
{
    fStackCount = 0;
    for (int kind = 0; kind < kAENumSelectionKinds; ++kind)
    {
        fSelectionAtReset[kind] = fRequestedSelection[kind].load(std::memory_order_acquire);
        if (fSelectionAtReset[kind] == 0 || !fGlobals)
            continue;
        for (int t : fSlot->fStrokeTypeIds)
            if (fStackCount < kAEMaxSlotStacks && fGlobals->findStack(fSelectionAtReset[kind], t))
                ++fStackCount;
    }
    std::fill(std::begin(fStackLoaded), std::end(fStackLoaded), false);
    fLoadedCount = 0;
    fLoadCursor = 0;
    std::fill(std::begin(fLoadScanPos), std::end(fLoadScanPos), 0);
}

void cAEKPSlotParams::StepLoadProgress(int* oLoaded, int* oCounted, int iBudget)
{
    char mask[9];
    const unsigned bits = fUsedChannelBits.load(std::memory_order_acquire);
    for (int i = 0; i < 9; ++i)
        mask[i] = char((bits >> i) & 1u);
    for (int visited = 0; visited < fStackCount && iBudget > 0; ++visited)
    {
        const int index = fLoadCursor;
        fLoadCursor = (fLoadCursor + 1) % fStackCount;
        if (fStackLoaded[index])
            continue;
        --iBudget;
        auto stack = FindCountedStack(index);
        if (!stack)
            continue;
        int heads = 0, full = 0, total = 0;
        stack->GetLoadStatus(&heads, &full, &total, mask, false);
        if (total <= heads)
        {
            fStackLoaded[index] = true;
            ++fLoadedCount;
        }
    }
    *oLoaded = fLoadedCount;
    *oCounted = fStackCount;
}

void MixChannelToOutputs(const cAEKPSlotParams& iSlot, int m, float** ioKitChannels, const float* iRendered,
                         std::vector<bool>& ioSilent)
{
    const int primary = iSlot.fOutChannel[m];
    if (iSlot.fExtraOutChannels[m][0] == -1)
    {
        if (primary != -1)
            ioSilent[size_t(primary)] = false;
        return;
    }
    auto add = [&](int k)
    {
        float* out = ioKitChannels[k];
        for (int n = 0; n < kAEBlockFrames; ++n)
            out[n] += iRendered[n];
        ioSilent[size_t(k)] = false;
    };
    if (primary != -1)
        add(primary);
    for (int i = 0; iSlot.fExtraOutChannels[m][i] != -1; ++i)
        add(iSlot.fExtraOutChannels[m][i]);
}
