#pragma once
// Gain laws shared by the pan-and-width plug, the kit-piece channel mixer and the level sliders.

// The stereo gain matrix of a pan and width setting (both -1 .. 1). oGains receives, in order:
// left into left, right into left, left into right, right into right. A negative width swaps
// the sides; the spread is limited so both channel positions stay within -1 .. 1.
void CalcPanWidthMatrix(float iPan, float iWidth, float oGains[4]); // [any]

// Linear gain of a level slider position 0 .. 1: 40x - 29 - 1/x dB (+10 dB at 1, -11 dB at 0.5),
// and silence below 0.01 or for a position that is not a number.
float SdbToGain(float iSlider); // [any]
