#pragma once
// WAV input and output for the developer tools only (the product reads WAV through the foundation's reader).
#include <string>
#include <vector>

struct cToolWav
{
    float fSampleRate = 0.0f;
    std::vector<std::vector<float>> fChannels; // planar, equal lengths
};

// Reads PCM (8, 16, 24 or 32 bits) or IEEE float (32 or 64 bits) WAV, plain or extensible, into floats in
// -1..1.
bool ReadToolWav(const std::string& iPath, cToolWav& oWav, std::string& oError);

// Writes 32-bit IEEE float WAV, so decoded values keep every bit.
bool WriteToolWav(const std::string& iPath, const cToolWav& iWav, std::string& oError);
