/*
 * Filters audio in two plugs built on abcAEPlug's parameter tables. cAELHP6Plug runs a one-pole
 * smoother on the left channel only and outputs either the smoothed signal or the input minus it.
 * cAEBiQuadPlug derives a second-order coefficient set from frequency, Q and gain whenever a
 * parameter changes. Process then moves its working set linearly from the set in use at the change
 * to the new one, over a glide whose length grows with frequency. While bypassed or flat it keeps
 * ringing its memory out into scratch, which only Prepare allocates.
 */
#include "effects/cAEFilterPlugs.h"

#include "platform/common/Model/ModelUtils.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
const cAEPlugParamInfo kOnePoleParams[] = {{"freq", 20.0f, 20000.0f}};
const cAEPlugParamInfo kBiQuadParams[] = {
    {"freq", 20.0f, 20000.0f}, {"q", 0.01f, 10000.0f}, {"db", -100.0f, 100.0f}};
constexpr float kFilterLn10 = 2.302585093f;
// Q 0 divides by zero and a negative Q puts the poles outside the unit circle.
constexpr float kMinQ = 0.01f;
// At 0 Hz both poles sit at 1 and the memory ramps without bound: the lowest frequency of the range
// holds the poles inside the unit circle at every rate.
constexpr float kMinBiQuadFrequency = 20.0f;

// Adding and removing 0.0001 rounds magnitudes far below that sum's precision to exactly zero,
// keeping subnormal values out of the feedback.
inline float flushed(float iValue)
{
    return ((iValue + 0.0001f) - 0.0001f);
}
// Zeroes anything under 1e-9 so the ring level can fall to the silence thresholds.
inline float tiny(float iValue)
{
    return std::fabs(iValue) < 1.0e-9f ? 0.0f : iValue;
}
} // namespace

cAELHP6Plug::cAELHP6Plug(int iType) : abcAEPlug(kOnePoleParams, 1), fType(iType)
{
    design();
}

bool cAELHP6Plug::ParamValueToText(int, float iValue, std::string& oText)
{
    // Whole hertz: 441.3 shows as "441".
    oText = StringPrintf("%.0f", iValue);
    return true;
}

void cAELHP6Plug::design()
{
    fCoefficient = PlugGlideCoefficient(static_cast<double>(fFrequency) / fSampleRate);
}

void cAELHP6Plug::Prepare(float iSampleRate, int, bool)
{
    fSampleRate = iSampleRate;
    fState = 0.0f;
    design();
}

void cAELHP6Plug::SetParam(int, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    // A negative frequency would make the one-pole grow without bound.
    fFrequency = std::max(iValue, 0.0f);
    design();
}

void cAELHP6Plug::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float*)
{
    // Bypassed input, or silent input with a negligible memory, leaves the buffer as it is and
    // restarts the memory from zero.
    if (iBypass || (*ioSilent && std::fabs(fState) <= 0.000001f))
    {
        fState = 0.0f;
        return;
    }
    for (int i = 0; i < iNumFrames; ++i)
    {
        const float x = ioLeft[i];
        fState += (x - fState) * fCoefficient;
        // High-pass output is the input minus the low-pass memory.
        ioLeft[i] = fType == 0 ? fState : x - fState;
    }
    fState = tiny(fState);
    *ioSilent = false;
}

cAEBiQuadPlug::cAEBiQuadPlug(int iType) : abcAEPlug(kBiQuadParams, 3), fType(iType) {}

int cAEBiQuadPlug::GetParamIndex(const std::string& iName)
{
    const int index = abcAEPlug::GetParamIndex(iName);
    // The gain is hidden by name for the types that do not use it.
    return index == 2 && fType < eType_Peak ? -1 : index;
}

bool cAEBiQuadPlug::ParamValueToText(int iIndex, float iValue, std::string& oText)
{
    if (iIndex < 0 || iIndex > 2)
        return false;
    // Frequency shows in whole hertz, and Q and gain with two decimals, so 0.707 shows as "0.71";
    // other indices have no text.
    oText = StringPrintf(iIndex == 0 ? "%.0f" : "%.2f", iValue);
    return true;
}

