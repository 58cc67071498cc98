/*
 * Tests the alert module through replaceable presenters. It covers ShowAlert's caption and
 * logging, the rule that only one alert is open at a time, and silence after a cancel. It also
 * checks the headless stderr fallback, alerts raised off the JUCE message thread, TextEditDialog's
 * pump loop, the key-code mapping and the locale-independent number parsers. Each test calls
 * ResetAlertStateForTests first and clears any presenter it installed, because alert state
 * outlives a single test. The stub presenters record what they were asked and answer from scripts,
 * so every rule is observed from outside the module.
 */
#include "platform/common/Alert.h"

#include "tests/common/CommaLocale.h"
#include "tests/common/LogCapture.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Records every box and answers from a script (OK when the script is empty).
class cRecordingAlerts : public iAlertPresenter
{
public:
    // Records the box and whether the alert already counts as open while its box is up. It then
    // runs fDuringBox, so a test can raise a nested alert or throw from inside a box. Answers are
    // taken front-first from fAnswers.
    bool showAlertBox(const std::string& iCaption, const std::string& iText) override
    {
        fShown.push_back(iCaption + ": " + iText);
        fOpenWhileShown.push_back(IsAlertOpen());
        if (fDuringBox)
            fDuringBox();
        if (fAnswers.empty())
            return true;
        const bool ok = fAnswers.front();
        fAnswers.pop_front();
        return ok;
    }
    void showErrorBox(const std::string& iCaption, const std::string& iText) override
    {
        fErrors.push_back(iCaption + ": " + iText);
    }

    Lines fShown;
    Lines fErrors;
    std::vector<bool> fOpenWhileShown;
    std::deque<bool> fAnswers;
    // Hook run inside each box; null means nothing extra happens.
    std::function<void()> fDuringBox;
};

// Every test starts with no alert open, none suppressed and the recording presenter installed.
class AlertRules : public testing::Test
{
protected:
    void SetUp() override
    {
        // Reset comes first so the caption and presenter set next are not wiped by it.
        ResetAlertStateForTests();
        SetAlertCaption("Quillo");
        SetAlertPresenter(&fAlerts);
    }
    void TearDown() override
    {
        // Uninstalls the presenter before fAlerts is destroyed, so no later test reaches a dead
        // object.
        SetAlertPresenter(nullptr);
        ResetAlertStateForTests();
    }

    cRecordingAlerts fAlerts;
};

TEST_F(AlertRules, AlertsInTurnAreAllShownWithTheCaption)
{
    qrvtest::LogCapture log;
    SetAlertCaption("Brevanic Drums");
    EXPECT_TRUE(ShowAlert("first"));
    EXPECT_TRUE(ShowAlert("second"));
    EXPECT_EQ(fAlerts.fShown, (Lines{"Brevanic Drums: first", "Brevanic Drums: second"}));
    // Both entries are true: an alert counts as open while its own box is showing, and closes
    // again once the box returns.
    EXPECT_EQ(fAlerts.fOpenWhileShown, (std::vector<bool>{true, true}));
    EXPECT_FALSE(IsAlertOpen());
    // The log receives the bare text, without the caption.
    EXPECT_EQ(log.messages(), (Lines{"first", "second"}));
}

TEST_F(AlertRules, AnAlertWhileOneIsOpenIsLoggedAndSkipped)
{
    qrvtest::LogCapture log;
    bool nested = true;
    // The hook clears itself first. The expected log keeps "100% full %s" unchanged, so the text
    // is logged as given and not used as a format.
    fAlerts.fDuringBox = [&]
    {
        fAlerts.fDuringBox = nullptr;
        nested = ShowAlert("disk 100% full %s");
    };
    EXPECT_TRUE(ShowAlert("first"));
    // The nested call is skipped and returns false, while the outer alert still returns its own
    // answer, true.
    EXPECT_FALSE(nested);
    EXPECT_EQ(fAlerts.fShown, Lines{"Quillo: first"});
    EXPECT_EQ(log.messages(), (Lines{"first", "MORE THAN ONE ALERT!!!  skipped: disk 100% full %s"}));
    EXPECT_FALSE(IsAlertOpen());
}

TEST_F(AlertRules, AfterCancelNothingIsShownOrLogged)
{
    qrvtest::LogCapture log;
    // Cancelling the first box suppresses every later alert: none is shown, none is logged, and
    // each returns false.
    fAlerts.fAnswers = {false};
    EXPECT_FALSE(ShowAlert("first"));
    // Drops the first alert's log line, so the check below sees only what the later calls logged.
    log.clear();
    EXPECT_FALSE(ShowAlert("second"));
    EXPECT_FALSE(ShowAlert("third"));
    EXPECT_EQ(fAlerts.fShown, Lines{"Quillo: first"});
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(IsAlertOpen());
}

