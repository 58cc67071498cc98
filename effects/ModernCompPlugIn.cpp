/*
 * Implements the soft-knee compressor. SetParam stores values and marks the derived coefficients
 * stale, and update recomputes them before Prepare, Settle, RunsOnWhenOff or Process reads them. A
 * curve table, built once and shared, maps envelope level to output level for each ratio, and
 * selectRow points fRow at the row of the stored or gliding ratio. Process picks one of four run
 * variants by channel count and by whether detector and make-up still glide. run computes one gain
 * per four-frame group and interpolates it across the group's frames, while resetState puts the
 * signal state at rest.
 */
#include "effects/ModernCompPlugIn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// Threshold, Make-upRef and Output hold to their ranges; Make-upMult keeps any value (it has no
// effect); Make-upAttack and Make-upRelease, which have no range, hold to +-8, where the make-up
// base stays finite for every Attack, Release and Threshold in range.
const cAEPlugParamInfo kCompParams[] = {{"Threshold", -96.0f, 96.0f},       {"Ratio", 1.0f, 8.0f},
                                        {"Attack", 0.01f, 10000.0f},        {"Release", 0.01f, 10000.0f},
                                        {"Output", -96.0f, 96.0f},          {"Make-up", 0.0f, 1.0f},
                                        {"Make-upMult", -3.0e38f, 3.0e38f}, {"Make-upRef", -96.0f, 96.0f},
                                        {"Make-upAttack", -8.0f, 8.0f},     {"Make-upRelease", -8.0f, 8.0f}};
// These per-frame weights move a new group gain in linearly, reaching it on the fourth frame; they
// also serve as fRamp when the attack is slow.
constexpr float kSteadyWeights[4] = {0.25f, 0.5f, 0.75f, 1.0f};

// The four make-up tuning parameters are excluded, so GetParamRange leaves the caller's min and
// max untouched for them and for invalid indices.
bool hasRange(int iIndex)
{
    return iIndex >= 0 && iIndex < ModernCompPlugIn::eParam_Count &&
           iIndex != ModernCompPlugIn::eParam_MakeUp && iIndex != ModernCompPlugIn::eParam_MakeUpMult &&
           iIndex != ModernCompPlugIn::eParam_MakeUpAttack &&
           iIndex != ModernCompPlugIn::eParam_MakeUpRelease;
}

// Each row is the identity below 0.5 and x^f from 1.5 up, where f is the reciprocal of the row's
// ratio; a cubic joins the two pieces in between.
std::vector<float> buildCurveTable()
{
    std::vector<float> table(ModernCompPlugIn::kCurveRows * ModernCompPlugIn::kCurveSize);
    // A column's logarithm is the same in every row.
    std::vector<float> logs(ModernCompPlugIn::kCurveSize);
    for (int j = 0; j < ModernCompPlugIn::kCurveSize; ++j)
        logs[static_cast<size_t>(j)] = std::log(static_cast<float>(j) / 4.0f);
    for (int i = 0; i < ModernCompPlugIn::kCurveRows; ++i)
    {
        float* row = table.data() + i * ModernCompPlugIn::kCurveSize;
        if (i == 0)
        {
            for (int j = 0; j < ModernCompPlugIn::kCurveSize; ++j)
                row[j] = static_cast<float>(j) / 4.0f; // ratio 1 is the identity, exactly
            continue;
        }
        // f is 8^(-i/31), so above 1.5 the output's logarithm is the input's divided by the ratio;
        // row 31 gives f = 1/8.
        const float f = std::exp(static_cast<float>(i) * (1.0f / 31.0f) * std::log(0.125f));
        const float g = std::exp(std::log(1.5f) * f);
        const float h = std::exp(std::log(2.5f) * f);
        for (int j = 0; j < ModernCompPlugIn::kCurveSize; ++j)
        {
            const float x = static_cast<float>(j) / 4.0f;
            // For example, in row 31 at x = 2.0 the entry is 2^(1/8), about 1.09, so an input at
            // twice the threshold leaves at about 1.09 threshold units.
            if (x < 0.5f)
                row[j] = x;
            else if (x >= 1.5f)
                row[j] = std::exp(logs[static_cast<size_t>(j)] * f);
            else
            {
                // The Catmull-Rom segment from (0.5, 0.5) to (1.5, g), outer points (-0.5, -0.5), (2.5, h).
                const float t = x - 0.5f;
                // At t = 0 the cubic gives 0.5 and at t = 1 it gives exactly g, so the three
                // pieces meet without a step.
                row[j] = (1.0f - 1.5f * g + 0.5f * h) * t * t * t + (2.0f * g - 1.75f - 0.5f * h) * t * t +
                         (0.5f * g + 0.25f) * t + 0.5f;
            }
        }
    }
    return table;
}
} // namespace

