#include "engine/Gui/GuiPresenter.h"
#include "platform/PlugWrap/JUCE/HostedEffectEditor.h"
#include "platform/PlugWrap/JUCE/JuceDisplayPresenters.h"
#include "platform/PlugWrap/JUCE/JuceMessageLoop.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceX11.h"
#include "platform/PlugWrap/StateChunk.h"
#include "platform/common/Alert.h"
#include "platform/vst24/cPluginLibrary.h"
#include "tests/common/LogCapture.h"
#include "tests/plugwrap/RebootProxyFakes.h"
#include "tools/png_common/PngWriter.h"
#include "tests/plugwrap/editor/EditorHost.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
const auto* const sXvfb = ::testing::AddGlobalTestEnvironment(new qrvtest::XvfbEnvironment());

using qrvtest::kParams;

using qrvtest::dispatch;
using qrvtest::valueOf;

class EditorInHost : public ::testing::Test
{
protected:
    EditorInHost() { fDomains.write("app", "Params.csv", kParams); }
    ~EditorInHost() override
    {
        fHost.closeAll();
        ResetAlertStateForTests();
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::EditorHost fHost;
};

// A face of two fills whose colour follows "Vol", so a repaint shows a change.
const char* const kGUIBoot = R"(
GUIPrimitives = {}
GUIPrimitivesN = 0
local function fill(x, y, w, h, colour)
    for _, v in ipairs({1002, x, y, w, h, colour, 1, 0, 0}) do
        GUIPrimitivesN = GUIPrimitivesN + 1
        GUIPrimitives[GUIPrimitivesN] = v
    end
end
function draw()
    GUIPrimitivesN = 0
    fill(0, 0, 900, 600, 0x203040 + math.floor(cpp:get("Vol") * 100))
    fill(100, 120, 300, 50, 0xE0A010)
end
)";

// The editor's window on the screen shows the back buffer's colours exactly.
void expectScreenShowsBackBuffer(qrvtest::EditorHost& ioHost, vst24::AEffect& ioEffect, unsigned long iWindow)
{
    const auto children = ioHost.fX.children(iWindow);
    ASSERT_EQ(children.size(), 1u);
    int width = 0, height = 0;
    const std::vector<uint32_t> screen = ioHost.fX.capture(children.front(), width, height);
    const sdCanvas& buffer = qrvtest::windowOf(ioEffect).getBackBuffer();
    ASSERT_EQ(width, 900);
    ASSERT_EQ(height, 600);
    ASSERT_GE(buffer.getWidth(), width);
    ASSERT_GE(buffer.getHeight(), height);
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((screen[static_cast<size_t>(y * width + x)] & 0xFFFFFF) !=
                (buffer.getPixels()[static_cast<size_t>(y * buffer.getWidth() + x)] & 0xFFFFFF))
                ++differing;
    EXPECT_EQ(differing, 0);
}

TEST_F(EditorInHost, TheScreenShowsTheBackBufferAfterTheFirstPaintAndARepaint)
{
    fDomains.write("app", "GUIBoot.lua", kGUIBoot);
    vst24::AEffect& effect = fHost.makeEffect();
    const unsigned long window = fHost.openEditor(effect);
    cXHost& x = fHost.fX;
    const auto pixelAt = [&](int iX, int iY)
    {
        int width = 0, height = 0;
        const auto pixels = x.capture(x.children(window).front(), width, height);
        return pixels[static_cast<size_t>(iY * width + iX)] & 0xFFFFFF;
    };
    ASSERT_TRUE(fHost.idleUntil([&] { return pixelAt(150, 140) == 0xE0A010; }));
    EXPECT_EQ(pixelAt(5, 5), 0x203040u + 50);
    expectScreenShowsBackBuffer(fHost, effect, window);
    const auto& store = qrvtest::instanceOf(effect).getStore();
    store->setFloat(store->lookupId("Vol"), 0.25f);
    qrvtest::windowOf(effect).addDirtyRect(0, 0, 900, 600);
    qrvtest::windowOf(effect).flushRepaint();
    ASSERT_TRUE(fHost.idleUntil([&] { return pixelAt(5, 5) == 0x203040u + 25; }));
    expectScreenShowsBackBuffer(fHost, effect, window);
}

