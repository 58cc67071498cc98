/*
 * Fakes that share one journal of strings and one live-instance count, both function-local statics
 * that nothing here clears, so entries pile up until a caller clears them. Each fake instance
 * takes its number from a static counter, and every window or state it produces carries that
 * number, so the journal shows which instance a boot, prepare, state transfer or window belongs
 * to. Two static hooks let a test run code once from inside a getParam or a setState call, to act
 * while the proxy is mid-call.
 */
#pragma once
// The reboot proxy's stand-ins: an instance and a window that journal what matters to a reboot, and a
// host window that journals its repaints. Message thread only, like the journal.
#include "platform/PlugWrap/iGUI.h"
#include "platform/PlugWrap/iPlug.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qrvtest
{
// Being a static inside an inline function, there is one vector for every file that includes this
// header.
inline std::vector<std::string>& journal()
{
    static std::vector<std::string> sJournal;
    return sJournal;
}
// Rises in each fake instance's constructor and falls in its destructor, so zero means every fake
// instance made has been destroyed.
inline int& liveInstances()
{
    static int sLive = 0;
    return sLive;
}

// A window that records its going.
struct cFakeWindow : PlugWrap::iGUI
{
    explicit cFakeWindow(int iNumber) : fNumber(iNumber) {}
    ~cFakeWindow() override { journal().push_back("window gone " + std::to_string(fNumber)); }
    void mouseMove(float, float) override {}
    void mouseDown(float, float, int) override {}
    void mouseUp(float, float, int) override {}
    void mouseWheelMove(float, float, float, float) override {}
    void draw(int, int, int, int, std::vector<cGUIUpdateRegion>&) override {}
    void filesDropped(float, float, const std::vector<std::u16string>&) override {}
    void setTextEditorState(const std::u16string&, bool) override {}
    int fNumber;
};

// An instance that journals the calls that matter to a reboot; numbered in construction order.
struct cFakeInstance : PlugWrap::iPlug
{
    // The first instance is 1; sCount is never reset here, so numbers keep rising across tests in
    // one process.
    explicit cFakeInstance(PlugWrap::iHost* iHost) : fHost(iHost), fNumber(++sCount)
    {
        ++liveInstances();
        journal().push_back("boot " + std::to_string(fNumber));
    }
    ~cFakeInstance() override
    {
        --liveInstances();
        journal().push_back("gone " + std::to_string(fNumber));
    }
    bool hasEditor() override { return true; }
    // The window carries the instance's number, so "window gone 2" ties a closed window to
    // instance 2.
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override { return new cFakeWindow(fNumber); }
    std::string getName() override { return "fake " + std::to_string(fNumber); }
    // Width is 100 plus the number, so instance 3 reports 103 and a test can tell whose size the
    // host was given.
    int getWidth() override { return 100 + fNumber; }
    int getHeight() override { return 50; }
    int getParamCount() override { return 1; }
    std::string getParamName(int) override { return "p"; }
    float getParamDefault(int) override { return 0; }
    int getInChannelCount() override { return 0; }
    int getOutChannelCount() override { return 2; }
    std::string getInChannelName(int) override { return ""; }
    std::string getOutChannelName(int) override { return ""; }
    int getLatency() override { return 64; }
    float getParam(int) override
    {
        // std::exchange empties the hook before it runs, so it runs once, and a getParam made from
        // inside the hook does not run it again.
        if (auto inside = std::exchange(sInsideGetParam, nullptr))
            inside();
        return fValue;
    }
    std::string getParamAsText(int) override { return ""; }
    void setParam(int, float iValue) override { fValue = iValue; }
    void prepare(int iNumIn, int iNumOut, double iRate, int iBlock) override
    {
        journal().push_back("prepare " + std::to_string(fNumber) + ": " + std::to_string(iNumIn) + " " +
                            std::to_string(iNumOut) + " " + std::to_string(int(iRate)) + " " +
                            std::to_string(iBlock));
    }
    void process(int, int, float**, int, float**, int, cMidiEvent*, const PlugWrap::cTransport*) override {}
    // With setState, this traces a state carried between instances: state taken from instance 1
    // and given to instance 2 journals "setState 2 from 1"; at() throws std::out_of_range if the
    // map has no "from".
    void getState(PlugWrap::tStateMap& oState) override { oState["from"] = std::to_string(fNumber); }
    void setState(const PlugWrap::tStateMap& iState) override
    {
        journal().push_back("setState " + std::to_string(fNumber) + " from " + iState.at("from"));
        if (auto inside = std::exchange(sInsideSetState, nullptr))
            inside();
    }
    void setNonRealtime(bool iNonRealtime) override { fNonRealtime = iNonRealtime; }
    void idle() override {}

    static inline int sCount = 0;
    // Run once while a getParam or a setState call is inside this instance.
    static inline std::function<void()> sInsideGetParam;
    static inline std::function<void()> sInsideSetState;
    PlugWrap::iHost* fHost;
    int fNumber;
    float fValue = 0;
    bool fNonRealtime = false;
};

struct cRecordingHostGUI : PlugWrap::iHostGUI
{
    void repaint(int iX, int iY, int iWidth, int iHeight) override
    {
        journal().push_back("repaint " + std::to_string(iX) + " " + std::to_string(iY) + " " +
                            std::to_string(iWidth) + " " + std::to_string(iHeight));
    }
    PlugWrap::iWebBrowser* createWebBrowser(int, int, int, int, PlugWrap::iWebBrowserEvents*) override
    {
        return nullptr;
    }
    void showTextEditor(int, int, int, int, const std::u16string&, bool, int) override {}
};
} // namespace qrvtest
