#pragma once
// "ambienceVerb", "roomVerb", "hallVerb", "plateVerb": a fully wet stereo reverb with four networks
// (0 ambience, 1 room, 2 hall, 3 plate) fed with left + right. All delay lines of a network live in
// one circular memory, addressed through a table of taps that move forward together. Above 66150 Hz
// the network runs at a half or a quarter of the host rate between decimators and interpolators.
#include "effects/abcAEPlug.h"

#include <xmmintrin.h>

#include <cstdint>
#include <vector>

class OvexVerbPlugIn : public abcAEPlug
{
public:
    enum eParam
    {
        eParam_Algorithm,
        eParam_Decay,
        eParam_Damp,
        eParam_Diffusion,
        eParam_Count
    };
    static constexpr int kMemorySize = 65536;
    // Past the end, a copy of the memory's first four cells: a read of four cells from anywhere in the
    // memory is contiguous.
    static constexpr int kGuardSize = 4;
    static constexpr int kMaxInternalFrames = 64;
    static constexpr int kQuietFrames = 2048;
    static constexpr float kQuietLevel = 0.0000001f;

    explicit OvexVerbPlugIn(int iAlgorithm);
    void GetParamRange(int, float&, float&) override {}
    bool ParamValueToText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;
    // Running, its tail died away: a silent input returns at once.
    bool RestsOnSilence(int) override { return !fBypassed && fQuietFrames >= kQuietFrames; }

    // What the tests read: the set-up's results.
    int GetAlgorithm() const { return fAlgorithm; }
    int GetRateMode() const { return fRateMode; }
    float GetInternalRate() const { return fInternalRate; }
    float GetFeedbackGain() const { return fFeedback; }
    int GetQuietFrames() const { return fQuietFrames; }
    bool IsBypassed() const { return fBypassed; }
    // The delay in samples from the write at tap iFrom to the read at tap iTo (offset 0).
    int GetSegmentLength(int iFrom, int iTo) const;

private:
    struct cBiquad
    {
        float fB0 = 0.0f, fB1 = 0.0f, fB2 = 1.0f, fA1 = 0.0f, fA2 = 0.0f;
        float fX1 = 0.0f, fX2 = 0.0f, fY1 = 0.0f, fY2 = 0.0f;
        void Design(float iRate, float iFrequency, float iQ); // [audio]
        float Step(float iInput);                             // [audio]
    };

    void resume();                  // [audio]
    void setup();                   // [audio]
    void setDecay(bool iFromSetup); // [audio]
    void setDamp();                 // [audio]
    void setDiffusion();            // [audio]
    void setupRoom();               // [audio]
    void setupHall();               // [audio]
    void setupAmbience();           // [audio]
    void setupPlate();              // [audio]
    // The longest way from a write to an output, or around a loop, in internal frames, from the running
    // tap table. [audio]
    int longestPath() const;
    // At most kMaxInternalFrames frames at the internal rate; a last partial group runs through a
    // four-frame scratch. Outputs may be the inputs. [audio]
    void runNetwork(int iFrames, const float* iLeft, const float* iRight, float* oLeft, float* oRight);
    // One group of four frames of the running network, on the lines at their base for the group. [audio]
    struct cLines;
    void runGroup(cLines& ioLines, __m128 iInput, __m128& oLeft, __m128& oRight);
    void groupCombs(cLines& ioLines, __m128 iInput, __m128& oLeft, __m128& oRight, int iCombs, int iOutputs,
                    int iAllPasses);                                                   // [audio]
    void groupAmbience(cLines& ioLines, __m128 iInput, __m128& oLeft, __m128& oRight); // [audio]
    void groupPlate(cLines& ioLines, __m128 iInput, __m128& oLeft, __m128& oRight);    // [audio]
    void runResampled(int iFrames, float* ioLeft, float* ioRight, bool iOneChannel);   // [audio]
    // Whether the running tap table lets neighbouring lanes run side by side: no lane's access moved
    // ahead of another's comes within four cells of it (only when the lines wrap around the whole
    // memory can they meet). [audio]
    bool lanesAreApart() const;

    float fDecay = 0.0f;
    float fDamp = 0.0f;
    float fDiffusion = 0.0f;
    float fFeedback = 0.0f;
    float fSize = 0.0f;
    float fDiffusionCoefficient = 0.0f;
    float fLaneDamping[12] = {};
    float fOutputGains[6] = {};
    float fDamping = 1.0f;
    int fRateMode = 0;
    float fDecimatedIn[2][kMaxInternalFrames] = {};
    float fDecimatedOut[2][kMaxInternalFrames] = {};
    float fRings[4][64] = {}; // decimator left, right, interpolator left, right
    int fDecimatorPosition = 63;
    int fInterpolatorPosition = 63;
    cBiquad fBiquads[10];
    int fAlgorithm;
    float fLowPass[100] = {};
    uint32_t fTaps[100] = {};
    float fInternalRate = 44100.0f;
    float fHostRate = 44100.0f;
    std::vector<float> fMemory;
    uint32_t fBase = 0;
    bool fLanesApart = true;
    float fDenormalSign = 1.0f;
    bool fBypassed = true;
    int fQuietFrames = kQuietFrames;
    // Internal frames of the network's longest path from a write to an output (or around a loop), the
    // host frames left before quiet frames count, and whether this call wrote a sample of kQuietLevel or
    // more.
    int fLongestPath = 0;
    int fQuietHold = 0;
    bool fWroteSound = false;
    int fBlockSize = 64;
};
