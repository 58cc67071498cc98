#pragma once
// The procedural spectrum curve of the drawSpectrum record: a comb of harmonic peaks over an envelope
// shaped from a fixed noise table, drawn as a filled graph with an outline. One per window; message
// thread only.
#include <cstdint>
#include <vector>

struct sdCanvas;

class cSpectrumCurve
{
public:
    static constexpr int kBins = 500;
    static constexpr int kNoiseRows = 6;

    // Computes the curve and draws it into (x, y, width, height) within the canvas clip. Shape values that
    // are not finite count as 0. The first call builds the noise table (reseeding the thread's generator
    // with 666); no call after it allocates.
    void draw(sdCanvas& ioCanvas, float iX, float iY, float iWidth, float iHeight, float iBalance,
              float iSpread, float iDecay, float iOddOffset, float iOnset, float iTexture, float iDamping,
              int32_t iVariant, uint32_t iFillColour, int32_t iFillAlpha, uint32_t iLineColour,
              int32_t iLineAlpha);

    // For tests: the tables as the last draw left them (empty before the first).
    const std::vector<float>& getNoise() const { return fNoise; }
    const std::vector<float>& getEnvelope() const { return fEnvelope; }
    const std::vector<float>& getOutput() const { return fOutput; }

private:
    void build();
    // Computes the envelope and output for count bins.
    void compute(int iCount, float iBalance, float iSpread, float iDecay, float iOddOffset, float iOnset,
                 float iTexture, float iDamping, int32_t iVariant);

    bool fBuilt = false;
    std::vector<float> fNoise;
    std::vector<float> fEnvelope;
    std::vector<float> fOutput;
};
