#pragma once
// A VST 2.4 plug-in library loaded through its VSTPluginMain and driven as a plug: the host side of our
// own binary interface, as the offline host uses it.
#include "platform/PlugWrap/iPlug.h"
#include "platform/vst24/cHostedEffect.h"
#include "platform/vst24/cPluginLibrary.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class cVstPlug : public PlugWrap::iPlug, private vst24::iHostCallbacks
{
public:
    // Loads and opens the library's effect; std::runtime_error (vst24::xPluginLoadError) when it cannot.
    explicit cVstPlug(const std::string& iPath);
    ~cVstPlug() override;

    // The identity as "key: value" lines.
    std::string infoText();
    // The effect as driven, for a host that also opens its editor.
    const vst24::cHostedEffect& hosted() const { return fHosted; }

    bool hasEditor() override { return (fHosted.flags() & vst24::eFlag_HasEditor) != 0; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override { return nullptr; }
    std::string getName() override { return fHosted.effectName(); }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    int getParamCount() override { return fHosted.numParams(); }
    std::string getParamName(int iIndex) override { return fHosted.paramName(iIndex); }
    float getParamDefault(int) override { return 0.0f; }
    int getInChannelCount() override { return fHosted.numInputs(); }
    int getOutChannelCount() override { return fHosted.numOutputs(); }
    std::string getInChannelName(int) override { return ""; }
    std::string getOutChannelName(int) override { return ""; }
    int getLatency() override { return fHosted.initialDelay(); }
    float getParam(int iIndex) override { return fHosted.getParameter(iIndex); }
    std::string getParamAsText(int iIndex) override { return fHosted.paramDisplay(iIndex); }
    void setParam(int iIndex, float iValue) override { fHosted.setParameter(iIndex, iValue); }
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
    // Gets the library's chunk and sets it back, as a host restoring a saved session does; its size.
    size_t restoreOwnChunk();
    bool keepsChunks() const;
    // The library's chunk as a host saves it in a session; empty for a library that keeps none.
    std::vector<uint8_t> chunk() const;
    // Hands the library a chunk, as a host restoring a session does; false with the reason (a library
    // that keeps none, or a chunk it would not take) when it cannot.
    bool restoreChunk(const std::vector<uint8_t>& iChunk, std::string& oWhy);
    // The library ticks itself on its own message thread.
    void idle() override {}
    // Asked through our own canDo; a library that does not know it has its content.
    bool hasContent() override;
    bool hasKit() override;
    // Only whether it failed crosses the binary interface: the library has logged the script's error.
    std::string bootError() override;

private:
    intptr_t hostCallback(vst24::AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue,
                          void* iPtr, float iOpt) override;

    std::unique_ptr<vst24::cPluginLibrary> fLibrary;
    vst24::cHostedEffect fHosted;
    bool fResumed = false;
    double fSampleRate = 48000.0;
    int fBlockSize = 512;
    int fMaxEvents = 4096;
    std::atomic<intptr_t> fProcessLevel{vst24::kProcessLevelRealtime};
    vst24::VstTimeInfo fTime{};
};