const float* ModernCompPlugIn::CurveTable()
{
    static const std::vector<float> table = buildCurveTable();
    return table.data();
}

ModernCompPlugIn::ModernCompPlugIn() : abcAEPlug(kCompParams, eParam_Count), fRow(CurveTable()) {}

int ModernCompPlugIn::GetCurveRow() const
{
    return static_cast<int>((fRow - CurveTable()) / kCurveSize);
}

void ModernCompPlugIn::GetParamRange(int iIndex, float& oMin, float& oMax)
{
    if (hasRange(iIndex))
        abcAEPlug::GetParamRange(iIndex, oMin, oMax);
}

// Ratio 2.5 gives "2.50 : 1"; any other index returns false, so the caller keeps its own text.
bool ModernCompPlugIn::ParamValueToText(int iIndex, float iValue, std::string& oText)
{
    if (iIndex == eParam_MakeUp)
    {
        oText = iValue >= 0.5f ? "In" : "Out";
        return true;
    }
    if (iIndex != eParam_Ratio)
        return false;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f : 1", static_cast<double>(iValue));
    oText = text;
    return true;
}

// A non-finite value is ignored. A finite one marks the coefficients stale even at an out-of-range
// index, where nothing is stored.
void ModernCompPlugIn::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    fUpdate = true;
    if (iIndex < 0 || iIndex >= eParam_Count)
        return;
    if (iIndex == eParam_MakeUp)
        fValues[iIndex] = iValue >= 0.5f ? 1.0f : 0.0f;
    else
        fValues[iIndex] = held(iIndex, iValue);
}

