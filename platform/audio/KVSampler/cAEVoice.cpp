/*
 * Starts, fades and rates one sampler voice. Start copies the request into the voice, sets its
 * key-tracked gain, begins the pitch, amplitude and filter envelopes or takes them over from a
 * previous voice, and starts the mono window and the four pairs' windows at their ratios, noting
 * which channels got a sample. Each block, ComputeEnvelopes fills 8 pitch multipliers and 32
 * amplitude gains (with the release or half-mute fade and the mute ramp), and
 * ComputeFilterEnvelope fills the filter envelope's steps. The level getters score a voice from
 * its windows' suppliers, StillSounding ends it once no window reads and no cut stage rings, and
 * Reset returns it to rest.
 */
#include "platform/audio/KVSampler/cAEVoice.h"

#include "platform/audio/KVSampler/SamplerCurves.h"
#include "platform/audio/KVSampler/cAEKPSlotParams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace
{
// One-pole coefficient for a 40 Hz corner, the ratio held below half the rate: at 44,100 it is 1 -
// exp(-2π·40/44100), about 0.0057.
float SmoothingCoefficient(float iRate)
{
    const float rate = iRate > 0.0f ? iRate : 44100.0f;
    return 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * std::min(40.0f / rate, 0.49999f));
}

float AttackRate(float iVel2Attack, float iAttack, float v, float iStepsPerSecond)
{
    // A softer hit lengthens the attack by iVel2Attack: v = 1 leaves iAttack, v = 0 adds all of
    // iVel2Attack, and the sum is held to 0..1 before the curve.
    const float a = std::clamp((1.0f - v) * iVel2Attack + iAttack, 0.0f, 1.0f);
    return EnvRate(EnvTimeCurve(a, 0.0f, 7.0f), iStepsPerSecond);
}
} // namespace

