#pragma once
// "distort": distorts the middle band of a three-band split with a memoryless curve (0 soft clipper,
// 1 biased soft limiter, 2 sine folder, 3 staircase), smooths it and mixes it with the dry input and
// the undistorted outer bands. Any other shape passes the input.
#include "effects/abcAEDistortion.h"

class cAESingleBandDistortion : public abcAEDistortion
{
public:
    cAESingleBandDistortion() : abcAEDistortion(0) {}
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;

    // The current shape's curve on one band sample, with the coefficients of the last update. [audio]
    float Shape(float iBand) const;

private:
    void update();                                                                 // [audio]
    template <int kShape> void run(int iNumFrames, float* ioLeft, float* ioRight); // [audio]

    float fDry = 1.0f;
    float fReference = 1.0f;
    float fK1 = 0.0f;
    float fK2 = 0.0f;
    float fK3 = 0.0f;
    float fK4 = 0.0f;
};
