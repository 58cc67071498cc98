#pragma once
// The plug-in's AAX adapter hosted in process as a plug: the library's description, one instance of its
// effect's first component, and each host buffer rendered through the component's procedure with the
// buffer's MIDI as packets and the host's transport behind the queries.
#include "platform/PlugWrap/iPlug.h"
#include "platform/aax/cHostedAaxEffect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cAaxPlug : public PlugWrap::iPlug
{
public:
    // Describes the effects and makes one instance of the plug-in's at the host's rate, which the adapter
    // reads once; std::runtime_error (aax::xAaxHostError) when either fails.
    explicit cAaxPlug(double iSampleRate);
    ~cAaxPlug() override;

    // The description, then the instance's parameters, as lines.
    std::string infoText();
    aax::cHostedAaxEffect& hosted() { return *fHosted; }

    // Asked of the instance as custom data; an instance that does not answer is taken to have it.
    bool hasContent() override;
    // The instance runs in this process: the process globals say.
    bool hasKit() override;
    // Asked of the instance as custom data.
    std::string bootError() override;
    bool hasEditor() override { return fEffect->guiFactory() != nullptr; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override { return nullptr; }
    std::string getName() override;
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    // The instance's parameters in the host's order, the bypass first.
    int getParamCount() override { return fHosted->parameters().parameterCount(); }
    std::string getParamName(int iIndex) override;
    float getParamDefault(int iIndex) override;
    int getInChannelCount() override { return fHosted->numInputs(); }
    int getOutChannelCount() override { return fHosted->numOutputs(); }
    std::string getInChannelName(int) override { return ""; }
    std::string getOutChannelName(int) override { return ""; }
    int getLatency() override { return fHosted->controller().signalLatency(); }
    float getParam(int iIndex) override;
    std::string getParamAsText(int iIndex) override;
    void setParam(int iIndex, float iValue) override;
    // The rate is the instance's own: another one is refused (std::invalid_argument).
    void prepare(int iNumIn, int iNumOut, double iSampleRate, int iBlockSize) override;
    // Told to the instance as the host's offline notifications.
    void setNonRealtime(bool iNonRealtime) override;
    void process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                 cMidiEvent* iMidi, const PlugWrap::cTransport* iTransport) override;
    using PlugWrap::iPlug::process;
    // Through the instance's state chunk.
    void getState(PlugWrap::tStateMap& oState) override;
    void setState(const PlugWrap::tStateMap& iState) override;
    // The library ticks itself on its own message thread. An offline render writes no automation, so the
    // instance's reports are let go here rather than pile up through a long render.
    void idle() override { fHosted->controller().takeAutomation(); }

private:
    const aax::cParameterDefinition& definition(int iIndex);

    aax::cDescriptionCollection fCollection;
    const aax::cEffectDescriptor* fEffect = nullptr;
    double fSampleRate;
    std::unique_ptr<aax::cHostedAaxEffect> fHosted;
    std::vector<aax::cMidiPacket> fPackets;
    // The frames rendered so far: the transport's sample location.
    int64_t fSamplePosition = 0;
};
