#pragma once
// "delay": a pure delay line in milliseconds whose time glides across calls, over cAEDelay, a ring
// of floats (interleaved pairs when stereo) that knows how many of its newest samples are zeros.
#include "effects/abcAEPlug.h"

#include <cstdint>
#include <vector>

class cAEDelay
{
public:
    virtual ~cAEDelay() = default;

    // Makes room for lengths up to iLength without clearing (the only allocating call).
    void Reserve(int iLength);
    // Sets the used length (within the reserve) and clears; nothing when it is unchanged. [audio]
    void Resize(int iLength);
    void Clear();                                             // [audio]
    void Write(int iCount, const float* iSamples);            // [audio]
    void WriteSilence(int iCount);                            // [audio]
    void Read(int iDelay, int iCount, float* oSamples) const; // [audio]

    int fSilentRun = 0;
    int fLength = 0;
    int fSize = 1;
    std::vector<float> fBuffer;
    uint32_t fWritePosition = 0;
};

class cAEDelayPlug : public abcAEPlug
{
public:
    cAEDelayPlug();
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;

private:
    int lineLength(float iMaxTime) const;
    void renewDelay(); // [audio]

    float fSampleRate = 44100.0f;
    int fBlockSize = 64;
    bool fStereo = false;
    float fTime = 100.0f;
    float fMaxTime = 500.0f;
    float fTarget = 0.0f;
    float fCurrent = 0.0f;
    float fGlide = 0.0f;
    cAEDelay fLine;
    std::vector<float> fInterleaved;
};