TEST_F(EditorInHost, TheEditorIsAChildOfTheHostWindowAtThePlugsSize)
{
    vst24::AEffect& effect = fHost.makeEffect();
    const unsigned long window = fHost.openEditor(effect);
    fHost.idleFor(100);
    const auto children = fHost.fX.children(window);
    ASSERT_EQ(children.size(), 1u);
    int x = -1, y = -1, width = 0, height = 0;
    ASSERT_TRUE(fHost.fX.geometry(children.front(), x, y, width, height));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 600);
    // The plug's window opens at the first paint, which a loaded machine can hold past the 100 ms.
    EXPECT_TRUE(fHost.idleUntil([&] { return qrvtest::windowOf(effect).isOpen(); }));
}

// Input as a user makes it, through the X server, reaches the window's parameters.
TEST_F(EditorInHost, PointerButtonsWheelAndShiftReachTheWindow)
{
    vst24::AEffect& effect = fHost.makeEffect();
    fHost.openEditor(effect);
    cXHost& x = fHost.fX;
    x.move(3, 7);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MousePosChange") == 5007.0f; }));
    x.button(1, true);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MouseDown") == 1.0f; }));
    x.button(1, false);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MouseDown") == 0.0f; }));
    x.button(3, true);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "RMouseDown") == 1.0f; }));
    x.button(3, false);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "RMouseDown") == 0.0f; }));
    const float wheel = valueOf(effect, "MouseWheelY");
    x.wheel(3, 7, -1);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MouseWheelY") != wheel; }));
    EXPECT_FLOAT_EQ(valueOf(effect, "MouseWheelY") - wheel, 0.5555556f);
    x.key("Shift_L", true);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "ShiftKeyDown") == 1.0f; }));
    x.key("Shift_L", false);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "ShiftKeyDown") == 0.0f; }));
}

// The face's own call, made as the message thread.
void showTextEditor(vst24::AEffect& ioEffect, const std::u16string& iText, int iMaxLength)
{
    cMessageThread::get().run(
        [&] { qrvtest::editorOf(ioEffect)->showTextEditor(10, 10, 300, 30, iText, false, iMaxLength); });
}

TEST_F(EditorInHost, TypedTextAndReturnReachTheTextEditorState)
{
    vst24::AEffect& effect = fHost.makeEffect();
    fHost.openEditor(effect);
    fHost.fX.move(20, 20);
    ASSERT_TRUE(fHost.idleUntil([&] { return qrvtest::editorOf(effect)->getPopup() != nullptr; }));
    // Keys typed before the field's window has the server's focus are lost.
    const auto fieldHasTheFocus = [&]
    {
        juce::ComponentPeer* peer = qrvtest::editorOf(effect)->getPopup()->getField().getPeer();
        return peer != nullptr && peer->isFocused();
    };
    showTextEditor(effect, u"abcdef", 3);
    EXPECT_EQ(qrvtest::textOf(effect, "TextEditorText"), "abc");
    EXPECT_EQ(valueOf(effect, "TextEditorIsEditing"), 1.0f);
    EXPECT_TRUE(fHost.idleUntil(fieldHasTheFocus));
    fHost.fX.type("xyzw");
    fHost.fX.key("Return", true);
    fHost.fX.key("Return", false);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "TextEditorIsEditing") == 0.0f; }));
    // At most three characters are taken.
    EXPECT_EQ(qrvtest::textOf(effect, "TextEditorText"), "xyz");

    // Escape gives the window the text the field was opened with, whole.
    showTextEditor(effect, u"abcdef", 3);
    EXPECT_TRUE(fHost.idleUntil(fieldHasTheFocus));
    fHost.fX.type("q");
    fHost.fX.key("Escape", true);
    fHost.fX.key("Escape", false);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "TextEditorIsEditing") == 0.0f; }));
    EXPECT_EQ(qrvtest::textOf(effect, "TextEditorText"), "abcdef");

    // A click on the editor accepts what was typed before the click reaches the window.
    showTextEditor(effect, u"", 0);
    EXPECT_TRUE(fHost.idleUntil(fieldHasTheFocus));
    fHost.fX.type("ok");
    EXPECT_TRUE(fHost.idleUntil([&] { return qrvtest::textOf(effect, "TextEditorText") == "ok"; }));
    EXPECT_EQ(valueOf(effect, "TextEditorIsEditing"), 1.0f);
    fHost.fX.click(500, 300, 1);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MousePosChange") == 502300.0f; }));
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "TextEditorIsEditing") == 0.0f; }));
    EXPECT_EQ(qrvtest::textOf(effect, "TextEditorText"), "ok");
    EXPECT_FALSE(qrvtest::editorOf(effect)->getPopup()->getField().isVisible());
}

