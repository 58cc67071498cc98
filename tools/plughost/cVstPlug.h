#pragma once
// A VST 2.4 plug-in library loaded through its VSTPluginMain and driven as a plug: the host side of our
// own binary interface, as the offline host uses it.
#include "platform/PlugWrap/iPlug.h"
#include "platform/vst24/VstInterface.h"

#include <stdexcept>
#include <string>
#include <vector>

class cVstPlug : public PlugWrap::iPlug
{
public:
    // Loads and opens the library's effect; std::runtime_error when it cannot.
    explicit cVstPlug(const std::string& iPath);
    ~cVstPlug() override;

    // The identity as "key: value" lines.
    std::string infoText();

    bool hasEditor() override { return (fEffect->flags & vst24::eFlag_HasEditor) != 0; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override { return nullptr; }
    std::string getName() override { return text(vst24::eEff_GetEffectName, 0, vst24::kMaxNameLength); }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    int getParamCount() override { return fEffect->numParams; }
    std::string getParamName(int iIndex) override { return text(vst24::eEff_GetParamName, iIndex, 64); }
    float getParamDefault(int) override { return 0.0f; }
    int getInChannelCount() override { return fEffect->numInputs; }
    int getOutChannelCount() override { return fEffect->numOutputs; }
    std::string getInChannelName(int) override { return ""; }
    std::string getOutChannelName(int) override { return ""; }
    int getLatency() override { return fEffect->initialDelay; }
    float getParam(int iIndex) override { return fEffect->getParameter(fEffect, iIndex); }
    std::string getParamAsText(int iIndex) override { return text(vst24::eEff_GetParamDisplay, iIndex, 64); }
    void setParam(int iIndex, float iValue) override { fEffect->setParameter(fEffect, iIndex, iValue); }
    void prepare(int iNumIn, int iNumOut, double iSampleRate, int iBlockSize) override;
    // What the host callback answers when the plug-in asks for the process level.
    void setNonRealtime(bool iNonRealtime) override;
    // How often the plug-in asked for the process level.
    static int processLevelQueries();
    void process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                 cMidiEvent* iMidi, const PlugWrap::cTransport* iTransport) override;
    using PlugWrap::iPlug::process;
    void getState(PlugWrap::tStateMap& oState) override;
    void setState(const PlugWrap::tStateMap& iState) override;
    // The library ticks itself on its own message thread.
    void idle() override {}

    static intptr_t hostCallback(vst24::AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue,
                                 void* iPtr, float iOpt);

    // A dispatcher call on the effect (the editor host drives the editor's opcodes through it).
    intptr_t dispatch(int32_t iOpcode, int32_t iIndex = 0, intptr_t iValue = 0, void* iPtr = nullptr,
                      float iOpt = 0);

private:
    std::string text(int32_t iOpcode, int32_t iIndex, size_t iCapacity);

    void* fLibrary = nullptr;
    vst24::AEffect* fEffect = nullptr;
    bool fResumed = false;
    vst24::VstTimeInfo fTime{};
    std::vector<vst24::VstMidiEvent> fMidiEvents;
    std::vector<char> fEventList;
    std::vector<float*> fOutPointers;
};
