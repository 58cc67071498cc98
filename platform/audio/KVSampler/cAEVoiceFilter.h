#pragma once
// The voice filters: per-voice coefficient sets spread over the sub-blocks of the filter-envelope
// update interval, per-signal kernel states, drive, and the low and high cut of the output stage.
#include "platform/common/DspFilters.h"

#include <xmmintrin.h>

constexpr int kAEBlockFrames = 64;
// One set per sub-block; an update interval of 1 needs all 64.
constexpr int kAEMaxFilterSets = 64;

// The kernel families of the filter types.
enum eAEFilterKind
{
    eAEFilterKind_None,
    eAEFilterKind_Svf,      // 0..4 two-pass
    eAEFilterKind_SvfSine,  // 10..14 two-pass on sine sets
    eAEFilterKind_OnePass,  // 20..24, 32
    eAEFilterKind_OnePole,  // 30, 31
    eAEFilterKind_TwoState, // 33..36, 41
    eAEFilterKind_Biquad,   // 37..40
};
eAEFilterKind AEFilterKindOf(int iType);

// The slot values the filter reads (raw parameter values), and the sample rate.
struct cAEFilterSettings
{
    float fCutoff = 0.5f;
    float fXMod2Cutoff = 0.5f;
    float fKey2Cutoff = 0.5f;
    float fVel2Cutoff = 0.5f;
    float fResonance = 0.0f;
    float fEnvAmount = 0.5f;
    float fDrive = 0.0f;
    float fType = 0.0f;
    float fSampleRate = 44100.0f;
};

// Cutoff as a fraction of the sample rate (at most 0.4999) for an envelope value e, modulation x,
// envelope depth d, key and velocity. // [audio]
float CalcFilterCutoff(float e, float x, float d, int iKey, float iVelocity,
                       const cAEFilterSettings& iSettings);

struct cAETwoStateCoefficients
{
    float fC[8];
};

// A state-variable set used with the sine design: cutoff up to 0.45, f = 2 sin(pi cutoff).
struct cAESvfSineSet
{
    static void SetCutoff(cAESvfCoefficients& ioSet, float iCutoff);       // [audio]
    static void SetResonance(cAESvfCoefficients& ioSet, float iResonance); // [audio]
};

void DesignTwoState(cAETwoStateCoefficients& oSet, float a, float r); // [audio]

// Kernel memory of one channel signal.
struct cAEFilterState
{
    cAESvfState fSvf[2];
    cAEBiquadState fBiquad;
    float fS[4];    // two-state stages: s1, s2 of the first, then of the second
    float fY1, fX1; // one-pole
    void Clear();
};

// Kernel memory of a channel pair's four signals, lane i for signal i (L1, R1, L2, R2): the same states
// as cAEFilterState, one vector per state.
struct cAEPairFilterState
{
    __m128 fLow[2], fBand[2], fHigh[2], fNotch[2]; // state-variable stages
    __m128 fX1, fX2, fY1, fY2;                     // biquad
    __m128 fS[4];            // two-state stages: s1, s2 of the first, then of the second
    __m128 fPoleY1, fPoleX1; // one-pole
    void Clear();
};

// Per-voice coefficient sets of the current block.
struct cAEVoiceFilter
{
    cAEOnePoleCoefficients fOnePole[kAEMaxFilterSets];
    cAESvfCoefficients fSvf[kAEMaxFilterSets];
    cAETwoStateCoefficients fTwoState[kAEMaxFilterSets];
    cAEBiquadCoefficients fBiquad[kAEMaxFilterSets];
    float fLastCutoff = -1.0f;
    float fLastResonance = 0.0f;
    int fLastType = -1;
    int fUpdateRate = 64; // frames per set of the current block
    int fType = 0;
    // Update ran since the last Reset. Only Update writes the sets and the last values, so until it runs
    // they hold what Reset writes: a voice start then leaves the 6 KB of sets alone (most voices never
    // filter, and their sets lie cold). True at first, so that the constructor's Reset writes them.
    bool fUpdated = true;

    cAEVoiceFilter();
    // Back to the initial sets and no last cutoff (a new voice). // [audio]
    void Reset();
    // Designs the block's sets from its 64/u envelope values. // [audio]
    void Update(const cAEFilterSettings& iSettings, int iUpdateRate, const float* iEnvValues, float iXMod,
                float iEnvDepth, int iKey, float iVelocity);
    // Drive and the kernel on 64 frames in place. // [audio]
    void Run(const cAEFilterSettings& iSettings, cAEFilterState& ioState, float* ioFrames) const;
    // Drive and the kernel on a pair's 64 frames of four signals in place, each signal with its own
    // lane of state; lanes outside iLanes (a mask of all-ones lanes) keep their states and leave the
    // filter as zeros. // [audio]
    void RunPair(const cAEFilterSettings& iSettings, cAEPairFilterState& ioState, __m128* ioFrames,
                 __m128 iLanes) const;
};

// The drive's factors: false (nothing to do) when G is 0. // [audio]
bool FilterDriveFactors(float iDrive, float& oG, float& oH);

// Drive of the slot (unchanged when G is 0). // [audio]
void ApplyFilterDrive(float iDrive, float* ioFrames, int iCount);

// The output cut stage: p follows g x with coefficient h (high cut), m follows p with l (low cut), the
// output receives p - m; a 1e-9 offset on every fourth frame keeps the states out of denormals. // [audio]
void AddCutStage(const float* iIn, const float* iGains32, float h, float l, float& ioP, float& ioM,
                 float* ioOut);