// A face whose reaction to a state opens a text field: the state restored from a host thread that is not
// the message thread opens the field on the message thread (the host's GUI thread, at its next idle).
TEST_F(EditorInHost, AStateRestoredOffTheMessageThreadOpensTheFacesFieldOnTheMessageThread)
{
    fDomains.write("app", "Params.csv", std::string(kParams) + "Chosen,float,0,,1,\n");
    fDomains.write(
        "app", "GUIBoot.lua",
        std::string(kGUIBoot) +
            "onChange('Chosen', function() proc('createTextEditor', 10, 10, 300, 30, 'named') end)\n");
    vst24::AEffect& effect = fHost.makeEffect();
    fHost.openEditor(effect);
    ASSERT_TRUE(fHost.idleUntil([&] { return qrvtest::editorOf(effect)->getPopup() != nullptr; }));
    struct cShownOn : juce::ComponentListener
    {
        void componentVisibilityChanged(juce::Component& iField) override
        {
            if (iField.isVisible())
                fThreads.push_back(std::this_thread::get_id());
        }
        std::vector<std::thread::id> fThreads;
    } shownOn;
    juce::TextEditor& field = qrvtest::editorOf(effect)->getPopup()->getField();
    cMessageThread::get().run([&] { field.addComponentListener(&shownOn); });

    void* data = nullptr;
    const intptr_t size = dispatch(effect, vst24::eEff_GetChunk, 0, 0, &data);
    PlugWrap::tStateMap state;
    ASSERT_TRUE(PlugWrap::readStateChunk(data, static_cast<size_t>(size), state));
    state["Chosen"] = "1";
    std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(state);
    std::thread(
        [&] { dispatch(effect, vst24::eEff_SetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()); })
        .join();
    // Nothing has run as the message thread since: the field waits for the host's idle.
    EXPECT_TRUE(shownOn.fThreads.empty());
    EXPECT_TRUE(fHost.idleUntil([&] { return !shownOn.fThreads.empty(); }));
    EXPECT_EQ(shownOn.fThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(qrvtest::textOf(effect, "TextEditorText"), "named");
    EXPECT_EQ(valueOf(effect, "TextEditorIsEditing"), 1.0f);
    cMessageThread::get().run([&] { field.removeComponentListener(&shownOn); });
}

// The folder chooser and a file drag wait on the calling thread for their answer: asked by a face from a host
// thread that is not the message thread, each is refused with one line, as a cancel.
TEST_F(EditorInHost, AFolderChooserOrAFileDragAskedOffTheMessageThreadIsRefusedWithOneLine)
{
    vst24::AEffect& effect = fHost.makeEffect();
    fHost.openEditor(effect);
    qrvtest::LogCapture log;
    std::string folder = "unset";
    bool dragged = true;
    std::thread(
        [&]
        {
            folder = GetGUIPresenter().chooseFolder("Where", "/tmp");
            dragged = GetGUIPresenter().startExternalFileDrag({u"/tmp/a.wav"}, false);
        })
        .join();
    EXPECT_EQ(folder, "");
    EXPECT_FALSE(dragged);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "chooseFolder: called off the message thread (a host's state call), answered "
                  "as a cancel",
                  "performExternalDragDropOfFiles: called off the message thread (a host's "
                  "state call), no drag started"}));
}

TEST_F(EditorInHost, ClosesAndOpensAgain)
{
    vst24::AEffect& effect = fHost.makeEffect();
    const unsigned long window = fHost.openEditor(effect);
    fHost.idleFor(50);
    EXPECT_EQ(dispatch(effect, vst24::eEff_EditClose), 1);
    fHost.fX.sync();
    EXPECT_TRUE(fHost.fX.children(window).empty());
    EXPECT_FALSE(qrvtest::windowOf(effect).isOpen());
    EXPECT_EQ(dispatch(effect, vst24::eEff_EditOpen, 0, 0, reinterpret_cast<void*>(window)), 1);
    EXPECT_TRUE(fHost.idleUntil([&] { return fHost.fX.hasViewableChild(window); }));
    EXPECT_EQ(fHost.fX.children(window).size(), 1u);
    // A second open replaces the editor: still one child.
    EXPECT_EQ(dispatch(effect, vst24::eEff_EditOpen, 0, 0, reinterpret_cast<void*>(window)), 1);
    EXPECT_TRUE(fHost.idleUntil([&] { return fHost.fX.hasViewableChild(window); }));
    EXPECT_EQ(fHost.fX.children(window).size(), 1u);
    fHost.fX.move(3, 7);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MousePosChange") == 5007.0f; }));
}

