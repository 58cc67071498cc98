// The slot parameter table: per user id the name, the default and how a change becomes the slot's
// ready-to-use values.
#include "platform/audio/KVSampler/SamplerCurves.h"
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/common/DspGainLaws.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using tSlot = cAEKPSlotParams;

// Turns each slot parameter's normalized value into the slot's ready-to-use state through a table
// of rows. Each row holds a name, a default, an accepted range and a setter. A setter takes the
// slot, the value and the rate, writes one member, often converting it to gain, octaves, hertz or
// an integer, and then calls the slot's update method for whatever depends on it, such as envelope
// rates, pitch ratios, the hi/lo filter or sustain loops. Most setters are templates over a member
// pointer, so one body serves many rows. Switches are on at 0.5 and above. A smaller table does
// the same for the three per-channel mixer parameters.
bool Flag(float v)
{
    return v >= 0.5f;
}

// Curve values never reach the exact ends: 0 becomes 0.00001 and 1 becomes 0.99999.
float ClampCurve(float v)
{
    return std::clamp(v, 0.00001f, 0.99999f);
}

// kKind tells the slot which selection the request is for; the table uses 0 for the main, 1 for
// release, 2 for pedal-down and 3 for noises. The value is truncated to an int and the rate is not
// used.
template <int kKind> void Selection(tSlot& s, float v, float)
{
    s.RequestSelection(Model::truncateToInt(v), kKind);
}

// Shared by the release, pedal-down and noises gains, all of which default to 0.5 on the KP gain
// law.
template <float tSlot::*kMember> void KPGain(tSlot& s, float v, float)
{
    s.*kMember = KPGainToLinear(v);
}

// Stores the value unconverted, for parameters the slot reads as 0 .. 1 fractions.
template <float tSlot::*kMember> void Raw(tSlot& s, float v, float)
{
    s.*kMember = v;
}

template <bool tSlot::*kMember> void SetFlag(tSlot& s, float v, float)
{
    s.*kMember = Flag(v);
}

// Writes into the slot's fFilter settings rather than the slot itself.
template <float cAEFilterSettings::*kMember> void FilterRaw(tSlot& s, float v, float)
{
    s.fFilter.*kMember = v;
}

// An envelope time: stored raw, the per-tick rates follow.
template <float tSlot::*kMember> void EnvTime(tSlot& s, float v, float iRate)
{
    s.*kMember = v;
    // Runs after the store because the rates are derived from the stored times; it needs the rate
    // to turn times into per-tick steps.
    s.UpdateEnvelopeRates(iRate);
}

template <float tSlot::*kMember> void PitchPart(tSlot& s, float v, float)
{
    // Semitones are taken as given (the row's range is unbounded), so only the ratio update limits
    // them.
    s.*kMember = v;
    s.UpdatePitchRatios();
}

// -1 .. 1 octaves.
template <float tSlot::*kMember> void PitchOctaves(tSlot& s, float v, float)
{
    // 0 gives -1, the default 0.5 gives 0 (no shift), and 1 gives +1 octave.
    s.*kMember = 2.0f * v - 1.0f;
    s.UpdatePitchRatios();
}

// kIndex picks the segment curve; the table uses 0 attack, 1 decay, 2 sustain, 3 release, and the
// pitch envelope only uses 1.
template <cAEEnvelopeShape tSlot::*kEnvelope, int kIndex> void EnvCurve(tSlot& s, float v, float)
{
    (s.*kEnvelope).fCurves[kIndex] = ClampCurve(v);
}

template <int kIndex> void AmpLevel(tSlot& s, float v, float)
{
    // Amp levels go through EnvLevelToLinear, while filter levels and the amp release level are
    // stored raw.
    s.fAmpEnv.fLevels[kIndex] = EnvLevelToLinear(v);
    // Every amp level change, including the release level below, resets fAmpEnvPeakSegment to -1.
    s.fAmpEnvPeakSegment = -1;
}

