#pragma once
// The magic distortion's shaper sections, built around the arctangent. Each has drive and level
// targets (kinds A and B also a leak) that its set-up writes and 50 Hz smoothers glide per sample,
// its own filters, and a state per channel (0 left, 1 right).
#include "effects/AEShaperFilters.h"
#include "effects/AEShaperLanes.h"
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

    // A block's run over both channels in lanes (AEShaperLanes.h): the states are loaded when it
    // starts and written back by Store. The arctangents sit between a section's steps, so the caller
    // takes them for a whole block at once instead of one chain at a time.
    class abcLanes
    {
    protected:
        explicit abcLanes(abcAEAtanShaper& iShaper);
        void store(); // [audio]

        abcAEAtanShaper& fShaper;
        AELanes::cGlide fDrive, fLevel, fLeak;
        __m128 fAcc, fPrevious;
        AELanes::cState fFilters[3];
    };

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

    class cLanes : public abcLanes
    {
    public:
        explicit cLanes(cAEIntAtanShaper& iShaper);
        void Store() { store(); } // [audio]
        // The arctangent's argument for the input, and the level that Finish takes with its value.
        __m128 Drive(__m128 iInput, __m128& oLevel) // [audio]
        {
            const __m128 d = fDrive.Step();
            oLevel = fLevel.Step();
            const __m128 k = fLeak.Step();
            fAcc = _mm_mul_ps(k, _mm_add_ps(fAcc, _mm_mul_ps(d, iInput)));
            return fAcc;
        }
        __m128 Finish(__m128 iAtan, __m128 iLevel) // [audio]
        {
            const __m128 v = _mm_mul_ps(_mm_sub_ps(iAtan, fPrevious), iLevel);
            fPrevious = iAtan;
            return fShelf.Step(fFilters[1], fLowPass.Step(fFilters[0], v));
        }

    private:
        AELanes::cFirstOrder fLowPass;
        AELanes::cFirstOrder fShelf;
    };

private:
    cAEFirstOrder fLowPass;
    cAEFirstOrder fShelf;
};

// Kind B: differentiate, arctangent, integrate with a leak, then a DC blocker.
class cAEDiffAtanShaper : public abcAEAtanShaper
{
public:
    void Setup(float iAmount, float iSampleRate); // [audio]

    class cLanes : public abcLanes
    {
    public:
        explicit cLanes(cAEDiffAtanShaper& iShaper);
        void Store() { store(); } // [audio]
        // The arctangent's argument for the input, and the level and leak that Finish takes with its value.
        __m128 Drive(__m128 iInput, __m128& oLevel, __m128& oLeak) // [audio]
        {
            const __m128 d = fDrive.Step();
            oLevel = fLevel.Step();
            oLeak = fLeak.Step();
            const __m128 u = _mm_mul_ps(d, iInput);
            const __m128 difference = _mm_sub_ps(u, fPrevious);
            fPrevious = u;
            return difference;
        }
        __m128 Finish(__m128 iAtan, __m128 iLevel, __m128 iLeak) // [audio]
        {
            fAcc = _mm_mul_ps(iLeak, _mm_add_ps(fAcc, iAtan));
            const __m128 y = fDcBlocker.Step(fFilters[0], _mm_mul_ps(fAcc, iLevel));
            fFilters[0].fY1 = AELanes::Guard(y);
            return y;
        }

    private:
        AELanes::cFirstOrder fDcBlocker;
    };

private:
    cAEFirstOrder fDcBlocker;
};

// Kind C: two inverting stages that saturate one polarity each, DC blockers after each, a low-pass.
// Each stage's argument saturates through OneSided.
class cAEOneSidedAtanShaper : public abcAEAtanShaper
{
public:
    void Setup(float iAmount, float iSampleRate); // [audio]

    // The arctangent where the argument is 0 or more (iAtan its arctangent), else the argument.
    static __m128 OneSided(__m128 iArgument, __m128 iAtan)
    {
        return AELanes::Select(_mm_cmpge_ps(iArgument, _mm_setzero_ps()), iAtan, iArgument);
    }

    class cLanes : public abcLanes
    {
    public:
        explicit cLanes(cAEOneSidedAtanShaper& iShaper);
        void Store() { store(); } // [audio]
        // The first stage's argument, and the drive and level the later steps take.
        __m128 Drive(__m128 iInput, __m128& oDrive, __m128& oLevel) // [audio]
        {
            oDrive = fDrive.Step();
            oLevel = fLevel.Step();
            return _mm_mul_ps(negated(oDrive), iInput);
        }
        // The first stage's saturated value in, the second stage's argument out.
        __m128 Middle(__m128 iSaturated, __m128 iDrive, __m128 iLevel) // [audio]
        {
            const __m128 y1 = AELanes::Guard(fDcBlocker1.Step(fFilters[0], _mm_mul_ps(iSaturated, iLevel)));
            fFilters[0].fY1 = y1;
            return _mm_mul_ps(negated(iDrive), y1);
        }
        __m128 Finish(__m128 iSaturated, __m128 iLevel) // [audio]
        {
            const __m128 y2 = AELanes::Guard(fDcBlocker2.Step(fFilters[1], _mm_mul_ps(iSaturated, iLevel)));
            fFilters[1].fY1 = y2;
            return fLowPass.Step(fFilters[2], y2);
        }

    private:
        static __m128 negated(__m128 iValue) { return _mm_xor_ps(iValue, _mm_set1_ps(-0.0f)); }
        AELanes::cFirstOrder fDcBlocker1;
        AELanes::cFirstOrder fDcBlocker2;
        AELanes::cFirstOrder fLowPass;
    };

private:
    cAEFirstOrder fDcBlocker1;
    cAEFirstOrder fDcBlocker2;
    cAEFirstOrder fLowPass;
};