// A reboot replaces the window (mode 2) or the whole instance (mode 3) under the open editor, which
// goes on drawing and passing input to the new one.
TEST_F(EditorInHost, RebootsWhileOpenKeepTheEditorWorking)
{
    vst24::AEffect& effect = fHost.makeEffect();
    const unsigned long window = fHost.openEditor(effect);
    int position = 3;
    for (int mode : {2, 3})
    {
        cQuilloInstance* before = &qrvtest::instanceOf(effect);
        qrvtest::proxyOf(effect).requestReboot(mode);
        // A new instance shows; a new window over the same instance does not, so that one gets some idle.
        if (mode == 3)
            EXPECT_TRUE(fHost.idleUntil([&] { return &qrvtest::instanceOf(effect) != before; }));
        else
            fHost.idleFor(150);
        EXPECT_EQ(&qrvtest::instanceOf(effect) == before, mode == 2) << mode;
        EXPECT_TRUE(qrvtest::windowOf(effect).isOpen()) << mode;
        EXPECT_EQ(fHost.fX.children(window).size(), 1u);
        ++position;
        fHost.fX.move(position, 7);
        const float expected = static_cast<float>((position + 1) * 1000 + 1000 + 7);
        EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MousePosChange") == expected; })) << mode;
    }
}

// Two editors at once, in host windows over the same screen place (JUCE keeps one parent position for
// all windows embedded in the process, so each is tested where it lies): the one on top gets the input,
// and once it closes the other one does.
TEST_F(EditorInHost, TwoEditorsEachGetTheirOwnInput)
{
    vst24::AEffect& first = fHost.makeEffect();
    vst24::AEffect& second = fHost.makeEffect();
    const unsigned long firstWindow = fHost.openEditor(first);
    const unsigned long secondWindow = fHost.openEditor(second);
    EXPECT_EQ(fHost.fX.children(firstWindow).size(), 1u);
    EXPECT_EQ(fHost.fX.children(secondWindow).size(), 1u);
    fHost.fX.move(3, 7);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(second, "MousePosChange") == 5007.0f; }));
    dispatch(second, vst24::eEff_EditClose);
    fHost.fX.destroyWindow(secondWindow);
    fHost.fX.move(4, 7);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(first, "MousePosChange") == 6007.0f; }));
    EXPECT_EQ(valueOf(second, "MousePosChange"), 5007.0f);
}

// While an editor is open the host's idle runs the timer; after it closes the library's thread does.
TEST_F(EditorInHost, TheTimerTicksThroughTheHostsIdleWhileOpenAndOnItsOwnAfter)
{
    vst24::AEffect& effect = fHost.makeEffect();
    fHost.openEditor(effect);
    fHost.idleFor(100);
    const float open = valueOf(effect, "IdleTimerTick");
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "IdleTimerTick") >= open + 3; }));
    // Without the host's idle nothing runs: the host's thread is the message thread.
    EXPECT_TRUE(qrvtest::messagesWaitForTheHostsIdle([&] { dispatch(effect, vst24::eEff_EditIdle); }));
    dispatch(effect, vst24::eEff_EditClose);
    const float closed = valueOf(effect, "IdleTimerTick");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (valueOf(effect, "IdleTimerTick") < closed + 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(valueOf(effect, "IdleTimerTick"), closed + 3);
}

TEST_F(EditorInHost, AHostWindowDestroyedBeforeTheCloseDoesNoHarm)
{
    vst24::AEffect& effect = fHost.makeEffect();
    const unsigned long window = fHost.openEditor(effect);
    fHost.idleFor(50);
    fHost.fX.destroyWindow(window);
    fHost.idleFor(100);
    EXPECT_EQ(dispatch(effect, vst24::eEff_EditClose), 1);
    fHost.openEditor(effect);
    fHost.fX.move(3, 7);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MousePosChange") == 5007.0f; }));
}

