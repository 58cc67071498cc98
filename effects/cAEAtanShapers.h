#pragma once
// The magic distortion's shaper sections, built around the arctangent. Each has drive and level
// targets (kinds A and B also a leak) that its set-up writes and 50 Hz smoothers glide per sample,
// its own filters, and a state per channel (0 left, 1 right).
#include "effects/AEShaperFilters.h"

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
