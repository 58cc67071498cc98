// The AAX adapter's GUI view in a host's window on the private X server: the test thread is the host's
// GUI thread, which makes the view's contents and calls its idle as a host's GUI timer would.
#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "tests/plugwrap/editor/EditorHost.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace
{
using qrvtest::valueOf;

class JuceAaxAdapterView : public ::testing::Test
{
protected:
    JuceAaxAdapterView() { fDomains.write("app", "Params.csv", qrvtest::kParams); }
    void SetUp() override
    {
        fHost = std::make_unique<qrvtest::AaxViewHost>();
        ASSERT_NE(fHost->fEffect, nullptr);
        ASSERT_NE(fHost->fView, nullptr);
    }
    void TearDown() override { fHost.reset(); }

    aax::cEffectParameters& parameters() { return fHost->parameters(); }
    aax::cEffectGUI& view() { return *fHost->fView; }
    cXHost& x() { return fHost->fX; }
    unsigned long openView() { return fHost->openView(); }
    bool idleUntil(const std::function<bool()>& iDone) { return fHost->idleUntil(iDone); }
    bool childHasSize(unsigned long iWindow, int iWidth, int iHeight)
    {
        const auto children = x().children(iWindow);
        int left = -1, top = -1, width = 0, height = 0;
        return children.size() == 1 && x().geometry(children.front(), left, top, width, height) &&
               left == 0 && top == 0 && width == iWidth && height == iHeight;
    }

    qrvtest::QuilloRoot fDomains;
    std::unique_ptr<qrvtest::AaxViewHost> fHost;
};

TEST_F(JuceAaxAdapterView, TheEditorIsAChildOfTheHostWindowAtThePlugsSizeUntilDeleted)
{
    int32_t width = 0, height = 0;
    ASSERT_EQ(view().getViewSize(width, height), aax::kResult_Success);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 600);
    const unsigned long window = openView();
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 1);
    EXPECT_TRUE(childHasSize(window, 900, 600));
    // The one child is the window the editor draws in, and the plug's window opens in it at the first
    // paint.
    JuceWrapEditorComponent* editor = qrvtest::editorOf(parameters());
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->getPeer(), nullptr);
    EXPECT_EQ(reinterpret_cast<unsigned long>(editor->getPeer()->getNativeHandle()),
              x().children(window).front());
    EXPECT_TRUE(idleUntil([&] { return qrvtest::windowOf(parameters()).isOpen(); }));
    // Input reaches the editor through the view's idle.
    x().move(3, 7);
    EXPECT_TRUE(idleUntil([&] { return valueOf(parameters(), "MousePosChange") == 5007.0f; }));
    // The content wrapper keeps the editor's size.
    editor->setSize(700, 500);
    EXPECT_TRUE(idleUntil([&] { return childHasSize(window, 700, 500); }));

    EXPECT_EQ(view().deleteViewContents(), aax::kResult_Success);
    x().sync();
    EXPECT_TRUE(x().children(window).empty());
    EXPECT_EQ(qrvtest::editorOf(parameters()), nullptr);
    EXPECT_FALSE(qrvtest::windowOf(parameters()).isOpen());
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
    EXPECT_EQ(view().deleteViewContents(), aax::kResult_Success);
}

TEST_F(JuceAaxAdapterView, ContentsMadeAgainReplaceTheFirstAndGoWithTheView)
{
    const unsigned long first = openView();
    const unsigned long second = openView();
    x().sync();
    EXPECT_TRUE(x().children(first).empty());
    EXPECT_TRUE(childHasSize(second, 900, 600));
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 1);
    // A host that deletes the view without its contents first.
    fHost->fView.reset();
    x().sync();
    EXPECT_TRUE(x().children(second).empty());
    EXPECT_EQ(qrvtest::editorOf(parameters()), nullptr);
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
}

// While the contents exist, the host thread that made them is the message thread: the plug's timer
// runs through the view's idle only; once they are deleted the library's thread runs it again.
TEST_F(JuceAaxAdapterView, TheTimerTicksThroughTheViewsIdleWhileOpenAndOnItsOwnAfter)
{
    openView();
    const float open = valueOf(parameters(), "IdleTimerTick");
    EXPECT_TRUE(idleUntil([&] { return valueOf(parameters(), "IdleTimerTick") >= open + 3; }));
    EXPECT_TRUE(qrvtest::messagesWaitForTheHostsIdle([&] { view().idle(); }));
    view().deleteViewContents();
    const float closed = valueOf(parameters(), "IdleTimerTick");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (valueOf(parameters(), "IdleTimerTick") < closed + 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(valueOf(parameters(), "IdleTimerTick"), closed + 3);
}

// A view and a VST editor open at once share the host thread as the message thread: the view's closing
// leaves the loop there, where the editor's idle runs the plug's timer; the editor's closing hands it back.
TEST_F(JuceAaxAdapterView, AViewAndAVstEditorOpenAtOnceKeepTheLoopUntilBothClose)
{
    qrvtest::EditorHost vst;
    vst24::AEffect& effect = vst.makeEffect();
    vst.openEditor(effect);
    openView();
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 2);
    EXPECT_EQ(view().deleteViewContents(), aax::kResult_Success);
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 1);
    const float held = valueOf(effect, "IdleTimerTick");
    EXPECT_TRUE(
        qrvtest::messagesWaitForTheHostsIdle([&] { qrvtest::dispatch(effect, vst24::eEff_EditIdle); }));
    EXPECT_TRUE(vst.idleUntil([&] { return valueOf(effect, "IdleTimerTick") >= held + 3; }));

    EXPECT_EQ(qrvtest::dispatch(effect, vst24::eEff_EditClose), 1);
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
    const float closed = valueOf(parameters(), "IdleTimerTick");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (valueOf(parameters(), "IdleTimerTick") < closed + 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(valueOf(parameters(), "IdleTimerTick"), closed + 3);
}

