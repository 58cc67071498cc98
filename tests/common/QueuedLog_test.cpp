/*
 * Checks that logging inside a cQueuedLogScope is held in a queue and only reaches the log and the
 * alert presenter when DrainQueuedLog runs, in the order it was queued. This covers lines through
 * LogMessage and alerts through QueueAlert or ShowAlert. The fixture installs a cAlertRecorder as
 * presenter next to a LogCapture, so both outputs can be compared after the drain. The tests also
 * pin four more rules: queuing allocates nothing, scopes nest, a full queue drops and counts, and
 * a long line is not cut.
 */
#include "platform/common/QueuedLog.h"

#include "platform/common/Alert.h"
#include "tests/common/LogCapture.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Records the alert texts it is asked to show.
struct cAlertRecorder : iAlertPresenter
{
    cAlertRecorder()
    {
        // Reset before installing and again after removing, so alert state from one test cannot
        // reach the next.
        ResetAlertStateForTests();
        SetAlertPresenter(this);
    }
    ~cAlertRecorder() override
    {
        SetAlertPresenter(nullptr);
        ResetAlertStateForTests();
    }
    bool showAlertBox(const std::string&, const std::string& iText) override
    {
        fTexts.push_back(iText);
        return true;
    }
    void showErrorBox(const std::string&, const std::string& iText) override { fTexts.push_back(iText); }
    std::vector<std::string> fTexts;
};

class QueuedLog : public ::testing::Test
{
protected:
    // Members are built before this body runs, so anything an earlier test left queued is drained
    // here, before the test queues its own items.
    QueuedLog() { DrainQueuedLog(); }
    qrvtest::LogCapture fLog;
    cAlertRecorder fAlerts;
};
} // namespace

TEST_F(QueuedLog, AQueuedThreadsLinesAndAlertsWaitForTheDrainAndAllocateNothing)
{
    const std::string text = "from the audio thread";
    {
        cQueuedLogScope queued;
        EXPECT_TRUE(IsLogQueuedOnThisThread());
        // Started after the scope and the string exist, so only the queued LogMessage, QueueAlert
        // and ShowAlert calls must stay off the heap.
        qrvtest::NoAllocScope noAlloc;
        LogMessage("line %d: %s", 1, text.c_str());
        QueueAlert(eAlertPrefix_GeneralError, "context: ", "detail");
        {
            // A nested scope: ShowAlert inside it is queued too, and closing this inner scope
            // leaves the thread still queued, as the check after it shows.
            cQueuedLogScope nested;
            ShowAlert(text);
        }
        EXPECT_TRUE(IsLogQueuedOnThisThread());
        LogMessage("line %d", 2);
    }
    EXPECT_FALSE(IsLogQueuedOnThisThread());
    EXPECT_TRUE(fLog.lines().empty());
    EXPECT_TRUE(fAlerts.fTexts.empty());

    EXPECT_EQ(DrainQueuedLog(), 4);
    // The lines keep the prefix of the thread that logged them; each alert is logged as it is shown.
    const std::string expectedAlert = GetGeneralErrorMessage(false) + "context: detail";
    EXPECT_EQ(fLog.lines(),
              (std::vector<std::string>{qrvtest::LogCapture::prefix() + "line 1: " + text + "\n",
                                        qrvtest::LogCapture::prefix() + expectedAlert + "\n",
                                        qrvtest::LogCapture::prefix() + text + "\n",
                                        qrvtest::LogCapture::prefix() + "line 2\n"}));
    EXPECT_EQ(fAlerts.fTexts, (std::vector<std::string>{expectedAlert, text}));
    // The drain emptied the queue, so a second one finds nothing.
    EXPECT_EQ(DrainQueuedLog(), 0);
}

TEST_F(QueuedLog, AFullQueueDropsAndCountsAndTheDrainSaysSo)
{
    // The drop count is read as a difference because it carries over between tests.
    const uint64_t before = GetQueuedLogDropCount();
    {
        cQueuedLogScope queued;
        for (int i = 0; i < 200; ++i)
            LogMessage("line %d", i);
        // Lines leave room for the alert of a failure.
        EXPECT_TRUE(QueueAlert(eAlertPrefix_None, "after the flood", ""));
    }
    const uint64_t dropped = GetQueuedLogDropCount() - before;
    EXPECT_GT(dropped, 0u);
    const int taken = DrainQueuedLog();
    // 200 lines plus one alert were offered, so each was either drained or counted as dropped.
    EXPECT_EQ(static_cast<uint64_t>(taken) + dropped, 201u);
    EXPECT_EQ(fAlerts.fTexts, std::vector<std::string>{"after the flood"});
    const std::vector<std::string> messages = fLog.messages();
    // One more than taken, because the drain adds a summary line of the drops.
    ASSERT_EQ(messages.size(), static_cast<size_t>(taken) + 1);
    EXPECT_EQ(messages.front(), "line 0");
    // The kept lines are the earliest ones: the alert is the last taken item, and the line before
    // it is line taken-2.
    EXPECT_EQ(messages[static_cast<size_t>(taken) - 2], "line " + std::to_string(taken - 2));
    EXPECT_EQ(messages[static_cast<size_t>(taken) - 1], "after the flood");
    EXPECT_EQ(messages.back(), "Audio thread log: " + std::to_string(dropped) +
                                   " lines or alerts dropped, the queue was full");
}

TEST_F(QueuedLog, ALongLineIsKeptWhole)
{
    const std::string longText(4000, 'x');
    {
        cQueuedLogScope queued;
        LogMessage("%s", longText.c_str());
    }
    DrainQueuedLog();
    EXPECT_EQ(fLog.messages(), std::vector<std::string>{longText});
}
