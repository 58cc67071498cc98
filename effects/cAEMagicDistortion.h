#pragma once
// "magicDistort": the three-band distortion with shaper sections that have memory (0 one-sided, 1
// differentiating, 2 integrating arctangent, 3 a blend of all three) and a 50 Hz glide of the mix.
// "refLevel" is stored without effect.
#include "effects/abcAEDistortion.h"
#include "effects/cAEAtanShapers.h"

#include <array>

class cAEMagicDistortion : public abcAEDistortion
{
public:
    cAEMagicDistortion();
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;

private:
    void update(); // [audio]
    std::array<abcAEAtanShaper*, 6> sections();
    template <int kShape> void run(int iNumFrames, float* ioLeft, float* ioRight); // [audio]

    cAEOneSidedAtanShaper fC0;
    cAEDiffAtanShaper fB1;
    cAEIntAtanShaper fA2;
    cAEIntAtanShaper fA3;
    cAEDiffAtanShaper fB3;
    cAEOneSidedAtanShaper fC3;
    float fMixTarget = 0.0f;
    cAEFirstOrder fMixSmoother;
    cAEFirstOrderState fMixState;
};