// The default face: a wheel step over the master volume's square is one edit gesture of 0.05 on
// "MasterVolume"; elsewhere the wheel leaves it alone.
TEST_F(EditorInHost, TheDefaultFaceTurnsTheMasterVolumeWithTheWheel)
{
    const std::string source = std::getenv("QRV_SOURCE_DIR");
    fDomains.write("app", "Params.csv", qrvtest::TempRoot::readFile(source + "/content/Params.csv"));
    fDomains.write("app", "GUIBoot.lua", qrvtest::TempRoot::readFile(source + "/content/GUIBoot.lua"));
    vst24::AEffect& effect = fHost.makeEffect();
    fHost.openEditor(effect);
    qrvtest::sBeginEdits = 0;
    qrvtest::sEndEdits = 0;
    const float wheel = valueOf(effect, "MouseWheelY");
    fHost.fX.wheel(70, 150, -2);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MasterVolume") < 0.91f; }));
    EXPECT_FLOAT_EQ(valueOf(effect, "MasterVolume"), 0.9f);
    EXPECT_EQ(qrvtest::sBeginEdits.load(), 2);
    EXPECT_EQ(qrvtest::sEndEdits.load(), 2);
    // The wheel parameters keep their sum.
    EXPECT_FLOAT_EQ(valueOf(effect, "MouseWheelY") - wheel, 2 * 0.5555556f);
    fHost.fX.wheel(70, 150, 1);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MasterVolume") > 0.91f; }));
    EXPECT_FLOAT_EQ(valueOf(effect, "MasterVolume"), 0.95f);
    // Elsewhere: once the window has the three steps, the volume is still where it was.
    const float before = valueOf(effect, "MouseWheelY");
    fHost.fX.wheel(300, 150, -3);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MouseWheelY") - before > 2.5f * 0.5555556f; }));
    EXPECT_FLOAT_EQ(valueOf(effect, "MasterVolume"), 0.95f);
    // At the top it stays at 1.
    fHost.fX.wheel(70, 150, 4);
    EXPECT_TRUE(fHost.idleUntil([&] { return valueOf(effect, "MasterVolume") == 1.0f; }));
}

// An alert on a display never holds the host's call: it answers at once and counts as open until
// dismissed; a Cancel still drops the alerts after it.
TEST_F(EditorInHost, AlertsShowWithoutWaiting)
{
    vst24::AEffect& effect = fHost.makeEffect();
    fHost.openEditor(effect);
    fHost.idleFor(50);
    const auto box = []() -> juce::Component*
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        return manager->getNumModalComponents() > 0 ? manager->getModalComponent(0) : nullptr;
    };
    EXPECT_TRUE(ShowAlert("first"));
    EXPECT_TRUE(IsAlertOpen());
    ASSERT_TRUE(fHost.idleUntil([&] { return box() != nullptr; }));
    box()->exitModalState(1);
    EXPECT_TRUE(fHost.idleUntil([] { return !IsAlertOpen(); }));
    EXPECT_TRUE(ShowAlert("second"));
    ASSERT_TRUE(fHost.idleUntil([&] { return box() != nullptr; }));
    box()->exitModalState(0);
    EXPECT_TRUE(fHost.idleUntil([] { return !IsAlertOpen(); }));
    EXPECT_FALSE(ShowAlert("dropped"));
}

// A boot script that fails before any editor opened is only logged then (no display shows alerts yet);
// the first editor that opens shows it once, and the plug-in runs on.
TEST_F(EditorInHost, ABootErrorShowsWhenTheFirstEditorOpens)
{
    const auto box = []() -> juce::AlertWindow*
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        return manager->getNumModalComponents() > 0
                   ? dynamic_cast<juce::AlertWindow*>(manager->getModalComponent(0))
                   : nullptr;
    };
    for (const auto& [file, report] :
         {std::pair<std::string, std::string>{"GUIBoot.lua",
                                              "cLuaGGUIWindow GUIBoot.lua init caught exception: "},
          std::pair<std::string, std::string>{"AudioBoot.lua",
                                              "AudioBoot.txt exception: exception: AudioBoot.lua: "}})
    {
        SCOPED_TRACE(file);
        removeDisplayPresenters(); // as in a host that opened no editor yet
        fDomains.write("app", "GUIBoot.lua", kGUIBoot);
        fDomains.write("app", file, "local broken = = 1\n");
        vst24::AEffect& effect = fHost.makeEffect();
        EXPECT_FALSE(IsAlertOpen());
        std::string shown;
        {
            qrvtest::LogCapture log; // an alert's text is logged as it shows
            fHost.openEditor(effect);
            ASSERT_TRUE(fHost.idleUntil([&] { return box() != nullptr; }));
            for (const std::string& line : log.lines())
                shown += line;
        }
        EXPECT_NE(shown.find(report), std::string::npos) << shown;
        EXPECT_NE(shown.find("[string \"line\"]:1:"), std::string::npos) << shown;
        box()->exitModalState(1);
        EXPECT_TRUE(fHost.idleUntil([] { return !IsAlertOpen(); }));
        // The instance's editor opened again shows nothing more.
        dispatch(effect, vst24::eEff_EditClose);
        fHost.openEditor(effect);
        fHost.idleFor(100);
        EXPECT_EQ(box(), nullptr);
        fHost.closeAll();
        fDomains.write("app", "AudioBoot.lua", "");
    }
}

