#pragma once
// A host of the adapter in this process on a private X server: effects made through the adapter's entry,
// each editor in a top-level window of the editor's size, and the host's editor idle pumped while a test
// waits for what the input caused. The thread that opens the editors is the host's GUI thread.
#include "engine/Gui/cGGUI.h"
#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Quillo/cPlugWrapRebootProxy.h"
#include "engine/Quillo/cQuilloInstance.h"
#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"
#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/aax/cHostedAaxEffect.h"
#include "tests/support/Xvfb.h"
#include "tools/edithost/cXHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qrvtest
{
// One server for the whole program; a child run of a death test reuses its parent's.
class XvfbEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (std::getenv("QRV_TEST_XVFB") != nullptr)
            return;
        fServer = std::make_unique<XvfbServer>();
        ASSERT_TRUE(fServer->started()) << "these tests need Xvfb on the path (scripts/setup installs it)";
        setenv("QRV_TEST_XVFB", fServer->display().c_str(), 1);
    }
    void TearDown() override
    {
        if (fServer)
            unsetenv("QRV_TEST_XVFB");
        fServer.reset();
    }

private:
    std::unique_ptr<XvfbServer> fServer;
};

// The content's parameters: an editor of 900 x 600 and one value a face can show.
inline const char* const kParams = "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                                   "PlugWidth,float,900\nPlugHeight,float,600\nHasEditor,float,1\n"
                                   "OutChannels,float,2,,,\n"
                                   "Vol,float,0.5,%,1,1\n";

// The edit gestures the effects reported to the host.
inline std::atomic<int> sBeginEdits{0};
inline std::atomic<int> sEndEdits{0};

inline intptr_t editorTestHost(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        return vst24::kVstVersion;
    case vst24::eHost_BeginEdit:
        ++sBeginEdits;
        return 1;
    case vst24::eHost_EndEdit:
        ++sEndEdits;
        return 1;
    default:
        return 0;
    }
}

using tRebootProxy = cPlugWrapRebootProxy<cQuilloInstance>;

inline intptr_t dispatch(vst24::AEffect& ioEffect, int32_t iOpcode, int32_t iIndex = 0, intptr_t iValue = 0,
                         void* iPtr = nullptr, float iOpt = 0)
{
    return ioEffect.dispatcher(&ioEffect, iOpcode, iIndex, iValue, iPtr, iOpt);
}

// The helpers below take either adapter's instance: a VST effect record or an AAX effect-parameters object.
inline JuceWrapFilter& processorOf(vst24::AEffect& iEffect)
{
    return *dynamic_cast<JuceWrapFilter*>(getVstEffectProcessor(&iEffect));
}
inline JuceWrapFilter& processorOf(aax::cEffectParameters& iEffect)
{
    return *dynamic_cast<JuceWrapFilter*>(getAaxEffectProcessor(&iEffect));
}
template <class tEffect> tRebootProxy& proxyOf(tEffect& iEffect)
{
    return *dynamic_cast<tRebootProxy*>(processorOf(iEffect).getPlug());
}
template <class tEffect> cQuilloInstance& instanceOf(tEffect& iEffect)
{
    return proxyOf(iEffect).getCurrentInstance();
}
template <class tEffect> cLuaGGUIWindow& windowOf(tEffect& iEffect)
{
    return *dynamic_cast<cGGUI*>(instanceOf(iEffect).getGUI())->getWindow();
}
template <class tEffect> JuceWrapEditorComponent* editorOf(tEffect& iEffect)
{
    return dynamic_cast<JuceWrapEditorComponent*>(processorOf(iEffect).getActiveEditor());
}
template <class tEffect> float valueOf(tEffect& iEffect, const char* iName)
{
    const auto& store = instanceOf(iEffect).getStore();
    return store->getFloat(store->lookupId(iName));
}
template <class tEffect> std::string textOf(tEffect& iEffect, const char* iName)
{
    const auto& store = instanceOf(iEffect).getStore();
    std::string text;
    store->getString(store->lookupId(iName), text);
    return text;
}