void cAEVoice::Start(const cAEStartRequest& r, int iOwnGroup)
{
    cAEKPSlotParams& slot = *r.fSlot;
    // The engine's rate is -1 until set; the envelope rates then assume 44,100.
    const float rate = fEngine->fSampleRate > 0.0f ? fEngine->fSampleRate : 44100.0f;
    fSlot = r.fSlot;
    fSlotIndex = r.fRow->fSlotIndex;
    fStrokeTypeIndex = r.fRow->fStrokeTypeIndex;
    fVoiceStealingGroup = r.fRow->fVoiceStealingGroup;
    fOwnGroup = iOwnGroup;
    fVelocity = r.fVelocity;
    fReleasing = fHalfMuting = false;
    fHalfMuteSpeed = 1.0f;
    fFade = 1.0f;
    fMuteGain = 1.0f;
    fNoteOffModeSeen = slot.fNoteOffMode;
    fMode = r.fMode;
    fIgnoresBend = r.fMode == eTriggerMode_Noise;
    fBaseRatio = r.fRatio;
    fBendFactor = fEngine->fBendFactor;
    fEffectiveRatio = fIgnoresBend ? r.fRatio : r.fRatio * fBendFactor;
    // A negative frame offset starts the voice at once.
    const int offset = std::max(r.fFrameOffset, 0);

    // Only the fractional part is kept, so voices started at the same host time begin in the same
    // vibrato phase.
    const double phase = fEngine->fHostTimeSeconds * double(fEngine->fVibratoRate);
    fVibrato.fPhase = float(phase - std::floor(phase));
    fVibrato.fShapeState[0] = fVibrato.fShapeState[1] = 0.0f;

    fLayer = r.fLayer;
    fStack = r.fStack;
    fChannelGains = r.fChannelGains;
    float gain = r.fGain;
    // The law tracks a key around 60: an index past the key range (a slot may hold thousands of stroke
    // types) keeps the gain of key 127 rather than overflow it.
    if (slot.fKey2Volume != 0.5f)
        gain *=
            std::pow(10.0f, (slot.fKey2Volume - 0.5f) * 0.05f * float(std::min(fStrokeTypeIndex, 127) - 60));
    fGain = gain;

    fPitchEnvActive = fAmpEnvActive = false;
    fPitchLastMultiplier = 1.0f;
    fAmpEstimate = 1.0f;
    fFilter.Reset();
    const float v = r.fVelocity;
    if (slot.fEnvFiltersEnable)
    {
        cAEVoice* prev = r.fPrevious;
        if (slot.fPitchEnable)
        {
            // A previous voice passes on its envelope and depth, so the pitch goes on from where
            // it was rather than restarting.
            if (prev)
            {
                fPitchEnv = prev->fPitchEnv;
                fPitchDepth = prev->fPitchDepth;
                fPitchLastMultiplier = prev->fPitchLastMultiplier;
            }
            else
            {
                fPitchEnv.Begin(slot.fPitchEnv);
                // The pitch envelope takes 8 steps per 64-frame block (8 frames each) and the
                // amplitude 32 (2 frames each), so the frame offset becomes held steps: an offset
                // of 20 holds 2 pitch steps and 10 amplitude steps.
                fPitchHold = offset / 8;
                const float w = slot.fPitchEnvOffset < 0.0f ? 1.0f - v : v;
                // Sensitivity 0 gives depth 1; sensitivity 1 gives the weight itself, which a
                // negative envelope offset turns to 1 - v.
                fPitchDepth = (w - 1.0f) * slot.fPitchEnvVelSens + 1.0f;
                fPitchLastMultiplier = 1.0f;
            }
            fPitchEnvActive = true;
        }
        if (slot.fAmpEnvEnable)
        {
            if (prev)
                fAmpEnv = prev->fAmpEnv;
            else
            {
                fAmpEnv.Begin(slot.fAmpEnv);
                fAmpHold = offset / 2;
                fAmpEstimate = 1.0f;
                fAmpAttackRate = AttackRate(slot.fAmpEnvVel2Attack, slot.fAmpEnvAttack, v, rate / 2.0f);
            }
            fAmpEnvActive = true;
        }
        if (slot.fFilterEnable)
        {
            if (prev)
            {
                fFilterEnv = prev->fFilterEnv;
                fFilterVelAmount = prev->fFilterVelAmount;
            }
            else
            {
                fFilterEnv.Begin(slot.fFilterEnv);
                // With the filter envelope off the velocity amount is 0; otherwise it follows
                // velocity as the pitch depth does.
                fFilterVelAmount =
                    slot.fFilterEnvEnable != 0.0f ? (v - 1.0f) * slot.fFilterEnvVel2Amount + 1.0f : 0.0f;
            }
            // Computed even for a taken-over envelope, at the filter envelope's own step rate (one
            // step per fFilterEnvUpdateRate frames).
            fFilterAttackRate = AttackRate(slot.fFilterEnvVel2Attack, slot.fFilterEnvAttack, v,
                                           rate / float(fEngine->fFilterEnvUpdateRate));
        }
    }
    // The envelope's first level, in octaves scaled by the depth, sets the start ratio of the
    // close channels (r0) and of the ambience pairs (rp); noise mode takes neither it nor the
    // slot's ratios.
    const double startMultiplier =
        fPitchEnvActive ? std::pow(2.0, double(slot.fPitchEnv.fLevels[0]) * fPitchDepth) : 1.0;
    const double r0 = fIgnoresBend ? fEffectiveRatio : fEffectiveRatio * startMultiplier * slot.fCloseRatio;
    const double rp =
        fIgnoresBend ? fEffectiveRatio : fEffectiveRatio * startMultiplier * slot.fAmbienceRatio;
    const cAEAlternate& alt = *r.fAlternate;

    fMono.fFilter.Clear();
    fMono.fCutP = fMono.fCutM = 0.0f;
    if (slot.fUsedChannels[0])
    {
        fMono.fGain = fChannelGains[0] * gain * slot.fLevelGain;
        fMono.fBalance = slot.fMicBalance;
        fMono.fWindow.Start(alt[0], r0, offset);
    }
    else
        fMono.fWindow.Start(nullptr, r0, offset);
    for (int k = 0; k < 4; ++k)
    {
        cAEChannelPair& pair = fPairs[k];
        // Pair k holds voice channels 2k+1 and 2k+2, the numbering WindowOf uses.
        const int c1 = 1 + 2 * k, c2 = 2 + 2 * k;
        pair.fFilter.Clear();
        for (int i = 0; i < 4; ++i)
            pair.fCutP[i] = pair.fCutM[i] = 0.0f;
        PairTargets(k, pair.fTargetA, pair.fTargetB);
        std::copy_n(pair.fTargetA, 4, pair.fGainsA);
        std::copy_n(pair.fTargetB, 4, pair.fGainsB);
        // The current gains start at their targets, so the first block needs no gain ramp.
        pair.fSettledMix = -1;
        pair.fFirst.Start(slot.fUsedChannels[c1] ? alt[size_t(c1)] : nullptr, rp, offset);
        pair.fSecond.Start(slot.fUsedChannels[c2] ? alt[size_t(c2)] : nullptr, rp, offset);
    }
    fGainChanges = slot.fGainChanges;
    fRoutedKit = nullptr; // the routes are resolved again, for this slot
    // Example: the mono channel and pair 2 have samples, so the bits are 16 | 4 = 20 and the lead
    // window is pair 2's first (countr_zero(4) = 2).
    fStartedChannels = fMono.fWindow.fSupplier ? 16u : 0u;
    for (int k = 0; k < 4; ++k)
        if (fPairs[k].fFirst.fSupplier || fPairs[k].fSecond.fSupplier)
            fStartedChannels |= 1u << k;
    const unsigned pairs = fStartedChannels & 15u;
    fLeadWindow = pairs ? &fPairs[std::countr_zero(pairs)].fFirst : nullptr;
    fSounding = true;
    fKnownSounding = false;
}