// The text-edit window on a display: the user's typing at the end of the text decides, "xx" accepting
// and "zz" discarding the edit.
TEST_F(EditorInHost, TheTextEditWindowEndsWithTheUsersTyping)
{
    vst24::AEffect& effect = fHost.makeEffect();
    fHost.openEditor(effect);
    for (const auto& [typed, expected] : {std::pair<std::string, std::string>{"dxx", "one\ntwod"},
                                          std::pair<std::string, std::string>{"dzz", "one\ntwo"}})
    {
        // The user types from a thread of their own while the dialog pumps this one.
        std::atomic<bool> ended{false};
        std::thread user(
            [typed = typed, &ended]
            {
                // Keys go to the window with the server's focus and are lost anywhere else. A loaded
                // machine can take seconds to show the window, and the window asks for the focus only
                // when its thread gets to it: a click in the field asks again, until the focus is there.
                cXHost x;
                unsigned long window = 0;
                const auto focus = [&]
                {
                    for (int waited = 0; waited < 60000 && (window == 0 || x.inputFocus() != window);
                         waited += 50)
                    {
                        if (window == 0)
                            window = x.findTopLevel(1400, 500);
                        if (window != 0 && waited % 1000 == 0)
                            x.click(700, 350, 1);
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                };
                focus();
                x.key("Control_L", true);
                x.key("End", true);
                x.key("End", false);
                x.key("Control_L", false);
                x.type(typed);
                // A key lost while the focus moved (a loaded server) would leave the dialog open for good:
                // the user then selects everything and types the whole text again.
                for (int retry = 0; retry < 3; ++retry)
                {
                    for (int waited = 0; waited < 20000 && !ended.load(); waited += 50)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    if (ended.load())
                        return;
                    focus();
                    x.key("Control_L", true);
                    x.key("a", true);
                    x.key("a", false);
                    x.key("Control_L", false);
                    x.type("one");
                    x.key("Return", true);
                    x.key("Return", false);
                    x.type("two" + typed);
                }
            });
        EXPECT_EQ(TextEditDialog("one\ntwo", ""), expected);
        ended.store(true);
        user.join();
        EXPECT_FALSE(IsAlertOpen());
    }
}

// A host that opened one editor, made a second effect it never opened and exits without unloading
// (a scanner does so) ends normally: with the editor still open, or closed again so the library's
// thread runs the GUI's idle while the statics go.
class EditorExit : public ::testing::TestWithParam<bool>
{
};

TEST_P(EditorExit, ExitingWithAnotherEffectUnopenedEndsWithStatusZero)
{
    const bool closeFirst = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qrvtest::QuilloRoot domains;
            domains.write("app", "Params.csv", kParams);
            auto* host = new qrvtest::EditorHost();
            vst24::AEffect& first = host->makeEffect();
            host->openEditor(first);
            host->idleFor(100);
            if (closeFirst)
                dispatch(first, vst24::eEff_EditClose);
            host->makeEffect();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(EditorOpenOrClosed, EditorExit, ::testing::Bool());
} // namespace

namespace
{
// The default face's first frame with the kit beside the library, which the build makes when the drum
// samples are installed. Without one the face names the folder it looked in, a folder of this build
// tree, so no picture is pinned: empty.
std::string defaultFaceCrc()
{
    const bool kit = std::filesystem::exists(std::filesystem::path(QRV_VST_PLUGIN).parent_path() /
                                             "installData/installData_sound/kit.kvsampler");
    return kit ? "AC07B971" : "";
}
#define QRV_SKIP_WITHOUT_PINNED_FACE()                                                                       \
    if (defaultFaceCrc().empty())                                                                            \
    GTEST_SKIP() << "the build made no kit: the kit-less face names a folder of this build tree"

// The plug-in library with the default content beside it, in edithost as a host loads it: its first
// frame is the same in every run, and is kept as a PNG in the build tree.
TEST(EditHost, TheDefaultFacesFirstFrameIsPinned)
{
    QRV_SKIP_WITHOUT_PINNED_FACE();
    qrvtest::TempRoot root;
    const std::string png = std::string(QRV_BUILD_DIR) + "/editor-first-frame.png";
    std::vector<std::vector<std::string>> runs;
    for (int run = 0; run < 2; ++run)
    {
        const qrvtest::cProgramRun result =
            qrvtest::runProgram(root, {QRV_EDITHOST, QRV_VST_PLUGIN, "-e",
                                       "frame; png " + png + "; wheel 70 150 -2; frame; param MasterVolume"});
        ASSERT_EQ(result.fExit, 0) << result.fErr;
        // The library's own log shares the output: only edithost's lines count.
        std::vector<std::string> own;
        std::istringstream stream(result.fOut);
        for (std::string line; std::getline(stream, line);)
            if (line.rfind("frame ", 0) == 0 || line.rfind("png ", 0) == 0 ||
                line.rfind("MasterVolume", 0) == 0)
                own.push_back(line);
        runs.push_back(own);
    }
    EXPECT_EQ(runs[0], runs[1]);
    const std::vector<std::string>& lines = runs[0];
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "frame 900 x 600, 222 colours, crc32 " + defaultFaceCrc());
    EXPECT_EQ(lines[1], "png " + png + " 900 x 600 crc32 " + defaultFaceCrc());
    // The wheel turned the master volume, and the face redrew its ring.
    EXPECT_NE(lines[2], lines[0]);
    EXPECT_EQ(lines[2].rfind("frame 900 x 600, ", 0), 0u);
    EXPECT_EQ(lines[3], "MasterVolume = 0.9");
}

// The groove section through the host's window: a groove of the list chosen and played drives the
// player's host parameter, and Stop stops it. Without a kit there is no player to drive.
TEST(EditHost, AGrooveChosenAndPlayedInTheEditorDrivesThePlayer)
{
    if (!std::filesystem::exists(std::filesystem::path(QRV_VST_PLUGIN).parent_path() /
                                 "installData/installData_sound/kit.kvsampler"))
        GTEST_SKIP() << "the build made no kit (no drum samples installed)";
    qrvtest::TempRoot root;
    const qrvtest::cProgramRun result = qrvtest::runProgram(
        root, {QRV_EDITHOST, QRV_VST_PLUGIN, "-e",
               "param Groove_On; click 700 415; click 700 552; param Groove_On; click 780 552; "
               "param Groove_On"});
    ASSERT_EQ(result.fExit, 0) << result.fErr;
    std::vector<std::string> plays;
    std::istringstream stream(result.fOut);
    for (std::string line; std::getline(stream, line);)
        if (line.rfind("Groove_On", 0) == 0)
            plays.push_back(line);
    EXPECT_EQ(plays, (std::vector<std::string>{"Groove_On = 0", "Groove_On = 1", "Groove_On = 0"}));
}

// A wheel turn beyond any user's is refused before the library loads, not sent step by step for hours.
TEST(EditHost, AnAbsurdWheelTurnIsRefused)
{
    qrvtest::TempRoot root;
    const qrvtest::cProgramRun result =
        qrvtest::runProgram(root, {QRV_EDITHOST, QRV_VST_PLUGIN, "-e", "wheel 70 150 99999999"});
    EXPECT_EQ(result.fExit, 2);
    EXPECT_EQ(
        result.fErr.rfind("edithost: -e: wheel STEPS 99999999: not a whole number from -1000 to 1000\n", 0),
        0u)
        << result.fErr;
}

// A picture it cannot write says where and why, in one line.
TEST(EditHost, APictureItCannotWriteSaysWhy)
{
    qrvtest::TempRoot root;
    const std::string folder = root.sub("folder");
    std::filesystem::create_directories(folder);
    const qrvtest::cProgramRun result =
        qrvtest::runProgram(root, {QRV_EDITHOST, QRV_VST_PLUGIN, "-e", "png " + folder});
    EXPECT_EQ(result.fExit, 1);
    EXPECT_NE(("\n" + result.fErr).find("\nedithost: cannot write " + folder + ": a folder, not a file\n"),
              std::string::npos)
        << result.fErr;
}

// A quoted word keeps its blanks and ';': a picture goes to a path that holds them.
TEST(EditHost, AQuotedPathKeepsItsBlanks)
{
    qrvtest::TempRoot root;
    const std::string png = root.sub("my pictures/e;1.png");
    std::filesystem::create_directories(root.sub("my pictures"));
    const qrvtest::cProgramRun result = qrvtest::runProgram(
        root, {QRV_EDITHOST, QRV_VST_PLUGIN, "-e", "png '" + png + "'; param \"MasterVolume\""});
    EXPECT_EQ(result.fExit, 0) << result.fErr;
    EXPECT_NE(("\n" + result.fOut).find("\npng " + png + " 900 x 600 crc32 "), std::string::npos)
        << result.fOut;
    EXPECT_NE(result.fOut.find("\nMasterVolume = "), std::string::npos) << result.fOut;
    EXPECT_TRUE(std::filesystem::exists(png));
}

// The wrapper library shows the engine library's editor inside its own window: the same first frame.
TEST(EditHost, TheWrapperLibraryShowsTheSameFirstFrame)
{
    QRV_SKIP_WITHOUT_PINNED_FACE();
    qrvtest::TempRoot root;
    const qrvtest::cProgramRun result =
        qrvtest::runProgram(root, {QRV_EDITHOST, QRV_VST_WRAPPER, "-e", "frame"});
    ASSERT_EQ(result.fExit, 0) << result.fErr;
    // The wrapper's log lines go to standard error, so the answer is all of standard output.
    EXPECT_EQ(result.fOut, "frame 900 x 600, 222 colours, crc32 " + defaultFaceCrc() + "\n");
}
} // namespace