// Without a display (unset or empty) the view still has its size, and making its contents fails without a
// window or a hand-over of the loop; with the display back they open.
TEST_F(JuceAaxAdapterView, HeadlessTheContentsFailCleanly)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    const int peers = juce::ComponentPeer::getNumPeers();
    for (const char* value : {static_cast<const char*>(nullptr), ""})
    {
        const qrvtest::cScopedEnv headless("DISPLAY", value);
        int32_t width = 0, height = 0;
        EXPECT_EQ(view().getViewSize(width, height), aax::kResult_Success);
        EXPECT_EQ(width, 900);
        EXPECT_EQ(height, 600);
        EXPECT_EQ(view().createViewContents(0x1234), aax::kResult_Failed);
        EXPECT_EQ(view().idle(), aax::kResult_Success);
        EXPECT_EQ(view().deleteViewContents(), aax::kResult_Success);
        EXPECT_EQ(juce::ComponentPeer::getNumPeers(), peers);
        EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
        EXPECT_EQ(qrvtest::editorOf(parameters()), nullptr);
    }
    EXPECT_EQ(view().createViewContents(0), aax::kResult_InvalidArgument);
    EXPECT_TRUE(childHasSize(openView(), 900, 600));
}

// An instance the host deletes before its views closes their contents first; afterwards its views, opened
// or not, make nothing and go cleanly.
TEST_F(JuceAaxAdapterView, AnInstanceDeletedBeforeItsViewsClosesTheirContents)
{
    std::unique_ptr<aax::cEffectGUI> untouched = fHost->fEffect->makeGUI();
    ASSERT_NE(untouched, nullptr);
    const unsigned long window = openView();
    fHost->fEffect.reset();
    x().sync();
    EXPECT_TRUE(x().children(window).empty());
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
    for (aax::cEffectGUI* gone : {&view(), untouched.get()})
    {
        int32_t width = 0, height = 0;
        EXPECT_EQ(gone->getViewSize(width, height), aax::kResult_NullObject);
        EXPECT_EQ(gone->createViewContents(window), aax::kResult_NullObject);
        EXPECT_EQ(gone->idle(), aax::kResult_Success);
        EXPECT_EQ(gone->deleteViewContents(), aax::kResult_Success);
    }
    EXPECT_TRUE(x().children(window).empty());
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
    untouched.reset();
    fHost->fView.reset();
}

// The instance has one editor: a second view's contents fail while the first's are open, and open once
// they are deleted.
TEST_F(JuceAaxAdapterView, ASecondViewOpensOnlyOnceTheFirstsContentsAreDeleted)
{
    std::unique_ptr<aax::cEffectGUI> second = fHost->fEffect->makeGUI();
    ASSERT_NE(second, nullptr);
    const unsigned long first = openView();
    const unsigned long other = x().createWindow(900, 600);
    EXPECT_EQ(second->createViewContents(other), aax::kResult_Failed);
    x().sync();
    EXPECT_TRUE(x().children(other).empty());
    EXPECT_TRUE(childHasSize(first, 900, 600));
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 1);
    EXPECT_EQ(second->deleteViewContents(), aax::kResult_Success);
    EXPECT_TRUE(childHasSize(first, 900, 600));
    EXPECT_NE(qrvtest::editorOf(parameters()), nullptr);

    EXPECT_EQ(view().deleteViewContents(), aax::kResult_Success);
    EXPECT_EQ(second->createViewContents(other), aax::kResult_Success);
    EXPECT_TRUE(fHost->idleUntil([&] { return x().hasViewableChild(other); }));
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 1);
    second.reset();
    x().sync();
    EXPECT_TRUE(x().children(other).empty());
    EXPECT_EQ(cMessageThread::get().getEditorCount(), 0);
}

// A view the host never connected to an instance makes nothing.
TEST_F(JuceAaxAdapterView, AViewWithoutItsInstanceFails)
{
    std::unique_ptr<aax::cEffectGUI> unconnected(createAaxEffectGUI());
    ASSERT_NE(unconnected, nullptr);
    int32_t width = 0, height = 0;
    EXPECT_EQ(unconnected->getViewSize(width, height), aax::kResult_NullObject);
    const unsigned long window = x().createWindow(900, 600);
    EXPECT_EQ(unconnected->createViewContents(window), aax::kResult_NullObject);
    EXPECT_TRUE(x().children(window).empty());
    EXPECT_EQ(unconnected->deleteViewContents(), aax::kResult_Success);
}
} // namespace