void cAEVoice::Release()
{
    // While half-muting the amplitude takes fFade squared, while releasing fFade itself; squaring
    // here keeps the gain where it was (a fade of 0.5 heard as 0.25 goes on from 0.25).
    if (fHalfMuting)
        fFade = fFade * fFade;
    fReleasing = true;
}

void cAEVoice::EnterEnvelopeRelease()
{
    // A voice reset has no slot whose envelopes could be released.
    if (!fSlot)
        return;
    fAmpEnv.EnterRelease(fSlot->fAmpEnv);
    fFilterEnv.EnterRelease(fSlot->fFilterEnv);
}

bool cAEVoice::StillSounding(bool iLengthsRead)
{
    fKnownSounding = true;
    auto live = [iLengthsRead](const cAESampleWindow& w)
    { return w.fSupplier && w.fReadPosition < (iLengthsRead ? w.fLength : w.fSupplier->GetLength()); };
    if (live(fMono.fWindow))
        return true;
    for (const cAEChannelPair& pair : fPairs)
        if (live(pair.fFirst) || live(pair.fSecond))
            return true;
    // A cut stage still ringing above 1e-6 keeps the voice sounding after its windows end.
    if (std::fabs(fMono.fCutM) >= 1e-6f)
        return true;
    for (const cAEChannelPair& pair : fPairs)
        for (float m : pair.fCutM)
            if (std::fabs(m) >= 1e-6f)
                return true;
    // Both flags cleared: IsSounding answers false without another check until the next Start.
    fKnownSounding = fSounding = false;
    return false;
}

void cAEVoice::Reset(float iSampleRate)
{
    for (int c = 0; c < kAENumVoiceChannels; ++c)
        WindowOf(c)->Reset(iSampleRate);
    for (cAEChannelPair& pair : fPairs)
    {
        for (int i = 0; i < 4; ++i)
            pair.fGainsA[i] = pair.fGainsB[i] = pair.fCutP[i] = pair.fCutM[i] = 0.0f;
        pair.fSettledMix = -1;
    }
    fMono.fSmoothing = SmoothingCoefficient(iSampleRate);
    fMono.fCutP = fMono.fCutM = 0.0f;
    // Without a slot, EnterEnvelopeRelease and GetLevelDb return at once.
    fSlot = nullptr;
    fStack.reset();
    fStartedChannels = 0;
    fLeadWindow = nullptr;
    fRoutedKit = nullptr;
    fMuteGain = 1.0f;
    fSounding = fKnownSounding = false;
}