// Whether only the calling host thread runs the loop: a message posted now still waits after a while,
// and the host's next editor idle (iIdle) runs it. A loop running elsewhere would have run it at once.
template <class tIdle> bool messagesWaitForTheHostsIdle(tIdle&& iIdle)
{
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([ran] { *ran = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool waited = !*ran;
    iIdle();
    return waited && *ran;
}

class EditorHost
{
public:
    ~EditorHost() { closeAll(); }
    void closeAll()
    {
        for (vst24::AEffect* effect : fEffects)
        {
            dispatch(*effect, vst24::eEff_EditClose);
            dispatch(*effect, vst24::eEff_Close);
        }
        fEffects.clear();
    }
    vst24::AEffect& makeEffect()
    {
        vst24::AEffect* effect = createVstEffect(editorTestHost);
        EXPECT_NE(effect, nullptr);
        fEffects.push_back(effect);
        dispatch(*effect, vst24::eEff_Open);
        dispatch(*effect, vst24::eEff_SetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(*effect, vst24::eEff_SetBlockSize, 0, 512);
        dispatch(*effect, vst24::eEff_MainsChanged, 0, 1);
        return *effect;
    }
    // A window of the editor's size at the screen position, and the editor opened in it.
    unsigned long openEditor(vst24::AEffect& ioEffect, int iX = 0, int iY = 0)
    {
        vst24::ERect* rect = nullptr;
        EXPECT_EQ(dispatch(ioEffect, vst24::eEff_EditGetRect, 0, 0, &rect), 1);
        const unsigned long window = fX.createWindow(rect->right, rect->bottom, iX, iY);
        EXPECT_EQ(dispatch(ioEffect, vst24::eEff_EditOpen, 0, 0, reinterpret_cast<void*>(window)), 1);
        // Input sent before the editor's window shows would land on the host's.
        EXPECT_TRUE(idleUntil([&] { return fX.hasViewableChild(window); }));
        return window;
    }
    // Pumps the editor idle (as a host's GUI timer does) until the condition holds; false at the limit.
    bool idleUntil(const std::function<bool()>& iDone, int iLimitMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLimitMs);
        while (std::chrono::steady_clock::now() < end)
        {
            for (vst24::AEffect* effect : fEffects)
                dispatch(*effect, vst24::eEff_EditIdle);
            if (iDone())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Pumps the idle for that long, and at least once per 5 ms of it however long the machine keeps this
    // thread away: what a test then finds absent did not come in the idle that ran.
    void idleFor(int iMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        for (int turn = 0; turn < iMs / 5 || std::chrono::steady_clock::now() < end; ++turn)
        {
            for (vst24::AEffect* effect : fEffects)
                dispatch(*effect, vst24::eEff_EditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    cXHost fX;
    std::vector<vst24::AEffect*> fEffects;
};

// A host of the AAX adapter in this process: the effect described, one instance and its GUI view, whose
// idle is called while a test waits, as a host's GUI timer does. The thread that makes the view's contents
// is the host's GUI thread.
class AaxViewHost
{
public:
    AaxViewHost()
    {
        EXPECT_EQ(describeAaxEffects(fCollection), aax::kResult_Success);
        const aax::cEffectDescriptor* effect = fCollection.effect(kAaxEffectId);
        if (effect == nullptr)
            return;
        fEffect = std::make_unique<aax::cHostedAaxEffect>(*effect, 48000.0);
        fView = fEffect->makeGUI();
    }
    // The view goes before its instance, as a host deletes them.
    ~AaxViewHost()
    {
        fView.reset();
        fEffect.reset();
    }
    aax::cEffectParameters& parameters() { return fEffect->parameters(); }
    // A host window of the view's size, and the view's contents made in it.
    unsigned long openView()
    {
        int32_t width = 0, height = 0;
        EXPECT_EQ(fView->getViewSize(width, height), aax::kResult_Success);
        const unsigned long window = fX.createWindow(width, height);
        EXPECT_EQ(fView->createViewContents(window), aax::kResult_Success);
        EXPECT_TRUE(idleUntil([&] { return fX.hasViewableChild(window); }));
        return window;
    }
    // Calls the view's idle until the condition holds; false at the limit.
    bool idleUntil(const std::function<bool()>& iDone, int iLimitMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLimitMs);
        while (std::chrono::steady_clock::now() < end)
        {
            EXPECT_EQ(fView->idle(), aax::kResult_Success);
            if (iDone())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    cXHost fX;
    aax::cDescriptionCollection fCollection;
    std::unique_ptr<aax::cHostedAaxEffect> fEffect;
    std::unique_ptr<aax::cEffectGUI> fView;
};
} // namespace qrvtest
