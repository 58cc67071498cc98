#pragma once
// Gain curves of the relations, in 32-bit floats: knob 0.5 and slider ~0.758 are 0 dB, both
// 1 are +10 dB. Each pair is inverse on its range.

float knob2Gain(float iKnob);
float gain2Knob(float iGain);
float slider2Gain(float iSlider);
float gain2Slider(float iGain);
float db2Slider(float iDb);