float cAEVoice::GetElapsedSeconds()
{
    for (int c = 0; c < kAENumVoiceChannels; ++c)
    {
        const cAESampleWindow& w = *WindowOf(c);
        if (w.fSupplier)
        {
            const float rate = w.fSupplier->GetSampleRate(0);
            // The first window whose supplier gives a rate above -1 at position 0 sets the time;
            // -1 when none does.
            if (rate > -1.0f)
                return float(w.fReadPosition) / rate;
        }
    }
    return -1.0f;
}

float cAEVoice::GetLayerLevelDb()
{
    // The elapsed time is held at 0.14 s or more, also when no window gives one (-1).
    return fLayer ? fLayer->EvalAmpEnv(std::max(GetElapsedSeconds(), 0.14f)) : -1000.0f;
}

float cAEVoice::GetLayerPosition()
{
    if (!fStack)
        return 0.0f;
    const float first = fStack->EvalFirstLayer(), last = fStack->EvalLastLayer();
    // 0 at the first layer's level and 1 at the last; equal levels give 0.
    return last == first ? 0.0f : (GetLayerLevelDb() - first) / (last - first);
}

float cAEVoice::GetLinearLevel()
{
    if (!fChannelGains)
        return 0.0f;
    float sum = 0.0f;
    // Only the mono channel and the first pair's two channels are summed.
    for (int c = 0; c < 3; ++c)
    {
        const cAESampleWindow& w = *WindowOf(c);
        if (w.fSupplier)
            sum += w.fSupplier->GetLevelAt(w.fReadPosition < 1 ? 0 : w.fReadPosition) * fChannelGains[c];
    }
    return sum;
}

float cAEVoice::GetLevelDb()
{
    if (!fSlot || !fChannelGains)
        return -1000.0f;
    float best = 0.0f;
    for (int c = 0; c < kAENumVoiceChannels; ++c)
    {
        const cAESampleWindow& w = *WindowOf(c);
        if (!w.fSupplier)
            continue;
        // Before its peak a window is rated at the peak's level; the mixer level of voice channel
        // c is entry c - 1.
        float level = w.fSupplier->GetLevelAt(std::max(w.fReadPosition, w.fSupplier->GetPeakPosition())) *
                      fGain * fChannelGains[c];
        if (c > 0)
            level *= fSlot->fMixer[c - 1].fLevel;
        best = std::max(best, level);
    }
    // A voice its slot's mute or a solo elsewhere has faded is rated as heard: faded out, it is the first
    // to steal rather than an audible voice.
    const float level = best * fSlot->fLevelGain * fFade * (fAmpEnvActive ? fAmpEstimate : 1.0f) * fMuteGain;
    // Below 1e-7 (-140 dB) the voice is rated as silent at -1000 dB.
    return level < 1e-7f ? -1000.0f : 20.0f * std::log10(level);
}

