/*
 * Runs a fixed pool of sample voices. start claims a free slot, or steals slot 0, and resets every
 * field; render adds 64 frames of each active voice; endVoice frees a slot. Each start and each
 * end bumps the slot's generation, which is how a held cVoiceRef learns that its voice was ended
 * or reused.
 */
#include "platform/audio/BlockSystem/GuitarLab/cAEVoiceManager.h"

#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "platform/audio/BlockSystem/iProcessor.h"

#include <cmath>

namespace Block::GuitarLab
{

namespace
{

constexpr float kVoiceOneOver127 = 0.007874016f;

} // namespace

cAEVoiceManager::cAEVoiceManager(const cGuitarLabModel& iModel, const cTiming& iTiming)
    : fModel(iModel), fTiming(iTiming)
{
}

int cAEVoiceManager::getNumActive() const
{
    int count = 0;
    for (const cAEVoice& voice : fVoices)
        count += voice.fActive ? 1 : 0;
    return count;
}

float cAEVoiceManager::dampRatePerFrame(float iRate) const
{
    // Example: rate 0.01 at scale 0.5 gives about 0.00501 per frame, and two such frames leave
    // 0.99 of the distance, as one frame at scale 1 does.
    if (fTiming.fScale == 1.0f)
        return iRate;
    // u moves by (1 - u) k per frame at 44,100 Hz: the same curve in time at the prepared rate.
    return 1.0f - std::pow(1.0f - iRate, fTiming.fScale);
}

cVoiceRef cAEVoiceManager::start(const cAEDataSupplier* iSupplier, float iLevel, int iVelocity,
                                 float iFrequency)
{
    // Voice 0 is the fallback, so when all 64 sound the first voice is cut off and reused.
    cAEVoice* voice = &fVoices[0];
    for (cAEVoice& candidate : fVoices)
    {
        if (!candidate.fActive)
        {
            voice = &candidate;
            break;
        }
    }
    cAEVoice& v = *voice;
    const float scale = fTiming.fScale;
    v.fActive = true;
    v.fGain = 1.0f;
    v.fRate = scale;
    v.fTransientSpeed = 0.0f;
    v.fTransientValue = 1.0f;
    v.fTransientKeep = 1.0f;
    // Position 1 keeps data[p - 1] in range for the first interpolated read.
    v.fPosition = 1;
    v.fFraction = 0.0f;
    v.fDampRate = 0.0f;
    v.fDampValue = 0.0f;
    // Both filters pass the signal unchanged until they are designed for this voice.
    v.fVelocityFilter = cAEBiquadCoefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    v.fVelocityState = cAEBiquadState{};
    v.fDampFilter = cAEBiquadCoefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    v.fDampState = cAEBiquadState{};
    v.fFadeInStep = 0.0f;
    v.fFadeInValue = 0.0f;
    v.fFadeOutStep = 0.0f;
    v.fFadeOutValue = 1.0f;
    v.fPower = 0.0f;
    v.fPowerCoefficient = 1.0f - std::exp(-0.011337868f * scale);
    // This invalidates every cVoiceRef still holding this slot.
    ++v.fGeneration;
    v.fSupplier = iSupplier;

    // Velocity 0 skips velocity gain, filter and transient, which leaves the gain at iLevel.
    if (iVelocity != 0)
    {
        const float w = static_cast<float>(iVelocity) * kVoiceOneOver127;
        const float amount = fModel.get(eParam_VelFilterAmount);
        const float frequency = iFrequency / fTiming.fSampleRate;
        if (amount > 0.0f)
        {
            // With amount 1, velocity 127 (w 1) gives g 0 and gain 1, and velocity 64 (w about
            // 0.504) gives g about 37.3 and gain about 0.0136. The gain drops by the same g
            // decibels the peaking filter is given.
            const float g =
                amount == 1.0f ? 50.0f - 50.0f * w * w : 100.0f * amount - 100.0f * amount * w * w;
            CalcBiquadCoefficients(v.fVelocityFilter, eBiquadType_PeakingDb, frequency,
                                   0.005f / std::pow(w, 0.8f), g);
            v.fGain = std::pow(10.0f, -g / 20.0f) * (amount == 1.0f ? 1.0f : w);
        }
        else
            v.fGain = w;
        const float speed = fModel.get(eParam_TEnvelopeSpeed);
        if (speed != 0.0f)
        {
            // The transient starts at w minus the centre parameter and keeps (1 - speed) raised to
            // the scale each frame, the same decay in time at any scale.
            v.fTransientSpeed = std::pow(std::pow(speed, 0.6f) * 0.16666667f, 4.0f);
            v.fTransientValue = w - fModel.get(eParam_TEnvelopeCenter);
            v.fTransientKeep = std::pow(1.0f - v.fTransientSpeed, scale);
        }
    }
    v.fGain = iLevel * v.fGain;
    return cVoiceRef{&v, v.fGeneration};
}

void cAEVoiceManager::endVoice(cAEVoice& ioVoice)
{
    ioVoice.fActive = false;
    ++ioVoice.fGeneration;
}

void cAEVoiceManager::render(float* ioOut)
{
    for (cAEVoice& voice : fVoices)
    {
        if (voice.fActive)
            renderVoice(voice, ioOut);
    }
}

void cAEVoiceManager::renderVoice(cAEVoice& ioVoice, float* ioOut)
{
    cAEVoice& v = ioVoice;
    // A voice without a supplier has length 0, so it reads nothing and fades out.
    const float* data = v.fSupplier ? v.fSupplier->getData() : nullptr;
    const int length = v.fSupplier ? v.fSupplier->getLength() : 0;
    const float transientPitch = fModel.get(eParam_TEnvelopePitch);
    const float transientAmp = fModel.get(eParam_TEnvelopeAmp);
    const bool velocityFilter = fModel.get(eParam_VelFilterAmount) != 0.0f;
    const bool dampFilter = fModel.get(eParam_DampFilterEnable) != 0.0f;
    const float scale = fTiming.fScale;
    for (int i = 0; i < kInternalBlockFrames; ++i)
    {
        float r = v.fRate;
        float g = v.fGain;
        if (v.fTransientSpeed != 0.0f && std::fabs(v.fTransientValue) > 0.0001f)
        {
            v.fTransientValue = v.fTransientKeep * v.fTransientValue;
            r = r * (v.fTransientValue * transientPitch * 0.02f + 1.0f);
            g = g * (v.fTransientValue * transientAmp * 2.0f + 1.0f);
        }
        float sample = 0.0f;
        const int p = v.fPosition;
        // Reading needs p - 1 to p + 2, so the voice fades once p + 2 reaches the length. A rate
        // of exactly 1 on a whole position copies the sample without interpolation.
        if (static_cast<long long>(p) + 2 >= length)
            v.fFadeOutStep = 0.022675736f * scale; // the data ran out: 44 frames to silence
        else if (r != 1.0f || v.fFraction != 0.0f)
            sample = CatmullRom(v.fFraction, data[p - 1], data[p], data[p + 1], data[p + 2]);
        else
            sample = data[p];
        float s = g * sample;

        // The negated tests also catch a NaN step. Pinning the position at the length makes the
        // next frame start the fade.
        const float t = r + v.fFraction;
        // A step that would carry the position past the data ends the read there (no overflow).
        if (!(t >= 0.0f) || !(t < static_cast<float>(length - p)))
        {
            v.fPosition = length;
            v.fFraction = 0.0f;
        }
        else
        {
            const int whole = static_cast<int>(t);
            v.fPosition = p + whole;
            v.fFraction = t - static_cast<float>(whole);
        }

        // The damp value moves toward 1 by the rate each frame. The high shelf is redesigned every
        // frame until the value passes 0.9999, cutting down to -60 dB at full damping.
        if (v.fDampRate != 0.0f && v.fDampValue < 0.9999f)
        {
            v.fDampValue = (1.0f - v.fDampValue) * v.fDampRate + v.fDampValue;
            CalcBiquadCoefficients(v.fDampFilter, eBiquadType_HighShelf, 0.0022675737f * scale, 0.707f,
                                   -60.0f * v.fDampValue);
        }
        if (velocityFilter)
            s = v.fVelocityState.Tick(v.fVelocityFilter, s);
        if (dampFilter)
            s = v.fDampState.Tick(v.fDampFilter, s);
        if (v.fFadeInStep != 0.0f)
        {
            v.fFadeInValue += v.fFadeInStep;
            if (v.fFadeInValue >= 1.0f)
                v.fFadeInStep = 0.0f;
            else
                s *= v.fFadeInValue;
        }
        // When the fade-out reaches 0 the voice ends at once, and its remaining frames are not
        // added.
        if (v.fFadeOutStep != 0.0f)
        {
            v.fFadeOutValue -= v.fFadeOutStep;
            if (v.fFadeOutValue > 0.0f)
                s *= v.fFadeOutValue;
            else
            {
                endVoice(v);
                return;
            }
        }
        // A one-pole mean of the squared output; strings read its square root as how loudly the
        // voice still rings.
        v.fPower = (s * s - v.fPower) * v.fPowerCoefficient + v.fPower;
        ioOut[i] += s;
    }
}

} // namespace Block::GuitarLab
