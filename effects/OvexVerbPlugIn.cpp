/*
 * Implements a reverb with four algorithms; this file derives their size, decay, damping and
 * diffusion values, which runNetwork uses. Above 66150 Hz the host signal is decimated by two, and
 * above 132300 Hz by four, through 64-entry rings before the network, then interpolated back
 * afterwards. resume clears the filter and resampler state and redesigns the all-pass sections at
 * the internal rate; Prepare, Reset and leaving bypass call it. Process stops touching the buffers
 * after enough consecutive quiet frames with silent input.
 */
#include "effects/OvexVerbPlugIn.h"

#include "effects/OvexVerbTables.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
const cAEPlugParamInfo kVerbParams[] = {
    {"Algorithm", 0.0f, 3.0f}, {"Decay", 0.0f, 1.0f}, {"Damp", 0.0f, 1.0f}, {"Diffusion", 0.0f, 1.0f}};

// Positions move downward and can go negative; the mask wraps every position into the 64 entries.
float& ringAt(float* ioRing, int iPosition) // [audio]
{
    return ioRing[iPosition & 63];
}

// Halves the rate of 2 * iOutputs inputs; returns the ring position to continue from. [audio]
int decimate2(float* ioRing, int iPosition, const float* iInput, int iOutputs, float* oOutput)
{
    // The newer sample of each pair is stored one place lower, so h(k) for k ≥ 0 reads k places
    // before the pair's first input, and h(-1) reads the second; the taps are symmetric about
    // h(6).
    for (int i = 0; i < iOutputs; ++i)
    {
        ringAt(ioRing, iPosition) = iInput[2 * i];
        ringAt(ioRing, iPosition - 1) = iInput[2 * i + 1];
        auto h = [&](int k) { return ringAt(ioRing, iPosition + k); };
        oOutput[i] = 0.5f * (h(6) + 0.61239f * (h(5) + h(7)) - 0.146707f * (h(3) + h(9)) +
                             0.0392996f * (h(1) + h(11)) - 0.00346141f * (h(-1) + h(13)));
        iPosition -= 2;
    }
    return iPosition & 63;
}

int decimate4(float* ioRing, int iPosition, const float* iInput, int iOutputs, float* oOutput) // [audio]
{
    for (int i = 0; i < iOutputs; ++i)
    {
        for (int k = 0; k < 4; ++k)
            ringAt(ioRing, iPosition - k) = iInput[4 * i + k];
        auto h = [&](int k) { return ringAt(ioRing, iPosition + k); };
        oOutput[i] = 0.25f * (h(3) + 0.855737f * (h(2) + h(4)) + 0.516773f * (h(1) + h(5)) +
                              0.183443f * (h(0) + h(6)));
        iPosition -= 4;
    }
    return iPosition & 63;
}

// Doubles the rate of iInputs inputs; the ring holds the inputs two apart with zeros between. [audio]
int interpolate2(float* ioRing, int iPosition, const float* iInput, int iInputs, float* oOutput)
{
    // Each input is stored with a zero written one place below, so even offsets hold inputs and
    // odd offsets hold zeros. The odd output is the stored input at h(6); the even output weights
    // the stored inputs.
    for (int i = 0; i < iInputs; ++i)
    {
        const float x = iInput[i];
        ringAt(ioRing, iPosition) = x;
        auto h = [&](int k) { return ringAt(ioRing, iPosition + k); };
        oOutput[2 * i] = 0.0392996f * (h(12) + h(2)) - 0.00346141f * (x + h(14)) -
                         0.146707f * (h(10) + h(4)) + 0.61239f * (h(8) + h(6));
        ringAt(ioRing, iPosition - 1) = 0.0f;
        oOutput[2 * i + 1] = h(6);
        iPosition -= 2;
    }
    return iPosition & 63;
}

