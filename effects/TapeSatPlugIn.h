#pragma once
// "tapeSat": drive, a low band split off, rectified, saturated and mixed back (warmth), a high band split
// off and compressed through a table, a cubic soft clipper and a gain-reduction meter. A compiled-in VST
// effect, used only through the in-process host.
#include "effects/VstExtended.h"

#include <array>
#include <vector>

class TapeSatPlugIn : public VstExtended
{
public:
    enum Param : int32_t
    {
        eParam_Drive = 0,
        eParam_LowStatus,
        eParam_LowFreq,
        eParam_LowWarmth,
        eParam_HighStatus,
        eParam_HighFreq,
        eParam_HighComp,
        eParam_Bias,
        eParam_GR,
        eParam_Count
    };

    explicit TapeSatPlugIn(vst24::tHostCallback iHost);

    // VST operations.
    void setParameter(int32_t iIndex, float iValue) override;
    float getParameter(int32_t iIndex) override;
    void getParameterName(int32_t iIndex, char* oName) override;
    void getParameterDisplay(int32_t iIndex, char* oText) override;
    void suspend() override;
    void resume() override;
    void processReplacing(float** iInputs, float** oOutputs, int32_t iFrames) override;
    void setProgram(int32_t iProgram) override;
    void setProgramName(char* iName) override;
    void getProgramName(char* oName) override;
    bool getProgramNameIndexed(int32_t iCategory, int32_t iIndex, char* oName) override;
    bool getEffectName(char* oName) override;
    bool getVendorString(char* oText) override;
    bool getProductString(char* oText) override;
    int32_t getVendorVersion() override { return 1; }
    int32_t canDo(char* iWhat) override;
    bool getInputProperties(int32_t iIndex, vst24::VstPinProperties* oProperties) override;
    bool getOutputProperties(int32_t iIndex, vst24::VstPinProperties* oProperties) override;
    bool getParameterProperties(int32_t iIndex, vst24::VstParameterProperties* oProperties) override;

    // Extended operations.
    float textToParameter(int32_t iIndex, const char* iText) override;
    void parameterToText(int32_t iIndex, char* oText, float iValue) override;
    void setInputSilent(bool iSilent) override { fInputSilent = iSilent; }
    bool getZerosOnOutput() override { return fTailCountdown < 1; }
    float getMeterValue() override { return getParameter(eParam_GR); }
    void setTailLength(int32_t iFrames) override { fTailLength = fTailCountdown = iFrames; }
    void restartTail() override { fTailCountdown = fTailLength; }
    int32_t getTailRemaining() override { return fTailCountdown; }
    void settle() override;

    // The compressed high band's share of a sample: the table value scaled by the level over its envelope;
    // 0 while the envelope is 0, where the level is 0 too and the ratio would be 0 / 0. [audio]
    static float highBandTerm(float iTableValue, float iLevel, float iBiasInverse, float iEnvelope);

    float workingRate() const { return fWorkingRate; }
    float lowSplit() const { return fLowFreqHz; }
    int tableRow() const { return fTableRow; }
    // The high band's table: 17 rows of 4096, row r holding (j / 64)^(0.5946^(r / 15)) at column j.
    const std::vector<float>& table() const { return fTable; }
    float driveGain() const { return fDriveTarget; }

private:
    struct cOnePole
    {
        float fX1 = 0.0f, fY1 = 0.0f, fA = 0.0f, fB = 0.0f;
        void lowpass(float iFreq, float iRate);
        void highpass(float iFreq, float iRate);
        float runLow(float iX);  // [audio]
        float runHigh(float iX); // [audio]
    };
    struct cChannel
    {
        float fLowEnvelope = 0.0f;
        float fHighEnvelope = 0.0f;
        cOnePole fLP1, fLP3, fLP2, fHP1, fHP2;
    };
    // Per-call constants of processing.
    struct cBlockConstants
    {
        float fAttack, fRelease, fLowRelease, fMeterRelease;
        bool fLowOn, fHighOn;
    };

    void clearSignalState();
    void computeLowFilters();
    void computeHighFilters();
    float noise(); // [audio]
    // The sample's noise value, after the smoothed gains took their step with it. [audio]
    float stepGains();
    void followMeter(float iRatio, float iRelease);                                                // [audio]
    float processSample(cChannel& ioChannel, float iX, const cBlockConstants& iK, float iNoise);   // [audio]
    cBlockConstants blockConstants() const;                                                        // [audio]
    void processStereo(float* iLeft, float* iRight, float* oLeft, float* oRight, int32_t iFrames); // [audio]
    void processMono(float* iIn, float* oLeft, float* oRight, int32_t iFrames);                    // [audio]

    bool fInputSilent = false;
    int32_t fTailCountdown = 0;
    int32_t fTailLength = 0;
    // Stored in the order Drive, HighStatus, HighFreq, HighComp, Bias, LowStatus, LowFreq, LowWarmth, G.R.
    float fDrive = 0, fHighStatus = 0, fHighFreq = 0, fHighComp = 0, fBias = 0, fLowStatus = 0, fLowFreq = 0,
          fLowWarmth = 0, fGR = 1;
    float fDriveTarget = 0.5f, fHighFreqHz = 2500.0f, fCompFactor = 1.0f, fBiasGain = 0.25f,
          fBiasInverse = 4.0f, fLowFreqHz = 50.0f, fWarmthLevel = 0.0f, fLowSatTarget = 0.0f,
          fLowMixTarget = 0.0f;
    float fDriveGain = 0.5f, fLowMixGain = 0.0f, fLowSatGain = 0.0f;
    float fMeterFollower = 1.0f;
    float fWorkingRate = 44100.0f;
    std::array<cChannel, 2> fChannels{};
    struct cProgram
    {
        char fName[32];
        float fValues[8]; // parameters 0 to 7 in the storage order
    } fProgram{};
    uint32_t fNoise1 = 592, fNoise2 = 153768, fNoise3 = 1526;
    std::vector<float> fTable; // 17 rows of 4096
    int fTableRow = 0;
};
