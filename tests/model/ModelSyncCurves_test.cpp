/*
 * Checks the gain curves that map knob, slider and dB positions to gain, and the curves that map
 * back. One table lists known input and output pairs for a single curve. Another table pairs each
 * curve with its inverse to check a round trip. Both tables are run as value-parameterized gtest
 * suites, with each case named by its fName.
 */
#include "platform/common/Model/ModelSyncCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace
{

// Used to check that a NaN input gives silence or position zero, not NaN.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct cCurveCase
{
    const char* fName;
    // The curve under test, passed as a plain function pointer so one table can mix curves.
    float (*fCurve)(float);
    float fInput;
    float fExpected;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const cCurveCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class Curves : public ::testing::TestWithParam<cCurveCase>
{
};

TEST_P(Curves, KnownPoints)
{
    const cCurveCase& c = GetParam();
    // A tolerance of 1e-4 covers the rounding in expected values written to six figures.
    EXPECT_NEAR(c.fCurve(c.fInput), c.fExpected, 1e-4f);
}

// 3.16228 is 10^(10/20), the gain of +10 dB. Clamp cases compute their expectation with the curve
// itself, so they check only that out-of-range input behaves like the bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, Curves,
    ::testing::Values(cCurveCase{"KnobOneIsPlus10dB", knob2Gain, 1.0f, 3.16228f},
                      cCurveCase{"KnobHalfIsUnity", knob2Gain, 0.5f, 1.0f},
                      cCurveCase{"KnobBelowMinimumIsSilent", knob2Gain, 0.004f, 0.0f},
                      cCurveCase{"KnobNaNIsSilent", knob2Gain, kNaN, 0.0f},
                      cCurveCase{"KnobAboveFourCountsAsFour", knob2Gain, 9.0f, knob2Gain(4.0f)},
                      cCurveCase{"UnityGainIsKnobHalf", gain2Knob, 1.0f, 0.5f},
                      cCurveCase{"TinyGainIsKnobZero", gain2Knob, 4.0e-11f, 0.0f},
                      cCurveCase{"NaNGainIsKnobZero", gain2Knob, kNaN, 0.0f},
                      cCurveCase{"LoudGainStopsAtKnobOne", gain2Knob, 100.0f, 1.0f},
                      cCurveCase{"SliderOneIsPlus10dB", slider2Gain, 1.0f, 3.16228f},
                      cCurveCase{"SliderBelowMinimumIsSilent", slider2Gain, 0.009f, 0.0f},
                      cCurveCase{"ZeroGainIsSliderZero", gain2Slider, 0.0f, 0.0f},
                      cCurveCase{"UnityGainIsSliderAbout0758", gain2Slider, 1.0f, 0.757982f},
                      cCurveCase{"Plus10dBIsSliderOne", db2Slider, 10.0f, 1.0f},
                      cCurveCase{"dBBelowMinus600Clamp", db2Slider, -1000.0f, db2Slider(-600.0f)}),
    [](const auto& iInfo) { return iInfo.param.fName; });

// Names a curve and its inverse; a round trip through both must give back the start position.
struct cRoundTrip
{
    const char* fName;
    float (*fToGain)(float);
    float (*fFromGain)(float);
};

void PrintTo(const cRoundTrip& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class CurveRoundTrips : public ::testing::TestWithParam<cRoundTrip>
{
};

TEST_P(CurveRoundTrips, InverseOnTheirRange)
{
    const cRoundTrip& c = GetParam();
    // Positions up to 1 stay within +10 dB, where neither direction clamps.
    for (float position = 0.05f; position <= 1.0f; position += 0.05f)
        EXPECT_NEAR(c.fFromGain(c.fToGain(position)), position, 2e-5f) << position;
}

INSTANTIATE_TEST_SUITE_P(Pairs, CurveRoundTrips,
                         ::testing::Values(cRoundTrip{"Knob", knob2Gain, gain2Knob},
                                           cRoundTrip{"Slider", slider2Gain, gain2Slider}),
                         [](const auto& iInfo) { return iInfo.param.fName; });

} // namespace
