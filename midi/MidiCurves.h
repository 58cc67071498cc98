#pragma once
// The curve, range and hash functions of the offline MIDI transforms and the e-drum filter, in single
// precision. Velocity and controller ranges are given as fractions lo .. hi of the full range.
#include <cstdint>

// Maps 0 .. 127 onto the nearest integers to 127 lo .. 127 hi.
int ScaleIntoRange127(int iValue, float iLo, float iHi);
// Stretches 127 lo .. 127 hi back onto 0 .. 127.
int ExpandFromRange127(int iValue, float iLo, float iHi);
// Maps velocity 1 .. 127 onto 1 + 126 lo .. 1 + 126 hi.
int ScaleVelocityIntoRange(int iVelocity, float iLo, float iHi);
// Stretches 1 + 126 lo .. 1 + 126 hi back onto 1 .. 127.
int ExpandVelocityFromRange(int iVelocity, float iLo, float iHi);

// Pulls v in 0 .. max toward 0 (amount 0) or max (amount 1); 0.5 leaves it.
int ScaleTowardAmount(int iValue, float iAmount, int iMax);
// Moves the middle of a swing cell (frac 0 .. 1) by t - 0.5 of a cell; the ends stay.
float SwingCurve(float iFrac, float iSwing);
// A period of -1 .. 1: rising over the first part, holding 1 for width c, back to -1 at 1 - c.
float PulseWave(float iX, float iShape, float iWidth);
// The velocity accent at a position in eighth notes: small works per eighth, medium per quarter.
float AccentCurve(float iX, float iSmall, float iMedium);
// Robert Jenkins' 32-bit integer hash.
uint32_t JenkinsHash(uint32_t iValue);
// (h mod 2^29) scaled onto -1 .. 1.
float HashToSigned(uint32_t iHash);
// Deterministic noise in -1 .. 1 that gathers near 0.
float HashNoise(int32_t iValue);

// A float truncated toward zero, saturating at the int range (NaN gives 0).
int32_t SaturatingFloatToInt(double iValue);