template <int kIndex> void FilterLevel(tSlot& s, float v, float)
{
    // Index 0 is the start level and 4 the release level, per the FilterEnv rows.
    s.fFilterEnv.fLevels[kIndex] = v;
}

// 20 Hz .. 20 kHz.
template <float tSlot::*kMember> void HiLoFreq(tSlot& s, float v, float iRate)
{
    // 20 * 1000^v: 0 gives 20 Hz, 0.5 gives about 632 Hz, 1 gives 20 kHz.
    s.*kMember = 20.0f * std::pow(1000.0f, v);
    s.UpdateHiLoFilter(iRate);
}

template <float tSlot::*kMember> void FadeTime(tSlot& s, float v, float iRate)
{
    // A zero or negative time becomes 0.000001 before the mute rates are derived from it.
    s.*kMember = std::max(v, 0.000001f);
    s.UpdateMuteRates(iRate);
}

// A saturated conversion: stored values are outside input. Held well inside the int range, so a note
// plus a transpose cannot overflow.
template <int tSlot::*kMember> void IntParam(tSlot& s, float v, float)
{
    // For example 5e7 is held at 1000000 before the conversion.
    s.*kMember = Model::truncateToInt(std::clamp(v, -1.0e6f, 1.0e6f));
}

void Solo(tSlot& s, float v, float)
{
    s.fSolo = Flag(v);
    // The owner is only told once the slot is constructed, so settings applied before that do not
    // reach it.
    if (s.IsConstructed())
        s.fOwner->UpdateSoloState();
}

void Mute(tSlot& s, float v, float)
{
    s.fMute = Flag(v);
    if (s.IsConstructed())
        s.fOwner->UpdateSoloState();
}

void Level(tSlot& s, float v, float)
{
    // The level default 0.75798231 also goes through SdbToGain.
    s.fLevelGain = SdbToGain(v);
    // A counter of gain changes, bumped on every level set.
    ++s.fGainChanges;
}

void EnvFiltersEnable(tSlot& s, float v, float iRate)
{
    s.fEnvFiltersEnable = Flag(v);
    // The switch affects both the pitch ratios and the hi/lo filter, so both are recomputed.
    s.UpdatePitchRatios();
    s.UpdateHiLoFilter(iRate);
}

void PitchEnable(tSlot& s, float v, float)
{
    s.fPitchEnable = Flag(v);
    s.UpdatePitchRatios();
}

// -2 .. 2: the start and hold level of the pitch envelope.
void PitchEnvOffset(tSlot& s, float v, float)
{
    // 0 gives -2, the default 0.5 gives 0, 1 gives 2.
    s.fPitchEnvOffset = 4.0f * v - 2.0f;
    // Both the start level (0) and the hold level (1) take the offset.
    s.fPitchEnv.fLevels[0] = s.fPitchEnv.fLevels[1] = s.fPitchEnvOffset;
}

void AmpReleaseLevel(tSlot& s, float v, float)
{
    // Index 4 is the release level. Unlike AmpLevel, it is stored without conversion.
    s.fAmpEnv.fLevels[4] = v;
    s.fAmpEnvPeakSegment = -1;
}

void HiLoEnable(tSlot& s, float v, float iRate)
{
    s.fHiLoEnable = Flag(v);
    s.UpdateHiLoFilter(iRate);
}

void NoteOffMode(tSlot& s, float v, float)
{
    s.fNoteOffMode = Flag(v);
    // The note-off mode changes which loops sustain, so they are rebuilt.
    s.UpdateSustainLoops();
}

void ChannelMixer(tSlot& s, float, float)
{
    // The numeric value is ignored: a change only makes the slot rebuild its channel mixer from
    // its own state.
    s.UpdateChannelMixer();
}

