#pragma once
// The magic distortion's shaper sections, built around the arctangent. Each has drive and level
// targets (kinds A and B also a leak) that its set-up writes and 50 Hz smoothers glide per sample,
// its own filters, and a state per channel (0 left, 1 right).
#include "effects/AEShaperFilters.h"
#include "platform/common/DspAtan.h"
#include "platform/common/DspFilters.h"

// The gliding drive, level and leak of one channel.
struct cAEShaperGlide
{
    cAEFirstOrderState fDrive;
    cAEFirstOrderState fLevel;
    cAEFirstOrderState fLeak;
};

class abcAEAtanShaper
{
public:
    // Clears every state, the smoothers' included, so the targets glide up from 0.
    void Clear();                                           // [audio]
    void CopyLeftToRight() { fChannels[1] = fChannels[0]; } // [audio]

protected:
    struct cChannel
    {
        cAEShaperGlide fGlide;
        float fAcc = 0.0f;
        float fPrevious = 0.0f;
        cAEFirstOrderState fFilters[3];
    };
    void setSmoothers(float iSampleRate) { fSmoother.SetSmoothingLowPass(50.0f, iSampleRate); } // [audio]

    float fDrive = 0.0f;
    float fLevel = 0.0f;
    float fLeak = 0.0f;
    cAEFirstOrder fSmoother;
    cChannel fChannels[2];
};

// Kind A: integrate with a leak, arctangent, differentiate, then a low-pass and a shelf.
class cAEIntAtanShaper : public abcAEAtanShaper
{
public:
    void Setup(float iAmount, float iSampleRate); // [audio]
    float Process(int iChannel, float iInput);    // [audio]

private:
    cAEFirstOrder fLowPass;
    cAEFirstOrder fShelf;
};

// Kind B: differentiate, arctangent, integrate with a leak, then a DC blocker.
class cAEDiffAtanShaper : public abcAEAtanShaper
{
public:
    void Setup(float iAmount, float iSampleRate); // [audio]
    float Process(int iChannel, float iInput);    // [audio]

private:
    cAEFirstOrder fDcBlocker;
};

// Kind C: two inverting stages that saturate one polarity each, DC blockers after each, a low-pass.
class cAEOneSidedAtanShaper : public abcAEAtanShaper
{
public:
    void Setup(float iAmount, float iSampleRate); // [audio]
    float Process(int iChannel, float iInput);    // [audio]

private:
    cAEFirstOrder fDcBlocker1;
    cAEFirstOrder fDcBlocker2;
    cAEFirstOrder fLowPass;
};

// The per-sample steps are inline so the distortion's frame loop interleaves its sections and channels.

inline float cAEIntAtanShaper::Process(int iChannel, float iInput)
{
    cChannel& c = fChannels[iChannel];
    const float d = fSmoother.Step(c.fGlide.fDrive, fDrive);
    const float l = fSmoother.Step(c.fGlide.fLevel, fLevel);
    const float k = fSmoother.Step(c.fGlide.fLeak, fLeak);
    c.fAcc = k * (c.fAcc + d * iInput);
    const float w = OmxDsp::Atan(c.fAcc);
    const float v = (w - c.fPrevious) * l;
    c.fPrevious = w;
    return fShelf.Step(c.fFilters[1], fLowPass.Step(c.fFilters[0], v));
}

inline float cAEDiffAtanShaper::Process(int iChannel, float iInput)
{
    cChannel& c = fChannels[iChannel];
    const float d = fSmoother.Step(c.fGlide.fDrive, fDrive);
    const float l = fSmoother.Step(c.fGlide.fLevel, fLevel);
    const float k = fSmoother.Step(c.fGlide.fLeak, fLeak);
    const float u = d * iInput;
    c.fAcc = k * (c.fAcc + OmxDsp::Atan(u - c.fPrevious));
    c.fPrevious = u;
    const float y = fDcBlocker.Step(c.fFilters[0], c.fAcc * l);
    c.fFilters[0].fY1 = OmxDsp::DenormalGuard(y);
    return y;
}

inline float cAEOneSidedAtanShaper::Process(int iChannel, float iInput)
{
    cChannel& c = fChannels[iChannel];
    const float d = fSmoother.Step(c.fGlide.fDrive, fDrive);
    const float l = fSmoother.Step(c.fGlide.fLevel, fLevel);
    float u = -d * iInput;
    if (u >= 0.0f)
        u = OmxDsp::Atan(u);
    const float y1 = OmxDsp::DenormalGuard(fDcBlocker1.Step(c.fFilters[0], u * l));
    c.fFilters[0].fY1 = y1;
    float u2 = -d * y1;
    if (u2 >= 0.0f)
        u2 = OmxDsp::Atan(u2);
    const float y2 = OmxDsp::DenormalGuard(fDcBlocker2.Step(c.fFilters[1], u2 * l));
    c.fFilters[1].fY1 = y2;
    return fLowPass.Step(c.fFilters[2], y2);
}