void cAEBiQuadPlug::design()
{
    // Capped just under half the rate so the angle stays below pi.
    const float f = std::min(fFrequency / fSampleRate, 0.49f);
    const float w = 6.2831855f * f;
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s * 0.5f / fQ;

    // The set in use when the change arrives, partly glided or not, becomes the glide's start.
    fStart = fCurrent;
    // Longer for higher frequencies: 1000 Hz at 44100 Hz with a 3307-frame length gives
    // 0.04535^0.1771 × 3307, about 1912 frames.
    fGlideRemaining = Model::truncateToInt(std::pow(2.0f * f, 0.1771f) * static_cast<float>(fGlideLength));
    // A zero length keeps the old step, which is then unused, rather than dividing by zero.
    if (fGlideRemaining != 0)
        fGlideStep = 1.0f / static_cast<float>(fGlideRemaining);

    fFlat = false;
    float a0 = 1.0f + alpha, a1 = -2.0f * c, a2 = 1.0f - alpha;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    // Amplitude from decibels as 10^(dB/40), so 6 dB gives about 1.41.
    const float gainA = std::exp(kFilterLn10 * fDb * 0.025f);
    const float q2 = 2.0f * std::sqrt(gainA) * alpha;
    switch (fType)
    {
    case eType_LowPass:
        b1 = 1.0f - c;
        b0 = b2 = (1.0f - c) / 2.0f;
        break;
    case eType_BandPass:
        b0 = fQ * alpha;
        b1 = 0.0f;
        b2 = -fQ * alpha;
        break;
    case eType_HighPass:
        b1 = -1.0f - c;
        b0 = b2 = (1.0f + c) / 2.0f;
        break;
    case eType_Notch:
        b0 = b2 = 1.0f;
        b1 = -2.0f * c;
        break;
    case eType_Peak:
        b0 = 1.0f + alpha * gainA;
        b1 = -2.0f * c;
        b2 = 1.0f - alpha * gainA;
        a0 = 1.0f + alpha / gainA;
        a2 = 1.0f - alpha / gainA;
        break;
    case eType_LowShelf:
        b0 = gainA * ((gainA + 1.0f) - (gainA - 1.0f) * c + q2);
        b1 = 2.0f * gainA * ((gainA - 1.0f) - (gainA + 1.0f) * c);
        b2 = gainA * ((gainA + 1.0f) - (gainA - 1.0f) * c - q2);
        a0 = (gainA + 1.0f) + (gainA - 1.0f) * c + q2;
        a1 = -2.0f * ((gainA - 1.0f) + (gainA + 1.0f) * c);
        a2 = (gainA + 1.0f) + (gainA - 1.0f) * c - q2;
        break;
    default: // eType_HighShelf
        b0 = gainA * ((gainA + 1.0f) + (gainA - 1.0f) * c + q2);
        b1 = -2.0f * gainA * ((gainA - 1.0f) + (gainA + 1.0f) * c);
        b2 = gainA * ((gainA + 1.0f) + (gainA - 1.0f) * c - q2);
        a0 = (gainA + 1.0f) - (gainA - 1.0f) * c + q2;
        a1 = 2.0f * ((gainA - 1.0f) - (gainA + 1.0f) * c);
        a2 = (gainA + 1.0f) - (gainA - 1.0f) * c - q2;
        break;
    }
    if (fType >= eType_Peak)
        fFlat = std::fabs(fDb) < 0.0001f;
    fCurrent = {a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0};
    // Current and target both hold the new set; while the glide runs, Process recomputes the
    // current set from start and target.
    fTarget = fCurrent;
}

void cAEBiQuadPlug::clearState()
{
    fLeft = cChannel();
    fRight = cChannel();
}

void cAEBiQuadPlug::Prepare(float iSampleRate, int iBlockSize, bool)
{
    fSampleRate = iSampleRate;
    clearState();
    design();
    // Preparing jumps straight to the new set with no glide. The glide length for the new rate
    // applies from the next change on.
    fGlideRemaining = 0;
    fCurrent = fTarget;
    fGlideLength = Model::truncateToInt(iSampleRate * 0.075f);
    // The ring-out of a switched-off filter runs into this scratch.
    fScratch.assign(static_cast<size_t>(std::max(iBlockSize, 1)), 0.0f);
}

void cAEBiQuadPlug::Reset()
{
    clearState();
}