void ModernCompPlugIn::update()
{
    const float t = fValues[eParam_Threshold];
    const float r = fValues[eParam_Ratio];
    // thrInv scales the detector so that levels count in threshold units, the table's columns;
    // automatic make-up needs it above 1.
    const float thrInv = PlugDbToGain(-t);
    fMakeUpTarget = 1.0f;
    if (fValues[eParam_MakeUp] != 0.0f && thrInv > 1.0f)
    {
        // m grows from 0 at a 0 dB threshold to 0.9 at -48 dB: at t = -24, (1 - 0.5)^2 = 0.25 and
        // m = 0.9 - 0.225 = 0.675.
        const float m = 0.9f - 0.9f * (1.0f + t / 48.0f) * (1.0f + t / 48.0f);
        fValues[eParam_MakeUpMult] = m; // the stored value is read nowhere else
        const float attackTerm = PlugPower(1.4546691f * PlugPower(fValues[eParam_Attack], 0.16276422f),
                                           -fValues[eParam_MakeUpAttack]);
        const float releaseTerm =
            PlugPower(8.0f * PlugPower(fValues[eParam_Release], -0.30103f), -fValues[eParam_MakeUpRelease]);
        // The exponent m (r - 1) / r is 0 at ratio 1, so no make-up is added there; m = 0.675 and
        // r = 4 give 0.50625.
        fMakeUpTarget = PlugPower(thrInv * attackTerm * releaseTerm, m * (r - 1.0f) / r);
    }
    fDetectorTarget = thrInv * PlugDbToGain(-fValues[eParam_MakeUpRef]);
    fMakeUpTarget *= PlugDbToGain(fValues[eParam_Output]);
    fGlide = PlugGlideCoefficient(160.0 / fSampleRate);
    fRatioGlide = PlugGlideCoefficient(static_cast<double>(fBlockSize) * 160.0 / fSampleRate);
    fMeterRelease = 1.0f - PlugPower(0.9999f, 176400.0f / fSampleRate);
    // The envelope steps once per four frames. With N = rate × 0.001 × Attack frames, N/4 steps
    // leave 0.05 of a rise, so 95% is covered in N frames; release uses 0.0025 per unit.
    fAttack = 1.0f - PlugPower(0.05f, 4.0f / (fSampleRate * 0.001f * fValues[eParam_Attack]));
    fRelease = 1.0f - PlugPower(0.05f, 4.0f / (fSampleRate * 0.0025f * fValues[eParam_Release]));
    // A fast attack finishes the gain change inside the group: fAttack = 0.5 gives weights 0.5, 1,
    // 1, 1.
    for (int k = 0; k < 4; ++k)
        fRamp[k] = fAttack > 0.25f ? std::min(static_cast<float>(k + 1) * fAttack, 1.0f) : kSteadyWeights[k];
    fUpdate = false;
}

// The row is 31 × log8(ratio), truncated: ratio 2 gives 10.33, so row 10, and ratio 1 gives row 0.
void ModernCompPlugIn::selectRow(float iRatio)
{
    if (iRatio == fRatio)
        return;
    fRatio = iRatio;
    // The quotient first, so that a ratio of exactly 8 lands on the last row.
    const float position = 31.0f * (std::log(iRatio) / std::log(8.0f));
    // Truncated toward zero; a non-positive (or not a number) product gives row 0.
    const int row = position > 0.0f ? std::min(static_cast<int>(std::min(position, 31.0f)), 31) : 0;
    fRow = CurveTable() + row * kCurveSize;
}

// Detector, make-up and every lane's applied gain go straight to their targets, and the meter
// returns to no reduction, so no glide is left over.
void ModernCompPlugIn::resetState()
{
    fMakeUp = fMakeUpTarget;
    fDetector = fDetectorTarget;
    std::fill(std::begin(fApplied), std::end(fApplied), fMakeUpTarget);
    selectRow(fValues[eParam_Ratio]);
    fMeter = 1.0f;
    fEnvelope = 1e-9f;
    fRested = true;
}

void ModernCompPlugIn::Prepare(float iSampleRate, int iBlockSize, bool)
{
    if (iSampleRate != fSampleRate)
    {
        fSampleRate = iSampleRate;
        fUpdate = true;
    }
    if (iBlockSize != fBlockSize)
    {
        fBlockSize = std::max(iBlockSize, 1);
        fUpdate = true;
    }
    if (fUpdate)
        update();
    resetState();
}

void ModernCompPlugIn::Reset()
{
    resetState();
}

void ModernCompPlugIn::Settle()
{
    if (fUpdate)
        update();
    resetState();
}

// A rested state has nothing to finish; any other state runs on while gain is reduced or a glide
// is unfinished.
bool ModernCompPlugIn::RunsOnWhenOff()
{
    if (fRested)
        return false;
    if (fUpdate)
        update();
    // At an envelope of 0.5 or under the curve gives a gain of exactly 1.
    return fEnvelope > 0.5f || std::fabs(fDetector - fDetectorTarget) >= 0.0001f ||
           std::fabs(fMakeUp - fMakeUpTarget) >= 0.0001f ||
           std::fabs(fValues[eParam_Ratio] - fRatio) >= 0.0001f;
}

float ModernCompPlugIn::GetFeedback(int)
{
    return 20.0f * std::log10(fMeter);
}

