#pragma once
// WAV input and output of the developer tools: input through the foundation's WAV reader, output as float
// WAV.
#include <string>
#include <vector>

struct cToolWav
{
    float fSampleRate = 0.0f;
    std::vector<std::vector<float>> fChannels; // planar, equal lengths
};

// Reads a mono or stereo WAV file (any format the foundation's reader takes) into floats.
bool ReadToolWav(const std::string& iPath, cToolWav& oWav, std::string& oError);

// Writes 32-bit IEEE float WAV, so decoded values keep every bit.
bool WriteToolWav(const std::string& iPath, const cToolWav& iWav, std::string& oError);