// -12 .. 12 semitones of the sample rate.
void RateShift(tSlot& s, float v, float)
{
    // v = 0.5 gives 0 and a ratio of 1. v = 1 gives 12.5, truncated to 12, and a ratio of 2. v = 0
    // gives -12.5, truncated to -12, and a ratio of 0.5.
    const float shift = 25.0f * v - 12.5f;
    // A NaN or infinite shift becomes 0 semitones rather than reaching the int conversion.
    s.fRateShift = std::isfinite(shift) ? std::clamp(Model::truncateToInt(shift), -12, 12) : 0;
    s.fRateShiftRatio = std::pow(2.0f, float(s.fRateShift) / 12.0f);
}

void UseAlts(tSlot& s, float v, float)
{
    // Strictly above 0.5, unlike Flag: exactly 0.5 leaves alternates off.
    s.fUseAlts = v > 0.5f;
}

constexpr float kCurveDefault = 0.0311228f;

// Most parameters are 0 .. 1. Selections, notes, the filter type, the pitch in semitones and the fade
// times have no bound here: their conversions hold them (ints saturated, the voice's step capped, times
// at least a microsecond).
constexpr cAEParamRange kUnit = {0.0f, 1.0f};
// Every finite float passes a range check against this.
constexpr cAEParamRange kAny = {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
} // namespace