void cAEBiQuadPlug::Settle()
{
    fGlideRemaining = 0;
    fCurrent = fStart = fTarget;
    clearState();
}

void cAEBiQuadPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    // Frequency and Q are held at their lowest safe values; an index outside 0..2 only redesigns.
    if (iIndex == 0)
        fFrequency = std::max(iValue, kMinBiQuadFrequency);
    else if (iIndex == 1)
        fQ = std::max(iValue, kMinQ);
    else if (iIndex == 2)
        fDb = held(2, iValue); // beyond the range the shelf gains overflow
    design();
}

float cAEBiQuadPlug::ringLevel() const
{
    // Sum of both channels' output memories, the measure of ringing left.
    return std::fabs(fLeft.fY1) + std::fabs(fLeft.fY2) + std::fabs(fRight.fY1) + std::fabs(fRight.fY2);
}

void cAEBiQuadPlug::run(cChannel& ioChannel, int iNumFrames, const float* iInput, float* oOutput) const
{
    const cAEBiQuadCoefficients& k = fCurrent;
    // Works on a local copy and stores it back. A null input feeds zeros for the ring-out, and
    // in-place use works because each input is read before its output is written.
    cChannel s = ioChannel;
    for (int i = 0; i < iNumFrames; ++i)
    {
        const float x = iInput ? iInput[i] : 0.0f;
        const float y = k.fB0 * x + k.fB1 * s.fX1 + k.fB2 * s.fX2 - k.fA1 * s.fY1 - k.fA2 * s.fY2;
        s.fX2 = s.fX1;
        s.fX1 = x;
        s.fY2 = s.fY1;
        // Only the stored memory is flushed; the output keeps the exact value.
        s.fY1 = flushed(y);
        oOutput[i] = y;
    }
    ioChannel = s;
}

void cAEBiQuadPlug::flushState()
{
    for (cChannel* channel : {&fLeft, &fRight})
    {
        channel->fX1 = tiny(channel->fX1);
        channel->fX2 = tiny(channel->fX2);
        channel->fY1 = tiny(channel->fY1);
        channel->fY2 = tiny(channel->fY2);
    }
}

void cAEBiQuadPlug::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    const bool off = iBypass || fFlat;
    if (fGlideRemaining > 0)
    {
        // The glide counts down by whole blocks, and the set changes once per block.
        fGlideRemaining -= iNumFrames;
        if (fGlideRemaining > 0 && !off)
        {
            // Fraction done: 1000 frames left of 2000 with a step of 1/2000 gives t = 0.5.
            const float t = 1.0f - static_cast<float>(fGlideRemaining) * fGlideStep;
            const auto mix = [t](float iStart, float iTarget) { return iStart + (iTarget - iStart) * t; };
            fCurrent = {mix(fStart.fA1, fTarget.fA1), mix(fStart.fA2, fTarget.fA2),
                        mix(fStart.fB0, fTarget.fB0), mix(fStart.fB1, fTarget.fB1),
                        mix(fStart.fB2, fTarget.fB2)};
        }
        else
        {
            // At the end of the glide, or when switched off mid-glide, the target is taken at
            // once; switching off mid-glide also drops the memory.
            if (off)
                clearState();
            fCurrent = fTarget;
            fGlideRemaining = 0;
        }
    }
    if (off)
    {
        if (ringLevel() > 0.00001f && !fScratch.empty())
        {
            // Zero input runs through the memory in scratch-sized pieces so any block length fits,
            // while the buffers themselves pass unchanged.
            for (int done = 0; done < iNumFrames;)
            {
                const int count = std::min(iNumFrames - done, static_cast<int>(fScratch.size()));
                run(fLeft, count, nullptr, fScratch.data());
                run(fRight, count, nullptr, fScratch.data());
                done += count;
            }
            flushState();
            *ioSilent = false;
        }
        return;
    }
    // Silent input with no ringing left needs no work and stays silent.
    if (*ioSilent && ringLevel() <= 0.00001f)
        return;
    run(fLeft, iNumFrames, ioLeft, ioLeft);
    // With one shared buffer, only the left memory runs.
    if (ioRight != ioLeft)
        run(fRight, iNumFrames, ioRight, ioRight);
    flushState();
    *ioSilent = false;
}
