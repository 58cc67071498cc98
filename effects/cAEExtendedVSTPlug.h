#pragma once
// A compiled-in VST effect as a plug: drives the effect's record in a host's calling order, answers its
// callbacks itself and reaches the extended operations for texts, silence and the meter.
#include "effects/VstExtended.h"
#include "effects/iAEPlug.h"
#include "platform/vst24/cHostedEffect.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class cAEExtendedVSTPlug : public iAEPlug, private vst24::iHostCallbacks
{
public:
    using tMakeEffect = std::function<std::unique_ptr<VstExtended>(vst24::tHostCallback iHost)>;

    explicit cAEExtendedVSTPlug(std::string iName);
    // Deletes the effect as it is: the host never suspends or closes it first.
    ~cAEExtendedVSTPlug() override;

    // Makes the effect with this host under construction, takes it and opens it; xZRException when the
    // effect's record lacks the magic.
    void attach(const tMakeEffect& iMake);

    bool IsStereo() override;
    int GetNumParams() override { return fHosted.numParams(); }
    int GetNumFeedbacks() override { return 1; }
    int GetParamIndex(const std::string& iName) override;
    void GetParamRange(int, float&, float&) override {}
    bool ParamValueToText(int iIndex, float iValue, std::string& oText) override;
    bool ParamTextToValue(int iIndex, const std::string& iText, float& oValue) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    // The effect's own settle, once it runs.
    void Settle() override;
    int GetLatency() override { return fHosted.initialDelay(); }
    void SetParam(int iIndex, float iValue) override;
    float GetFeedback(int iIndex) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;
    intptr_t Extension(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr, float iOpt) override;

    virtual void GetHostVendorString(char* oText);
    virtual void GetHostProductString(char* oText);
    virtual int32_t GetHostVendorVersion() { return 7200; }
    // No time data.
    virtual vst24::VstTimeInfo* GetHostTime() { return nullptr; }

    VstExtended* effect() const { return fEffect.get(); }

private:
    intptr_t hostCallback(vst24::AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue,
                          void* iPtr, float iOpt) override;
    intptr_t answer(vst24::AEffect* iEffect, int32_t iOpcode, void* iPtr);
    void suspendEffect(); // [audio]

    std::string fName;
    std::unique_ptr<VstExtended> fEffect;
    vst24::cHostedEffect fHosted;
    bool fResumed = false;
    bool fBypassAnswer = false;
    float fSampleRate = 44100.0f;
    int fBlockSize = 64;
    std::map<std::string, int, std::less<>> fParamIndex;
    int fQuietFrames = 0;
};

// The factory's "tapeSat": the tape saturation effect in its own host.
std::shared_ptr<iAEPlug> MakeTapeSatPlug();
