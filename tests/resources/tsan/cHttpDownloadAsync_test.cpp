// The background request: its tries, its delivery into the store, and its stop from the owner's thread.
#include "engine/QuilloGlobals/cHttpDownloadAsync.h"
#include "platform/common/Model/iStore.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace
{

using qrvtest::LoopbackHttpServer;

// Builds a 200 reply carrying iBody, which the server holds back for iDelayMs first.
LoopbackHttpServer::Response reply(const std::string& iBody, int iDelayMs = 0)
{
    return {iBody, iDelayMs, 200, ""};
}

class HttpDownloadAsync : public ::testing::Test
{
protected:
    // HTTP global set-up runs once before the suite, and clean-up runs once after all of its
    // tests.
    static void SetUpTestSuite() { httpGlobalInit(); }
    static void TearDownTestSuite() { httpGlobalCleanup(); }

    // Seeding "untouched" lets a test tell a delivered empty text apart from no delivery at all.
    HttpDownloadAsync()
    {
        fAnswerId = fStore->createObject("Answer", 1);
        fStore->setString(fAnswerId, "untouched", -1);
    }
    std::string answer()
    {
        std::string text;
        fStore->getString(fAnswerId, text);
        return text;
    }
    // Each download gets a fresh HTTP client and no extra header fields, and makes iAttempts tries
    // of at most iTimeoutMs each. It writes into the store parameter iResult.
    std::shared_ptr<cHttpDownloadAsync> make(const std::string& iUrl, int iAttempts, int iTimeoutMs,
                                             const std::string& iResult = "Answer")
    {
        return std::make_shared<cHttpDownloadAsync>(fStore, iResult,
                                                    std::shared_ptr<iQuilloHTTP>(createQuilloHTTP()), iUrl,
                                                    tHttpFields{}, false, iAttempts, iTimeoutMs);
    }

    // The store is initialised before the constructor body runs, so that body can create "Answer"
    // in it.
    std::shared_ptr<Model::iStore> fStore = Model::createStore(16);
    int fAnswerId = -1;
    LoopbackHttpServer fServer;
};

TEST_F(HttpDownloadAsync, AnEmptyBodyIsTriedAsOftenAsAllowed)
{
    for (int i = 0; i < 3; ++i)
        fServer.queue(reply(""));
    auto download = make(fServer.url("/e"), 3, 5000);
    download->start();
    download->join();
    // An empty body counts as a failed try, so all three tries are made, and "ConnectionFailed" is
    // delivered at the end.
    EXPECT_EQ(fServer.requests().size(), 3u);
    EXPECT_EQ(answer(), "ConnectionFailed");
}

TEST_F(HttpDownloadAsync, ATimedOutTryIsFollowedByTheNextAndItsBodyIsDelivered)
{
    fServer.queue(reply("late", 3000));
    fServer.queue(reply("second"));
    // With a 300 ms timeout, the 3000 ms reply loses its first try. The second try succeeds and no
    // third request follows.
    auto download = make(fServer.url("/t"), 3, 300);
    download->start();
    download->join();
    EXPECT_EQ(answer(), "second");
    EXPECT_EQ(fServer.requests().size(), 2u);
}

// A try starts from nothing of the one before: its own handle, so its own connection, even where the
// server would keep the last one open.
TEST_F(HttpDownloadAsync, EachTryOpensItsOwnConnection)
{
    LoopbackHttpServer::Response empty = reply("");
    // The first reply keeps its connection open; different fConnection values show that the second
    // try did not reuse it.
    empty.fKeepAlive = true;
    fServer.queue(empty);
    fServer.queue(reply("second"));
    auto download = make(fServer.url("/k"), 2, 5000);
    download->start();
    download->join();
    EXPECT_EQ(answer(), "second");
    const auto requests = fServer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].fConnection, requests[1].fConnection);
}

TEST_F(HttpDownloadAsync, NoAttemptsDeliverTheEmptyTextWithoutARequest)
{
    // With zero attempts, no request is made, but the empty text is still written into the store.
    auto download = make(fServer.url("/n"), 0, 1000);
    download->start();
    download->join();
    EXPECT_EQ(answer(), "");
    EXPECT_TRUE(fServer.requests().empty());
}

TEST_F(HttpDownloadAsync, AStopAbortsTheTransferAndDeliversNothing)
{
    fServer.queue(reply("never", 60000));
    auto download = make(fServer.url("/s"), 1, 120000);
    download->start();
    // Waiting for the server to see the request makes the stop hit a transfer that is already in
    // flight.
    while (fServer.requests().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // After stopAndWait the thread has ended, and the aborted transfer has written nothing.
    download->stopAndWait();
    EXPECT_FALSE(download->isRunning());
    EXPECT_EQ(answer(), "untouched");
}

TEST_F(HttpDownloadAsync, AMissingResultParameterEndsTheThreadNotTheProcess)
{
    // The request is still made once; only delivering into the missing parameter fails, and the
    // test process carries on.
    auto download = make(fServer.url("/m"), 1, 5000, "NoSuchParam");
    download->start();
    download->join();
    EXPECT_EQ(fServer.requests().size(), 1u);
    EXPECT_EQ(answer(), "untouched");
}

} // namespace