int interpolate4(float* ioRing, int iPosition, const float* iInput, int iInputs, float* oOutput) // [audio]
{
    // Three zeros and then the input are written at each step, with the input lowest. The stored
    // inputs then sit at offsets 1, 5, 9 and 13, and out[2] passes the one at h(5) through.
    for (int i = 0; i < iInputs; ++i)
    {
        const float x = iInput[i];
        ringAt(ioRing, iPosition) = 0.0f;
        ringAt(ioRing, iPosition - 1) = 0.0f;
        ringAt(ioRing, iPosition - 2) = 0.0f;
        ringAt(ioRing, iPosition - 3) = x;
        auto h = [&](int k) { return ringAt(ioRing, iPosition + k); };
        float* out = oOutput + 4 * i;
        out[0] = -0.0531f * (h(13) + h(1)) + 0.5621f * (h(9) + h(5));
        out[1] = -0.015f * h(13) - 0.0744f * h(1) + 0.2351f * h(9) + 0.8732f * h(5);
        out[2] = h(5);
        out[3] = -0.015f * x - 0.0744f * h(9) + 0.2351f * h(1) + 0.8732f * h(5);
        iPosition -= 4;
    }
    return iPosition & 63;
}

float sizeFactor(int iAlgorithm) // [any]
{
    // An unknown algorithm gets a size of 0.
    switch (iAlgorithm)
    {
    case 0:
        return 0.625f * PlugPower(8.0f, 0.52f);
    case 1:
        return 0.5f * PlugPower(4.0f, 0.445f);
    case 2:
        return 0.0625f * PlugPower(4.0f, 0.515f);
    case 3:
        return 0.5f * PlugPower(4.0f, 0.515f) * 0.8f * 1.02f;
    default:
        return 0.0f;
    }
}
} // namespace

OvexVerbPlugIn::OvexVerbPlugIn(int iAlgorithm)
    : abcAEPlug(kVerbParams, eParam_Count), fSize(sizeFactor(iAlgorithm)), fAlgorithm(iAlgorithm),
      fMemory(kMemorySize + kGuardSize, 0.0f)
{
}

// After clearing the history, this sets a second-order all-pass: the numerator is the denominator
// reversed (b0 = a2, b1 = a1, b2 = 1), so frequency and Q shape only the phase.
void OvexVerbPlugIn::cBiquad::Design(float iRate, float iFrequency, float iQ)
{
    fX1 = fX2 = fY1 = fY2 = 0.0f;
    if (!(iRate > 0.0f))
    {
        // No rate to design for: the section passes its input.
        fB0 = 1.0f;
        fB1 = fB2 = fA1 = fA2 = 0.0f;
        return;
    }
    // Kept below half the rate: beyond it the all-pass poles leave the unit circle.
    const float f = std::min(iFrequency, 0.49f * iRate);
    const float w0 = 2.0f * static_cast<float>(M_PI) * f / iRate;
    const float alpha = std::sin(w0) / (2.0f * iQ);
    fB0 = fA2 = (1.0f - alpha) / (1.0f + alpha);
    fB1 = fA1 = -2.0f * std::cos(w0) / (1.0f + alpha);
    fB2 = 1.0f;
}

float OvexVerbPlugIn::cBiquad::Step(float iInput)
{
    const float y = fB0 * iInput + fB1 * fX1 + fB2 * fX2 - fA1 * fY1 - fA2 * fY2;
    fX2 = fX1;
    fX1 = iInput;
    fY2 = fY1;
    fY1 = y;
    return y;
}

bool OvexVerbPlugIn::ParamValueToText(int iIndex, float iValue, std::string& oText)
{
    char text[64] = "";
    const double x = std::clamp(static_cast<double>(iValue), 0.0, 1.0);
    if (iIndex == eParam_Decay && fAlgorithm >= 0 && fAlgorithm <= 3)
    {
        static const double kBase[4] = {4.0, 20.0, 20.0, 60.0};
        static const double kScale[4] = {0.25, 0.5, 0.75, 0.5};
        static const double kCurve[4] = {1.0, 1.4285714, 1.5623989, 1.5623989};
        const double seconds =
            kScale[fAlgorithm] * std::pow(kBase[fAlgorithm], std::pow(x, kCurve[fAlgorithm]));
        std::snprintf(text, sizeof text, "%.3f", seconds);
    }
    else if (iIndex == eParam_Damp || iIndex == eParam_Diffusion)
        std::snprintf(text, sizeof text, "%.0f", static_cast<double>(iValue) * 100.0);
    oText = text;
    return true;
}

// While bypassed, only the rate and the block size are stored; resume runs when bypass ends.
void OvexVerbPlugIn::Prepare(float iSampleRate, int iBlockSize, bool)
{
    fHostRate = iSampleRate;
    fBlockSize = iBlockSize;
    if (!fBypassed)
        resume();
}

void OvexVerbPlugIn::Reset()
{
    if (!fBypassed)
        resume();
}