bool cAEVoice::ComputeEnvelopes(float* oPitch, float* oAmp, bool& oUnity)
{
    const cAEKPSlotParams& slot = *fSlot;
    oUnity = false;
    if (!fPitchEnvActive)
        std::fill(oPitch, oPitch + 8, 1.0f);
    else
        for (int i = 0; i < 8; ++i)
        {
            float value;
            if (fPitchHold > 0)
            {
                --fPitchHold;
                value = slot.fPitchEnv.fLevels[0];
            }
            else
                value = fPitchEnv.Step(slot.fPitchEnv, slot.fPitchEnv.fRateScale);
            // The last multiplier is kept for a voice that takes this envelope over.
            oPitch[i] = std::pow(2.0f, value * fPitchDepth);
            fPitchLastMultiplier = oPitch[i];
        }
    // A spent fade yields silence and false.
    if (fFade <= 0.0f)
    {
        std::fill(oAmp, oAmp + 32, 0.0f);
        return false;
    }
    if (fAmpEnvActive)
    {
        // The peak stage is worked out once for the slot among stages 1 to 4 (the lower stage on
        // equal levels) and kept there while it is not negative.
        int& peak = fSlot->fAmpEnvPeakSegment;
        if (peak < 0)
        {
            peak = 1;
            for (int s = 2; s <= 4; ++s)
                if (slot.fAmpEnv.fLevels[s] > slot.fAmpEnv.fLevels[peak])
                    peak = s;
        }
        for (int i = 0; i < 32; ++i)
        {
            if (fAmpHold > 0)
            {
                --fAmpHold;
                oAmp[i] = 0.0f;
                continue;
            }
            float f = 1.0f;
            // Releasing falls linearly by fMuteRate per step; half-muting falls by its own rate
            // and is heard squared.
            if (fReleasing)
                f = fFade = std::max(fFade - slot.fMuteRate, 0.0f);
            else if (fHalfMuting)
            {
                fFade = std::max(fFade - slot.fHalfMuteRate * fHalfMuteSpeed, 0.0f);
                f = fFade * fFade;
            }
            const float value = fAmpEnv.Step(slot.fAmpEnv, slot.fAmpEnv.fRateScale, fAmpAttackRate);
            oAmp[i] = value * f;
            // While the envelope is before its peak stage the voice is rated at the peak's level,
            // so an attack in progress is not taken as quiet.
            fAmpEstimate = fAmpEnv.fStage < peak ? slot.fAmpEnv.fLevels[peak] : value;
        }
        // A half-mute that has faded out becomes a release; the next block finds the fade spent
        // and returns false.
        if (fHalfMuting && fFade <= 0.0f)
            fReleasing = true;
    }
    else if (fReleasing)
    {
        // Unrolled: the loop's own count and branch were three of its seven instructions a gain.
#pragma GCC unroll 8
        for (int i = 0; i < 32; ++i)
            oAmp[i] = fFade = std::max(fFade - slot.fMuteRate, 0.0f);
    }
    else
    {
        std::fill(oAmp, oAmp + 32, 1.0f);
        oUnity = true;
    }
    // One test per block while the slot is heard and the voice was never faded.
    if ((fMuteGain != 1.0f) | slot.fSilenced) [[unlikely]]
        ApplyMuteGain(oAmp, oUnity);
    return true;
}

void cAEVoice::ApplyMuteGain(float* ioAmp, bool& ioUnity)
{
    // A straight ramp of a few milliseconds: no step a listener hears as a click, and no tail. The
    // voice's own fades and envelopes run on beneath it, so it comes back where it would be. Faded
    // out, it still renders (zeros) into its kit channels: a block whose outputs all report silence
    // is no longer pulled until new MIDI wakes it, and the voice would stand still.
    const float step = fEngine->fMuteStep;
    const bool down = fSlot->fSilenced;
    for (int i = 0; i < 32; ++i)
    {
        // Example: at 44,100 the step is 2 / (0.003 × 44100), about 0.015, so a full fade takes
        // about 66 steps, a little over two blocks of 32.
        fMuteGain = down ? std::max(fMuteGain - step, 0.0f) : std::min(fMuteGain + step, 1.0f);
        ioAmp[i] *= fMuteGain;
    }
    ioUnity = false;
}

void cAEVoice::ComputeFilterEnvelope(float* oValues)
{
    // An update rate of 2 gives 32 values per 64-frame block.
    const int count = kAEBlockFrames / fEngine->fFilterEnvUpdateRate;
    for (int i = 0; i < count; ++i)
        oValues[i] = fFilterEnv.Step(fSlot->fFilterEnv, 1.0f, fFilterAttackRate);
}