namespace
{
// Wrapper mode's editor: the engine library hosted as the sibling effect, its editor opened inside ours
// (a child of our window, which is a child of the host's), idled through ours, closed with ours.
TEST(HostedEditor, TheSiblingsEditorOpensInsideOursAndShowsItsFirstFrame)
{
    QRV_SKIP_WITHOUT_PINNED_FACE();
    qrvtest::TempRoot root;
    juce::ScopedJuceInitialiser_GUI juce;
    struct cHost : vst24::iHostCallbacks
    {
        intptr_t hostCallback(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float) override
        {
            return iOpcode == vst24::eHost_Version ? vst24::kVstVersion : 0;
        }
    } host;
    vst24::cPluginLibrary library(QRV_VST_PLUGIN, true);
    vst24::cHostedEffect sibling;
    ASSERT_TRUE(sibling.attach(library.makeEffect(host), &host));
    sibling.open();
    JuceWrapFilter processor([](PlugWrap::iHost* iHost) { return new qrvtest::cFakeInstance(iHost); });
    auto editor = HostedEffectEditor::make(processor, sibling);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 900);
    EXPECT_EQ(editor->getHeight(), 600);
    cXHost x;
    const unsigned long window = x.createWindow(900, 600);
    editor->addToDesktop(0, reinterpret_cast<void*>(window));
    reparentToHostWindow(*editor, window);
    editor->setVisible(true);
    ASSERT_TRUE(editor->openSibling());
    // Ours pumped as the adapter's editor idle does, the sibling's idle passed on.
    const auto siblingFrame = [&]() -> uint32_t
    {
        dispatchPendingMessages(100);
        editor->idleSibling();
        const auto ours = x.children(window);
        const auto inside = ours.empty() ? std::vector<unsigned long>() : x.children(ours.front());
        if (inside.empty())
            return 0;
        int width = 0, height = 0;
        const std::vector<uint32_t> pixels = x.capture(inside.front(), width, height);
        return pixels.empty() ? 0 : rgbCrc(pixels.data(), width, height);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const uint32_t expected = static_cast<uint32_t>(std::stoul(defaultFaceCrc(), nullptr, 16));
    uint32_t crc = 0;
    while ((crc = siblingFrame()) != expected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(crc, expected) << "the default face's first frame, as the engine library shows it";
    editor.reset();
    x.sync();
    EXPECT_TRUE(x.children(window).empty());
    sibling.close();
}
} // namespace