// Algorithm is truncated and ignored when unchanged. Outside 0 .. 3 it takes size 0 and skips
// setup, and Process then leaves the audio untouched. Other values are clamped to 0 .. 1 and
// applied at once.
void OvexVerbPlugIn::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    if (iIndex == eParam_Algorithm)
    {
        const int algorithm = Model::truncateToInt(iValue);
        if (algorithm == fAlgorithm)
            return;
        fAlgorithm = algorithm;
        fSize = sizeFactor(algorithm);
        if (algorithm >= 0 && algorithm <= 3)
            setup();
        return;
    }
    const float value = std::clamp(iValue, 0.0f, 1.0f);
    if (iIndex == eParam_Decay)
    {
        fDecay = value;
        setDecay(false);
    }
    else if (iIndex == eParam_Damp)
    {
        fDamp = value;
        setDamp();
    }
    else if (iIndex == eParam_Diffusion)
    {
        fDiffusion = value;
        setDiffusion();
    }
}

// Algorithm 0's six output gains halve per index at Decay 0 (1, 0.5, 0.25, ...) and are all equal
// at Decay 1. Algorithms 1 to 3 raise a base that grows with √Decay to a size-dependent power.
void OvexVerbPlugIn::setDecay(bool iFromSetup)
{
    const float root = std::sqrt(fDecay);
    switch (fAlgorithm)
    {
    case 0:
        // A Decay change scales by 0.3 where the set-up scales by 0.2; the last writer holds.
        for (int i = 0; i < 6; ++i)
            fOutputGains[i] = (iFromSetup ? 0.2f : 0.3f) *
                              PlugPower(PlugPower(2.0f, -static_cast<float>(i)), 1.0f - fDecay);
        break;
    case 1:
        fFeedback = PlugPower(0.9799118079372857f * PlugPower(1.0195f, root), 32.0f * fSize);
        break;
    case 2:
        fFeedback = PlugPower(0.9799118079372857f * PlugPower(1.0198f, root), 1.0f / (0.25f * fSize));
        break;
    case 3:
        fFeedback = PlugPower(0.5882352941176471f * PlugPower(1.65f, root), 0.5f * fSize);
        break;
    default:
        break;
    }
}

// Algorithm 0 gives each of 12 lanes e^(n mod 6 + 1), so lanes n and n + 6 share a value. The
// other algorithms raise one factor to internal rate / 44100, for example 1.5 at 66150 Hz; Damp 0
// gives 1.
void OvexVerbPlugIn::setDamp()
{
    if (fAlgorithm == 0)
    {
        const float e = PlugPower((2.0f - fDamp) / 2.0f, 0.2f * fSize);
        for (int n = 0; n < 12; ++n)
            fLaneDamping[n] = PlugPower(e, static_cast<float>(n % 6 + 1));
    }
    else
        fDamping = PlugPower((1.0f - fDamp) * 0.8f + 0.2f, fInternalRate / 44100.0f);
}

void OvexVerbPlugIn::setDiffusion()
{
    static const float kScale[4] = {0.65f, 0.7f, 0.9f * 0.7f, 0.6f * 0.7f};
    if (fAlgorithm >= 0 && fAlgorithm <= 3)
        fDiffusionCoefficient = fDiffusion * kScale[fAlgorithm];
}

void OvexVerbPlugIn::resume()
{
    for (auto& ring : fRings)
        std::fill(std::begin(ring), std::end(ring), 0.0f);
    fDecimatorPosition = fInterpolatorPosition = 63;
    // Each mode step halves the rate: 96000 Hz gives mode 1 with 48000 Hz inside, 192000 Hz gives
    // mode 2 with 48000 Hz, and 44100 Hz gives mode 0.
    fRateMode = fHostRate > 132300.0f ? 2 : fHostRate > 66150.0f ? 1 : 0;
    fInternalRate = fHostRate / static_cast<float>(1 << fRateMode);
    for (int c = 0; c < 2; ++c)
    {
        std::fill(std::begin(fDecimatedIn[c]), std::end(fDecimatedIn[c]), 0.0f);
        std::fill(std::begin(fDecimatedOut[c]), std::end(fDecimatedOut[c]), 0.0f);
    }
    for (int i = 0; i < 10; ++i)
        fBiquads[i].Design(fInternalRate, OvexVerbTables::kBiquadFrequency[i], OvexVerbTables::kBiquadQ[i]);
    if (fAlgorithm >= 0 && fAlgorithm <= 3)
        setup();
    // The quiet count starts full, so Process leaves the buffers alone until a block arrives whose
    // input is not marked silent.
    fQuietFrames = kQuietFrames;
    fQuietHold = 0;
    fWroteSound = false;
}