TEST_F(AlertRules, APresenterThatFailsLeavesNoAlertOpen)
{
    // The exception escapes ShowAlert, yet the open flag is released, and the next alert is shown
    // normally.
    fAlerts.fDuringBox = [] { throw std::runtime_error("no display"); };
    EXPECT_THROW(ShowAlert("first"), std::runtime_error);
    EXPECT_FALSE(IsAlertOpen());
    fAlerts.fDuringBox = nullptr;
    EXPECT_TRUE(ShowAlert("second"));
}

// With no presenter installed, the default writes "caption: text" and a newline to stderr and
// answers OK.
TEST(AlertHeadless, WritesToStderrAndAnswersOk)
{
    ResetAlertStateForTests();
    SetAlertCaption("Quillo");
    qrvtest::LogCapture log;
    testing::internal::CaptureStderr();
    const bool ok = ShowAlert("headless text");
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok);
    EXPECT_EQ(written, "Quillo: headless text\n");
    EXPECT_EQ(log.messages(), Lines{"headless text"});
    EXPECT_FALSE(IsAlertOpen());
}

// A JUCE message thread running its dispatch loop while it lives.
class cMessageThread
{
public:
    // The thread creates the JUCE MessageManager, which makes it the message thread, and publishes
    // its id before entering the dispatch loop. The constructor waits on ready, so id() and
    // callAsync can be used as soon as it returns.
    cMessageThread()
    {
        std::promise<void> ready;
        fThread = std::thread(
            [&ready, this]
            {
                juce::MessageManager* manager = juce::MessageManager::getInstance();
                fId = std::this_thread::get_id();
                ready.set_value();
                manager->runDispatchLoop();
                // The stopping thread may still be inside its post when the loop ends.
                fStopPosted.get_future().wait();
                // The instance is deleted on the thread that created it, only after the loop has
                // ended and the destructor's post is finished.
                juce::MessageManager::deleteInstance();
            });
        ready.get_future().wait();
    }
    ~cMessageThread()
    {
        // Asked on the message thread itself, so the loop cannot end while stopDispatchLoop still
        // writes to the manager.
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        // Set only after callAsync has returned, which is the moment the message thread waits for.
        fStopPosted.set_value();
        fThread.join();
    }
    std::thread::id id() const { return fId; }

private:
    std::promise<void> fStopPosted;
    std::thread fThread;
    std::thread::id fId;
};

// A box that stays open until the test closes it.
class cBlockingAlerts : public iAlertPresenter
{
public:
    // Records the thread and text and signals waitShown, then blocks until close(). The wait
    // predicate covers a close() that comes before the wait and any spurious wakeup.
    bool showAlertBox(const std::string&, const std::string& iText) override
    {
        std::unique_lock<std::mutex> lock(fMutex);
        fShownOn = std::this_thread::get_id();
        fText = iText;
        fShown = true;
        fChanged.notify_all();
        fChanged.wait(lock, [this] { return fClosed; });
        return true;
    }
    void showErrorBox(const std::string&, const std::string&) override {}

    // Gives up after 30 seconds and returns false, so a box that never appears fails the ASSERT
    // instead of hanging the suite.
    bool waitShown()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        return fChanged.wait_for(lock, std::chrono::seconds(30), [this] { return fShown; });
    }
    void close()
    {
        const std::lock_guard<std::mutex> lock(fMutex);
        fClosed = true;
        fChanged.notify_all();
    }

    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fShown = false;
    bool fClosed = false;
    std::string fText;
    std::thread::id fShownOn;
};

// The test thread is not the message thread, so ShowAlert posts the box and returns false at once.
// The alert stays open until the box returns, so the second call is skipped. After close(),
// fClosed stays true, so the box raised from the message thread returns straight away with true.
TEST(AlertThreads, AnAlertOffTheMessageThreadIsPostedAndNeverWaitedOn)
{
    ResetAlertStateForTests();
    cBlockingAlerts alerts;
    SetAlertPresenter(&alerts);
    {
        const cMessageThread messageThread;
        qrvtest::LogCapture log;
        // The box is still open (it waits for close()), yet the raising thread has its answer.
        EXPECT_FALSE(ShowAlert("from the audio thread"));
        ASSERT_TRUE(alerts.waitShown());
        EXPECT_EQ(alerts.fShownOn, messageThread.id());
        EXPECT_EQ(alerts.fText, "from the audio thread");
        // The posted box is still blocked, so the alert still counts as open.
        EXPECT_TRUE(IsAlertOpen());
        EXPECT_FALSE(ShowAlert("while open"));
        EXPECT_EQ(log.messages(),
                  (Lines{"from the audio thread", "MORE THAN ONE ALERT!!!  skipped: while open"}));
        alerts.close();

        // On the message thread itself the box is shown at once and its answer returned.
        std::promise<bool> answer;
        juce::MessageManager::callAsync([&] { answer.set_value(ShowAlert("on the message thread")); });
        EXPECT_TRUE(answer.get_future().get());
        EXPECT_EQ(alerts.fText, "on the message thread");
    }
    // The message thread has stopped and joined, so the blocked box has returned and the flag is
    // clear.
    EXPECT_FALSE(IsAlertOpen());
    SetAlertPresenter(nullptr);
}