// Each group takes one detector glide step, the group's peak level, one envelope step, one curve
// gain and one make-up glide step.
template <bool kStereo, bool kGliding>
void ModernCompPlugIn::run(int iNumFrames, float* ioLeft, float* ioRight)
{
    for (int start = 0; start < iNumFrames; start += 4)
    {
        // A last partial group is a group of its own frames.
        const int count = std::min(4, iNumFrames - start);
        float* left = ioLeft + start;
        float* right = ioRight + start;
        if constexpr (kGliding)
            fDetector += (fDetectorTarget - fDetector) * fGlide;
        float peak = 0.0f;
        for (int k = 0; k < count; ++k)
        {
            const float level = kStereo
                                    ? (std::fabs(left[k]) + std::fabs(right[k])) * 0.5f * fDetector + 1e-9f
                                    : std::fabs(left[k]) * fDetector + 1e-9f;
            peak = std::max(peak, level);
        }
        const float d = peak - fEnvelope;
        // A peak above twice the envelope counts as a jump and takes the attack ramp; otherwise
        // the gain eases in over four frames.
        const float* weights = d - fEnvelope > 0.0f ? fRamp : kSteadyWeights;
        fEnvelope += d * (d > 0.0f ? fAttack : fRelease);
        float gain = 1.0f;
        if (fEnvelope > 0.5f)
        {
            // The table has four columns per threshold unit, so an envelope of 2 reads column 8;
            // the gain is the curve's output over its input.
            const float u = 4.0f * fEnvelope;
            // Clamped before the conversion, so an infinite level indexes inside the table.
            const int i = u < 1022.0f ? static_cast<int>(u) : 1022;
            gain = (fRow[i] + (fRow[i + 1] - fRow[i]) * (u - static_cast<float>(i))) / fEnvelope;
        }
        if (gain >= fMeter)
            fMeter += (gain - fMeter) * fMeterRelease;
        else
            fMeter = gain;
        if constexpr (kGliding)
            fMakeUp += (fMakeUpTarget - fMakeUp) * fGlide;
        const float g = gain * fMakeUp;
        for (int k = 0; k < count; ++k)
        {
            // Each lane moves from its last applied gain toward the new one by its weight, and the
            // next group then starts from the new gain.
            const float laneGain = fApplied[k] + (g - fApplied[k]) * weights[k];
            left[k] *= laneGain;
            if constexpr (kStereo)
                right[k] *= laneGain;
        }
        std::fill(std::begin(fApplied), std::end(fApplied), g);
    }
}

void ModernCompPlugIn::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    const int frames = std::max(iNumFrames, 0);
    if (frames != fBlockSize)
    {
        fBlockSize = frames;
        fUpdate = true;
    }
    if (fUpdate)
        update();
    // Bypass, or silent input once the envelope has decayed, skips the audio and resets, so the
    // next block starts at rest.
    if (iBypass || (*ioSilent && fEnvelope < 0.000001f))
    {
        resetState();
        return;
    }
    fRested = false;
    const bool gliding =
        std::fabs(fDetector - fDetectorTarget) >= 0.0001f || std::fabs(fMakeUp - fMakeUpTarget) >= 0.0001f;
    if (!gliding)
    {
        fDetector = fDetectorTarget;
        fMakeUp = fMakeUpTarget;
    }
    float r = fValues[eParam_Ratio];
    if (std::fabs(r - fRatio) >= 0.0001f)
        r = fRatio + (r - fRatio) * fRatioGlide;
    selectRow(r);
    if (frames < 1)
        return;
    const bool stereo = ioLeft != ioRight;
    if (stereo)
        gliding ? run<true, true>(frames, ioLeft, ioRight) : run<true, false>(frames, ioLeft, ioRight);
    else
        gliding ? run<false, true>(frames, ioLeft, ioRight) : run<false, false>(frames, ioLeft, ioRight);
}