// Host frames are taken in pieces of factor × kMaxInternalFrames. Each channel starts from the
// saved ring positions and advances them equally, so the last returned positions are kept. With
// factor 4, a 10-frame piece gives 2 internal frames, and frames 8 and 9 repeat frame 7.
void OvexVerbPlugIn::runResampled(int iFrames, float* ioLeft, float* ioRight, bool iOneChannel)
{
    const int factor = fRateMode == 1 ? 2 : 4;
    for (int start = 0; start < iFrames; start += factor * kMaxInternalFrames)
    {
        const int piece = std::min(factor * kMaxInternalFrames, iFrames - start);
        const int internal = piece / factor;
        float* channels[2] = {ioLeft + start, ioRight + start};
        int decimator = fDecimatorPosition;
        int interpolator = fInterpolatorPosition;
        for (int c = 0; c < (iOneChannel ? 1 : 2); ++c)
            decimator = (factor == 2 ? decimate2 : decimate4)(fRings[c], fDecimatorPosition, channels[c],
                                                              internal, fDecimatedIn[c]);
        runNetwork(internal, fDecimatedIn[0], fDecimatedIn[iOneChannel ? 0 : 1], fDecimatedOut[0],
                   iOneChannel ? fDecimatedOut[0] : fDecimatedOut[1]);
        for (int c = 0; c < (iOneChannel ? 1 : 2); ++c)
        {
            interpolator = (factor == 2 ? interpolate2 : interpolate4)(
                fRings[2 + c], fInterpolatorPosition, fDecimatedOut[c], internal, channels[c]);
            // Frames beyond the last whole group of the factor hold the last output.
            const float last = internal > 0 ? channels[c][internal * factor - 1] : 0.0f;
            std::fill(channels[c] + internal * factor, channels[c] + piece, last);
        }
        fDecimatorPosition = decimator;
        fInterpolatorPosition = interpolator;
    }
}

void OvexVerbPlugIn::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    // Entering bypass only sets the flag; leaving it clears all state through resume.
    if (iBypass != fBypassed)
    {
        fBypassed = iBypass;
        if (!iBypass)
            resume();
    }
    if (fBypassed || iNumFrames <= 0)
        return;
    // Input not marked silent restarts the quiet count, so the early return below is reached only
    // with silent input, and the flag and buffers stay as they are.
    if (!*ioSilent)
        fQuietFrames = 0;
    if (fQuietFrames >= kQuietFrames)
        return;
    fWroteSound = false;
    const bool oneChannel = ioLeft == ioRight;
    if (fAlgorithm >= 0 && fAlgorithm <= 3)
    {
        if (fRateMode == 0)
            for (int start = 0; start < iNumFrames; start += kMaxInternalFrames)
                runNetwork(std::min(kMaxInternalFrames, iNumFrames - start), ioLeft + start, ioRight + start,
                           ioLeft + start, ioRight + start);
        else
            runResampled(iNumFrames, ioLeft, ioRight, oneChannel);
    }
    // What the lines took in comes out within the longest path: until then a silent output is no tail's
    // end (the hall's first reflection comes later than the quiet frames, and a sparse tail can pause for
    // longer). The resamplers add a few frames.
    if (fWroteSound)
        fQuietHold = iNumFrames + (fLongestPath << fRateMode) + kMaxInternalFrames;
    // The hold counts host frames: the block, the longest path scaled up by the rate mode, and one
    // more piece. Frames it covers are not counted toward quiet.
    const int held = std::min(fQuietHold, iNumFrames);
    fQuietHold -= held;
    // A frame whose two channel magnitudes sum to kQuietLevel or more restarts the count, and a
    // mono buffer counts its sample twice. A processed block is always reported as not silent.
    for (int i = held; i < iNumFrames && fQuietFrames < kQuietFrames; ++i)
        fQuietFrames = std::fabs(ioLeft[i]) + std::fabs(ioRight[i]) >= kQuietLevel ? 0 : fQuietFrames + 1;
    *ioSilent = false;
}