// The thread that calls getInstance becomes the message thread but never runs its loop, so the
// posted alert stays queued. Deleting the manager drops it, and the open flag must still be
// cleared, with the presenter never called.
TEST(AlertThreads, AnAlertDroppedWithTheMessageManagerLeavesNoAlertOpen)
{
    ResetAlertStateForTests();
    cRecordingAlerts alerts;
    SetAlertPresenter(&alerts);
    {
        // A message thread whose loop never runs: the alert waits in its queue until the manager goes.
        std::thread messageThread(
            [&]
            {
                juce::MessageManager::getInstance();
                // Joined before the check, so the post has certainly happened when IsAlertOpen is
                // read.
                std::thread([] { EXPECT_FALSE(ShowAlert("from the audio thread")); }).join();
                EXPECT_TRUE(IsAlertOpen());
                juce::MessageManager::deleteInstance();
            });
        messageThread.join();
    }
    EXPECT_TRUE(alerts.fShown.empty());
    EXPECT_FALSE(IsAlertOpen());
    EXPECT_TRUE(ShowAlert("later alerts still show"));
    SetAlertPresenter(nullptr);
}

// A scripted edit window: each pump shows the next text; an empty optional stands for the quit message.
class cScriptedWindow : public iTextEditWindow
{
public:
    // Destruction and pump count are reported through references into cScriptedTextEdit, so the
    // test can read them after TextEditDialog has destroyed the window.
    cScriptedWindow(std::deque<std::optional<std::string>> iScript, bool& oDestroyed, int& oPumps)
        : fScript(std::move(iScript)), fDestroyed(oDestroyed), fPumps(oPumps)
    {
    }
    ~cScriptedWindow() override { fDestroyed = true; }
    // Checks that the alert counts as open throughout the dialog. An exhausted script or a nullopt
    // returns false, like a quit message. Otherwise the next text becomes what getText returns.
    bool pumpMessages() override
    {
        ++fPumps;
        EXPECT_TRUE(IsAlertOpen());
        if (fScript.empty() || !fScript.front())
            return false;
        fText = *fScript.front();
        fScript.pop_front();
        return true;
    }
    std::string getText() override { return fText; }

private:
    std::deque<std::optional<std::string>> fScript;
    bool& fDestroyed;
    int& fPumps;
    std::string fText;
};

class cScriptedTextEdit : public iTextEditPresenter
{
public:
    std::unique_ptr<iTextEditWindow> openTextEditWindow(const std::string& iText) override
    {
        fOpenedWith = iText;
        // fScript is passed by value, so each window consumes its own copy and the presenter's
        // script is left untouched.
        return std::make_unique<cScriptedWindow>(fScript, fDestroyed, fPumps);
    }
    std::deque<std::optional<std::string>> fScript;
    std::string fOpenedWith;
    bool fDestroyed = false;
    int fPumps = 0;
};

// The text passed in, one script entry per pump, the text the window must open with, the dialog's
// result, and the number of pumps expected.
struct EditCase
{
    const char* fName;
    std::string fText;
    std::deque<std::optional<std::string>> fScript;
    std::string fShown;
    std::string fResult;
    int fPumps;
};

class TextEditExits : public testing::TestWithParam<EditCase>
{
};

TEST_P(TextEditExits, DestroyTheWindowAndClearTheFlag)
{
    const EditCase c = GetParam();
    ResetAlertStateForTests();
    cScriptedTextEdit presenter;
    presenter.fScript = c.fScript;
    SetTextEditPresenter(&presenter);
    const std::string result = TextEditDialog(c.fText, "unused");
    SetTextEditPresenter(nullptr);
    EXPECT_EQ(presenter.fOpenedWith, c.fShown);
    EXPECT_EQ(result, c.fResult);
    EXPECT_EQ(presenter.fPumps, c.fPumps);
    EXPECT_TRUE(presenter.fDestroyed);
    EXPECT_FALSE(IsAlertOpen());
}

