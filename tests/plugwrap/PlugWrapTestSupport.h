#pragma once
// A booted instance over a small parameter table in a fresh machine root, and a host that records what
// the plug-in reports.
#include "engine/Quillo/cQuilloInstance.h"
#include "platform/common/StringUtils.h"
#include "platform/vst24/VstInterface.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{
struct RecordingHost : PlugWrap::iHost
{
    void beginEditParam(int iIndex) override { fCalls.push_back("begin " + std::to_string(iIndex)); }
    void setEditParam(int iIndex, float) override { fCalls.push_back("set " + std::to_string(iIndex)); }
    void endEditParam(int iIndex) override { fCalls.push_back("end " + std::to_string(iIndex)); }
    std::string getWrapperType() override { return "VST"; }
    std::string getStandaloneAppName() override { return ""; }
    void requestReboot(int iMode) override { fCalls.push_back("reboot " + std::to_string(iMode)); }
    std::vector<std::string> fCalls;
};

// A three-byte host MIDI event at a frame of the host block.
inline vst24::VstMidiEvent vstMidi(int iFrame, int iStatus, int iData1, int iData2 = 100)
{
    vst24::VstMidiEvent event{};
    event.type = vst24::eEvent_Midi;
    event.byteSize = sizeof event;
    event.deltaFrames = iFrame;
    event.midiData[0] = static_cast<char>(iStatus);
    event.midiData[1] = static_cast<char>(iData1);
    event.midiData[2] = static_cast<char>(iData2);
    return event;
}

// The engine library copied into the "app" folder under the wrapper's mode string: a copy, so it reads
// the test's content rather than the content staged beside the built library.
inline void installSibling(QuilloRoot& ioDomains, const char* iLibrary, const char* iName = "AAX Support.so")
{
    const std::string folder = UTF8FromWideString(ioDomains.fIO->getResourcePath("app", nullptr));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(iLibrary, folder + iName);
}

inline const char* const kPlugParams =
    "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed,Set_AutomationMirror\n"
    "PlugWidth,float,900\nPlugHeight,float,600\n"
    "OutChannels,float,2,,,,\n"
    "Vol,float,0.5,%,1,1,1\n"
    "Drive,float,0.5,sdb,1,1,1\n"
    "Label,string,hello,,1,,\n"
    "StateCompatibleProducts,string,,,,,\n";

// A synth through "Vol" whose script moves "Drive" every block, and pushes each move to the host: the
// content the adapters' thread tests render while their automation goes out.
inline void writeAutomatingContent(QuilloRoot& ioDomains)
{
    ioDomains.write("app", "Params.csv",
                    "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                    "PlugWidth,float,900\nPlugHeight,float,600\n"
                    "OutChannels,float,2,,,\nVol,float,0.5,%,1,1\nDrive,float,0.5,sdb,1,1\n"
                    "AlwaysPushAutomationToHost,float,1,,,\n");
    ioDomains.write("app", "AudioBoot.lua",
                    std::string(kSynthThroughGainBoot) +
                        "calls = 0\n"
                        "function process() calls = calls + 1 cpp:set('Drive', (calls % 100) / 100) end\n");
}

class PlugFixture : public ::testing::Test
{
protected:
    ~PlugFixture() override
    {
        fInstance.reset();
        ResetAlertStateForTests();
    }
    void writeParams(const std::string& iParams = kPlugParams)
    {
        fDomains.write("app", "Params.csv", iParams);
    }
    cQuilloInstance& boot()
    {
        writeParams();
        fInstance = std::make_unique<cQuilloInstance>(&fHost);
        return *fInstance;
    }
    float get(const char* iName)
    {
        return fInstance->getStore()->getFloat(fInstance->getStore()->lookupId(iName));
    }
    void set(const char* iName, float iValue)
    {
        fInstance->getStore()->setFloat(fInstance->getStore()->lookupId(iName), iValue);
    }

    QuilloRoot fDomains;
    AlertLog fAlerts;
    RecordingHost fHost;
    std::unique_ptr<cQuilloInstance> fInstance;
};
} // namespace qrvtest