// Rows are name, default, range and setter.
const cAESlotParamRow kAESlotParams[kAENumSlotParams] = {
    {"KPSelection", 0.0f, kAny, Selection<0>},
    {"ReleaseKPSelection", 0.0f, kAny, Selection<1>},
    {"ReleaseKPGain", 0.5f, kUnit, KPGain<&tSlot::fReleaseGain>},
    {"PedalDownKPSelection", 0.0f, kAny, Selection<2>},
    {"PedalDownKPGain", 0.5f, kUnit, KPGain<&tSlot::fPedalDownGain>},
    {"NoisesKPSelection", 0.0f, kAny, Selection<3>},
    {"NoisesKPGain", 0.5f, kUnit, KPGain<&tSlot::fNoisesGain>},
    {"Solo", 0.0f, kUnit, Solo},
    {"Mute", 0.0f, kUnit, Mute},
    {"Level", 0.75798231f, kUnit, Level},
    {"SingleSample", 0.0f, kUnit, SetFlag<&tSlot::fSingleSample>},
    {"MicBalance", 0.5f, kUnit, Raw<&tSlot::fMicBalance>},
    {"EnvFiltersEnable", 0.0f, kUnit, EnvFiltersEnable},
    {"Pitch_Enable", 0.0f, kUnit, PitchEnable},
    {"Pitch_Semitones", 0.0f, kAny, PitchPart<&tSlot::fPitchSemitones>},
    {"Pitch_Course", 0.5f, kUnit, PitchOctaves<&tSlot::fPitchCourse>},
    {"Pitch_OHRoomOffset", 0.5f, kUnit, PitchOctaves<&tSlot::fPitchOHRoomOffset>},
    {"PitchEnv_OffsetLevel", 0.5f, kUnit, PitchEnvOffset},
    {"PitchEnv_Hold", 0.0f, kUnit, EnvTime<&tSlot::fPitchEnvHold>},
    {"PitchEnv_Release", 0.0f, kUnit, EnvTime<&tSlot::fPitchEnvRelease>},
    {"PitchEnv_VelSens", 0.0f, kUnit, Raw<&tSlot::fPitchEnvVelSens>},
    {"PitchEnv_Curve", kCurveDefault, kUnit, EnvCurve<&tSlot::fPitchEnv, 1>},
    {"AmpEnv_Enable", 0.0f, kUnit, SetFlag<&tSlot::fAmpEnvEnable>},
    {"AmpEnv_Attack", 0.0f, kUnit, EnvTime<&tSlot::fAmpEnvAttack>},
    {"AmpEnv_AttackCurve", 0.5f, kUnit, EnvCurve<&tSlot::fAmpEnv, 0>},
    {"AmpEnv_AttackLevel", 1.0f, kUnit, AmpLevel<1>},
    {"AmpEnv_Decay", 0.0f, kUnit, EnvTime<&tSlot::fAmpEnvDecay>},
    {"AmpEnv_DecayCurve", kCurveDefault, kUnit, EnvCurve<&tSlot::fAmpEnv, 1>},
    {"AmpEnv_DecayLevel", 1.0f, kUnit, AmpLevel<2>},
    {"AmpEnv_SustainHold", 1.0f, kUnit, EnvTime<&tSlot::fAmpEnvSustainHold>},
    {"AmpEnv_SustainCurve", 0.5f, kUnit, EnvCurve<&tSlot::fAmpEnv, 2>},
    {"AmpEnv_SustainLevel", 1.0f, kUnit, AmpLevel<3>},
    {"AmpEnv_Release", 1.0f, kUnit, EnvTime<&tSlot::fAmpEnvRelease>},
    {"AmpEnv_ReleaseCurve", kCurveDefault, kUnit, EnvCurve<&tSlot::fAmpEnv, 3>},
    {"AmpEnv_ReleaseLevel", 0.0f, kUnit, AmpReleaseLevel},
    {"AmpEnv_Vel2Attack", 0.0f, kUnit, Raw<&tSlot::fAmpEnvVel2Attack>},
    {"Key2Volume", 0.5f, kUnit, Raw<&tSlot::fKey2Volume>},
    {"Filter_Enable", 0.0f, kUnit, SetFlag<&tSlot::fFilterEnable>},
    {"Filter_Type", 0.0f, kAny, FilterRaw<&cAEFilterSettings::fType>},
    {"Filter_Cutoff", 0.5f, kUnit, FilterRaw<&cAEFilterSettings::fCutoff>},
    {"Filter_XMod2Cutoff", 0.5f, kUnit, FilterRaw<&cAEFilterSettings::fXMod2Cutoff>},
    {"Filter_Key2Cutoff", 0.5f, kUnit, FilterRaw<&cAEFilterSettings::fKey2Cutoff>},
    {"Filter_Vel2Cutoff", 0.5f, kUnit, FilterRaw<&cAEFilterSettings::fVel2Cutoff>},
    {"Filter_Resonance", 0.0f, kUnit, FilterRaw<&cAEFilterSettings::fResonance>},
    {"Filter_Drive", 0.0f, kUnit, FilterRaw<&cAEFilterSettings::fDrive>},
    {"FilterEnv_Enable", 1.0f, kUnit, Raw<&tSlot::fFilterEnvEnable>},
    {"FilterEnv_Amount", 0.5f, kUnit, FilterRaw<&cAEFilterSettings::fEnvAmount>},
    {"FilterEnv_StartLevel", 0.5f, kUnit, FilterLevel<0>},
    {"FilterEnv_Attack", 0.0f, kUnit, EnvTime<&tSlot::fFilterEnvAttack>},
    {"FilterEnv_AttackCurve", 0.5f, kUnit, EnvCurve<&tSlot::fFilterEnv, 0>},
    {"FilterEnv_AttackLevel", 1.0f, kUnit, FilterLevel<1>},
    {"FilterEnv_Decay", 0.5f, kUnit, EnvTime<&tSlot::fFilterEnvDecay>},
    {"FilterEnv_DecayCurve", kCurveDefault, kUnit, EnvCurve<&tSlot::fFilterEnv, 1>},
    {"FilterEnv_DecayLevel", 0.5f, kUnit, FilterLevel<2>},
    {"FilterEnv_SustainHold", 1.0f, kUnit, EnvTime<&tSlot::fFilterEnvSustainHold>},
    {"FilterEnv_SustainCurve", 0.5f, kUnit, EnvCurve<&tSlot::fFilterEnv, 2>},
    {"FilterEnv_SustainLevel", 0.5f, kUnit, FilterLevel<3>},
    {"FilterEnv_Release", 1.0f, kUnit, EnvTime<&tSlot::fFilterEnvRelease>},
    {"FilterEnv_ReleaseCurve", kCurveDefault, kUnit, EnvCurve<&tSlot::fFilterEnv, 3>},
    {"FilterEnv_ReleaseLevel", 0.0f, kUnit, FilterLevel<4>},
    {"FilterEnv_Vel2Amount", 0.0f, kUnit, Raw<&tSlot::fFilterEnvVel2Amount>},
    {"FilterEnv_Vel2Attack", 0.0f, kUnit, Raw<&tSlot::fFilterEnvVel2Attack>},
    {"FilterHiLo_Enable", 0.0f, kUnit, HiLoEnable},
    {"FilterHiLo_LoFreq", 0.0f, kUnit, HiLoFreq<&tSlot::fLoFreq>},
    {"FilterHiLo_HiFreq", 1.0f, kUnit, HiLoFreq<&tSlot::fHiFreq>},
    {"NoteOffMode", 0.0f, kUnit, NoteOffMode},
    {"MuteTime", 0.06f, kAny, FadeTime<&tSlot::fMuteTime>},
    {"HalfMuteTime", 0.12f, kAny, FadeTime<&tSlot::fHalfMuteTime>},
    {"LongerCrossFadeForStrongLowKeys", 0.0f, kUnit, Raw<&tSlot::fLongerCrossFade>},
    {"AmpByVelMin", 0.0f, kUnit, Raw<&tSlot::fAmpByVelMin>},
    {"AmpByVelMax", 1.0f, kUnit, Raw<&tSlot::fAmpByVelMax>},
    {"AmpByVelCurve", 0.5f, kUnit, Raw<&tSlot::fAmpByVelCurve>},
    {"LayerByVelMin", 0.0f, kUnit, Raw<&tSlot::fLayerByVelMin>},
    {"LayerByVelMax", 1.0f, kUnit, Raw<&tSlot::fLayerByVelMax>},
    {"LayerByVelCurve", 0.5f, kUnit, Raw<&tSlot::fLayerByVelCurve>},
    {"ChannelMixer", 0.0f, kAny, ChannelMixer}, // a text parameter, empty when new
    {"RateShift", 0.5f, kUnit, RateShift},
    {"NoteTranspose", 0.0f, kAny, IntParam<&tSlot::fNoteTranspose>},
    {"DisableReleaseFromKey", 128.0f, kAny, IntParam<&tSlot::fDisableReleaseFromKey>},
    {"NoteRangeLow", 0.0f, kAny, IntParam<&tSlot::fNoteRangeLow>},
    {"NoteRangeHigh", 127.0f, kAny, IntParam<&tSlot::fNoteRangeHigh>},
    {"SoftPedalAmount", 0.5f, kUnit, Raw<&tSlot::fSoftPedalAmount>},
    {"LegacyTrigging", 0.0f, kUnit, Raw<&tSlot::fLegacyTrigging>},
    {"UseAlts", 1.0f, kUnit, UseAlts},
};

namespace
{
// Uses the same gain law as the KP gains; the default 0.5 applies to each channel.
void MixerLevel(cAEMixerChannel& m, float v)
{
    m.fLevel = KPGainToLinear(v);
}

// -1 .. 1 for pan and width.
void MixerPan(cAEMixerChannel& m, float v)
{
    m.fPan = 2.0f * v - 1.0f;
}

void MixerWidth(cAEMixerChannel& m, float v)
{
    // The default 1.0 gives a width of 1.
    m.fWidth = 2.0f * v - 1.0f;
}
} // namespace

// Three rows per mixer channel; the names are suffixes, each beginning with an underscore.
const cAEMixerParamRow kAEMixerParams[kAEMixerParamsPerChannel] = {
    {"_Level", 0.5f, kUnit, MixerLevel},
    {"_Pan", 0.5f, kUnit, MixerPan},
    {"_Width", 1.0f, kUnit, MixerWidth},
};