// Every \n is shown as \r\n, so "a\r\nb" becomes "a\r\r\nb". Texts ending in two lower-case x are
// accepted with the xx removed and \r\n turned back into \n, so "a\r\nbc\r\nxx" gives "a\nbc\n" on
// the fourth pump. A trailing zz, or a quit, returns the original text. "tXxx" ends in xx and
// yields "tX".
INSTANTIATE_TEST_SUITE_P(
    Exits, TextEditExits,
    testing::Values(
        // A single x, or nothing typed yet, keeps the window open.
        EditCase{
            "AcceptWithTwoX", "a\nb", {"a\r\nb", "", "a\r\nbx", "a\r\nbc\r\nxx"}, "a\r\nb", "a\nbc\n", 4},
        EditCase{"DiscardWithTwoZ", "a\nb", {"a\r\nb", "a\r\nedited zz"}, "a\r\nb", "a\nb", 2},
        EditCase{
            "QuitGivesTheTextBack", "keep\nme", {"keep\r\nmex", std::nullopt}, "keep\r\nme", "keep\nme", 2},
        EditCase{"CrLfPairsGainACr", "a\r\nb", {"a\r\r\nbxx"}, "a\r\r\nb", "a\r\nb", 1},
        EditCase{"UpperCaseXIsText", "t", {"tXX", "tXxx"}, "t", "tX", 2}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

// No edit window can be made, so the dialog reports an error box captioned "Error", returns its
// input unchanged and leaves no alert open.
TEST_F(AlertRules, TextEditWithoutAWindowKeepsTheText)
{
    // The headless default makes no window.
    EXPECT_EQ(TextEditDialog("data\n", ""), "data\n");
    EXPECT_EQ(fAlerts.fErrors, Lines{"Error: Could not create edit box."});
    EXPECT_FALSE(IsAlertOpen());
    EXPECT_TRUE(ShowAlert("later alerts still show"));
}

class cRecordingKeys : public iKeyStatePresenter
{
public:
    // Records each key it is asked about; only Control is reported down.
    bool isKeyDown(eKey iKey) override
    {
        fAsked.push_back(iKey);
        return iKey == eKey_Control;
    }
    std::vector<eKey> fAsked;
};

// Codes 1 to 4 map to Shift, Control, Escape and Control. Codes 0 and 5 never reach the presenter,
// since only four keys are recorded for six calls.
TEST(KeyState, CodesMapToKeys)
{
    cRecordingKeys keys;
    SetKeyStatePresenter(&keys);
    EXPECT_FALSE(IsKeyDown(1));
    EXPECT_TRUE(IsKeyDown(2));
    EXPECT_FALSE(IsKeyDown(3));
    EXPECT_TRUE(IsKeyDown(4));
    EXPECT_FALSE(IsKeyDown(5));
    EXPECT_FALSE(IsKeyDown(0));
    SetKeyStatePresenter(nullptr);
    EXPECT_EQ(keys.fAsked, (std::vector<eKey>{eKey_Shift, eKey_Control, eKey_Escape, eKey_Control}));
    // Headless, no key is down.
    for (int code = 1; code <= 4; ++code)
        EXPECT_FALSE(IsKeyDown(code));
}

struct NumberCase
{
    const char* fName;
    const char* fText;
    int32_t fInt;
    double fDouble;
};

class AsciiNumbers : public testing::TestWithParam<NumberCase>
{
};

TEST_P(AsciiNumbers, ReadTheLeadingNumber)
{
    EXPECT_EQ(AsciiToInt(GetParam().fText), GetParam().fInt);
    EXPECT_EQ(AsciiToDouble(GetParam().fText), GetParam().fDouble);
}

// AsciiToInt skips leading blanks, reads the sign and digits up to the first other character, and
// clamps to the int32 limits. AsciiToDouble goes on through a fraction and an exponent, so "+3e2"
// gives 3 and 300.0.
INSTANTIATE_TEST_SUITE_P(
    Texts, AsciiNumbers,
    testing::Values(NumberCase{"TrailingLetters", "12abc", 12, 12.0}, NumberCase{"NoNumber", "abc", 0, 0.0},
                    NumberCase{"BlanksAndSign", "  -7.5x", -7, -7.5},
                    NumberCase{"Exponent", "+3e2", 3, 300.0}, NumberCase{"Empty", "", 0, 0.0},
                    NumberCase{"TooLarge", "99999999999", 2147483647, 99999999999.0},
                    NumberCase{"TooSmall", "-99999999999", -2147483647 - 1, -99999999999.0}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

// Even with the comma locale active, '.' stays the decimal point and "1,5" stops at the comma. The
// test is skipped when no comma locale can be set up.
TEST(AsciiNumbers, IgnoreTheHostLocale)
{
    const qrvtest::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma";
    EXPECT_EQ(AsciiToDouble("1.5"), 1.5);
    EXPECT_EQ(AsciiToDouble("1,5"), 1.0);
}

} // namespace
