#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "tests/common/LogCapture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/resources/LoopbackTls.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

namespace
{

using qrvtest::LoopbackHttpServer;

LoopbackHttpServer::Response reply(const std::string& iBody, int iDelayMs = 0, int iStatus = 200,
                                   const std::string& iHeaders = "")
{
    return {iBody, iDelayMs, iStatus, iHeaders};
}

// iText is iBefore, a 14-digit time stamp, then iAfter.
bool hasStampBetween(const std::string& iText, const std::string& iBefore, const std::string& iAfter)
{
    if (iText.size() != iBefore.size() + 14 + iAfter.size() ||
        iText.compare(0, iBefore.size(), iBefore) != 0 ||
        iText.compare(iBefore.size() + 14, std::string::npos, iAfter) != 0)
        return false;
    for (size_t i = iBefore.size(); i < iBefore.size() + 14; ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(iText[i])))
            return false;
    }
    return true;
}

class QuilloHTTP : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { httpGlobalInit(); }
    static void TearDownTestSuite() { httpGlobalCleanup(); }

    std::string request(const std::string& iUrl, const tHttpFields& iFields, bool iPost,
                        int iTimeoutMs = 5000)
    {
        std::string answer;
        fHttp->request(answer, iUrl, iFields, iPost, iTimeoutMs);
        return answer;
    }

    LoopbackHttpServer fServer;
    std::unique_ptr<iQuilloHTTP> fHttp = createQuilloHTTP();
};

TEST_F(QuilloHTTP, GetSendsTheStampAndTheEscapedFieldsInOrder)
{
    fServer.queue(reply("answer"));
    EXPECT_EQ(request(fServer.url("/svc"), {{"a", "1"}, {"b", "x y"}}, false), "answer");
    const auto requests = fServer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fMethod, "GET");
    EXPECT_TRUE(hasStampBetween(requests[0].fTarget, "/svc?dummy=", "&a=1&b=x%20y")) << requests[0].fTarget;
}

TEST_F(QuilloHTTP, AQueryGetsTheStampAfterAnAmpersandAndSpaceAndPlusAreEscaped)
{
    request(fServer.url("/a b+c?k=v"), {}, false);
    const auto requests = fServer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(hasStampBetween(requests[0].fTarget, "/a%20b%2Bc?k=v&dummy=", "")) << requests[0].fTarget;
}

TEST_F(QuilloHTTP, PostSendsTheStampAndTheFieldsAsPartsInOrderUnescaped)
{
    request(fServer.url("/post"), {{"name", "A&B"}, {"a", "2"}}, true);
    const auto requests = fServer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fMethod, "POST");
    EXPECT_EQ(requests[0].fTarget, "/post");
    const std::string& body = requests[0].fBody;
    const size_t dummy = body.find("name=\"dummy\"");
    const size_t name = body.find("name=\"name\"");
    const size_t a = body.find("name=\"a\"");
    ASSERT_NE(dummy, std::string::npos);
    ASSERT_NE(name, std::string::npos);
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(dummy, name);
    EXPECT_LT(name, a);
    EXPECT_NE(body.find("\r\n\r\nA&B\r\n"), std::string::npos);
    const size_t stamp = body.find("\r\n\r\n", dummy) + 4;
    EXPECT_TRUE(hasStampBetween(body.substr(stamp, 16), "", "\r\n")) << body;
}

TEST_F(QuilloHTTP, AGetAfterAPostOnOneObjectIsAPlainGet)
{
    request(fServer.url("/p"), {{"k", "v"}}, true);
    request(fServer.url("/g"), {}, false);
    const auto requests = fServer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].fMethod, "GET");
    EXPECT_EQ(requests[1].fBody, "");
    EXPECT_EQ(requests[1].fHeaders.find("multipart"), std::string::npos);
}

TEST_F(QuilloHTTP, TheBodyIsTheAnswerWhateverTheStatusAndAnEmptyBodyIsAFailure)
{
    fServer.queue(reply("not found page", 0, 404));
    fServer.queue(reply(""));
    EXPECT_EQ(request(fServer.url("/x"), {}, false), "not found page");
    EXPECT_EQ(request(fServer.url("/x"), {}, false), "ConnectionFailed");
}

// A whole body: sent byte for byte as a form body, to the URL as given, an empty one included.
TEST_F(QuilloHTTP, PostOfABodySendsItAsGivenWithoutStampOrEscaping)
{
    fServer.queue(reply("answer"));
    std::string answer;
    fHttp->post(answer, fServer.url("/svc?x=1"), "a=b%26c&d=e+f", 5000);
    EXPECT_EQ(answer, "answer");
    fHttp->post(answer, fServer.url("/empty"), "", 5000);
    const auto requests = fServer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fMethod, "POST");
    EXPECT_EQ(requests[0].fTarget, "/svc?x=1");
    EXPECT_EQ(requests[0].fBody, "a=b%26c&d=e+f");
    EXPECT_NE(requests[0].fHeaders.find("application/x-www-form-urlencoded"), std::string::npos);
    EXPECT_EQ(requests[1].fMethod, "POST");
    EXPECT_EQ(requests[1].fBody, "");
}

// The body POST keeps the client's rules: refused URLs, its limit and the stop flag.
TEST_F(QuilloHTTP, PostOfABodyKeepsTheUrlRulesTheLimitAndTheStopFlag)
{
    std::string answer;
    for (const char* url : {"http://192.0.2.1/x", "file:///etc/passwd"})
    {
        fHttp->post(answer, url, "k=v", 2000);
        EXPECT_EQ(answer, "ConnectionFailed") << url;
    }
    EXPECT_TRUE(fServer.requests().empty());
    fServer.queue(reply("late", 1500));
    fHttp->post(answer, fServer.url("/slow"), "", 100);
    EXPECT_EQ(answer, "ConnectionFailed");
    std::atomic<int32_t> stop{1};
    fHttp->setStopFlag(&stop);
    fServer.queue(reply("late", 1500));
    fHttp->post(answer, fServer.url("/stopped"), "", 5000);
    EXPECT_EQ(answer, "ConnectionFailed");
    fHttp->setStopFlag(nullptr);
}

// A limit of zero or less still limits the transfer (libcurl reads 0 as "no limit"): a slow answer fails.
TEST_F(QuilloHTTP, ANonPositiveTimeLimitStillEndsTheTransfer)
{
    for (const int limit : {0, -5})
    {
        fServer.queue(reply("late", 1500));
        EXPECT_EQ(request(fServer.url("/slow"), {}, false, limit), "ConnectionFailed") << limit;
    }
}

struct RefusedUrl
{
    const char* fUrl;
};

class QuilloHTTPRefused : public QuilloHTTP, public ::testing::WithParamInterface<RefusedUrl>
{
};

// Plain http to a remote host and other schemes fail without any transfer.
TEST_P(QuilloHTTPRefused, FailsWithoutConnecting)
{
    EXPECT_EQ(request(GetParam().fUrl, {}, false, 2000), "ConnectionFailed");
    EXPECT_TRUE(fServer.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Urls, QuilloHTTPRefused,
                         ::testing::Values(RefusedUrl{"http://192.0.2.1/x"},
                                           RefusedUrl{"http://example.invalid/x"},
                                           RefusedUrl{"http://0.0.0.0/x"}, RefusedUrl{"ftp://127.0.0.1/x"},
                                           RefusedUrl{"file:///etc/passwd"},
                                           RefusedUrl{"gopher://localhost/"}, RefusedUrl{"not a url"}));

TEST_F(QuilloHTTP, LoopbackNamesAreAllowed)
{
    fServer.queue(reply("via localhost"));
    EXPECT_EQ(request("http://localhost:" + std::to_string(fServer.port()) + "/", {}, false),
              "via localhost");
}

TEST_F(QuilloHTTP, RedirectsFollowTheSameRule)
{
    // To loopback: followed.
    fServer.queue(reply("", 0, 302, "Location: " + fServer.url("/second") + "\r\n"));
    fServer.queue(reply("arrived"));
    EXPECT_EQ(request(fServer.url("/first"), {}, false), "arrived");
    ASSERT_EQ(fServer.requests().size(), 2u);
    EXPECT_EQ(fServer.requests()[1].fTarget, "/second");

    // 0.0.0.0 reaches this machine, but is no loopback address: refused before any request is sent.
    fServer.queue(
        reply("", 0, 302, "Location: http://0.0.0.0:" + std::to_string(fServer.port()) + "/third\r\n"));
    EXPECT_EQ(request(fServer.url("/again"), {}, false), "ConnectionFailed");
    EXPECT_EQ(fServer.requests().size(), 3u);

    fServer.queue(reply("", 0, 302, "Location: ftp://127.0.0.1/\r\n"));
    EXPECT_EQ(request(fServer.url("/ftp"), {}, false), "ConnectionFailed");
}

// The body cap: an answer of exactly the cap is kept, one byte more fails the request, announced by its
// length or not.
TEST_F(QuilloHTTP, AnAnswerPastTheCapFails)
{
    const std::string full(kMaxHttpAnswerBytes, 'a');
    fServer.queue(reply(full));
    EXPECT_TRUE(request(fServer.url("/full"), {}, false) == full);
    fServer.queue(reply(full + "a"));
    EXPECT_TRUE(request(fServer.url("/over"), {}, false) == "ConnectionFailed");
    LoopbackHttpServer::Response unannounced = reply(full + "a");
    unannounced.fHeaders = "Transfer-Encoding: chunked\r\n";
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", full.size() + 1);
    unannounced.fBody = size + full + "a\r\n0\r\n\r\n";
    fServer.queue(unannounced);
    EXPECT_TRUE(request(fServer.url("/chunked"), {}, false) == "ConnectionFailed");
}

// An endless body ends the transfer once the cap is passed, long before its time limit.
TEST_F(QuilloHTTP, AnEndlessBodyFailsAtTheCap)
{
    LoopbackHttpServer::Response endless = reply(std::string(64 * 1024, 'x'));
    endless.fEndless = true;
    fServer.queue(endless);
    EXPECT_TRUE(request(fServer.url("/endless"), {}, false, 10000) == "ConnectionFailed");
    // What the sockets still held when the client left is all the server got rid of past the cap.
    EXPECT_LT(fServer.endlessBytesSent(), kMaxHttpAnswerBytes + (16u << 20));
}

struct RedirectChain
{
    int fRedirects;
    const char* fAnswer;
};

class QuilloHTTPRedirects : public QuilloHTTP, public ::testing::WithParamInterface<RedirectChain>
{
};

// A chain of redirects is followed up to the limit; a loop ends there.
TEST_P(QuilloHTTPRedirects, AreFollowedUpToTheLimit)
{
    for (int i = 0; i < GetParam().fRedirects; ++i)
        fServer.queue(reply("", 0, 302, "Location: " + fServer.url("/loop") + "\r\n"));
    fServer.queue(reply("arrived"));
    EXPECT_EQ(request(fServer.url("/loop"), {}, false), GetParam().fAnswer);
    EXPECT_EQ(fServer.requests().size(), size_t(std::min(GetParam().fRedirects, kMaxHttpRedirects) + 1));
}

INSTANTIATE_TEST_SUITE_P(Chains, QuilloHTTPRedirects,
                         ::testing::Values(RedirectChain{kMaxHttpRedirects, "arrived"},
                                           RedirectChain{kMaxHttpRedirects + 1, "ConnectionFailed"},
                                           RedirectChain{50, "ConnectionFailed"}));

// Each request, on one object, opens its own connection: nothing of the last one is carried over.
TEST_F(QuilloHTTP, EachRequestOpensItsOwnConnection)
{
    LoopbackHttpServer::Response kept = reply("first");
    kept.fKeepAlive = true;
    fServer.queue(kept);
    EXPECT_EQ(request(fServer.url("/1"), {}, false), "first");
    EXPECT_EQ(request(fServer.url("/2"), {}, false), "ok");
    const auto requests = fServer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].fConnection, requests[1].fConnection);
}

// Holding the library costs nothing until a transfer: the first one sets it up, and only the last
// holder's release cleans it up.
TEST(QuilloHTTPLibrary, SetUpByTheFirstTransferAndCleanedUpByTheLastHolder)
{
    ASSERT_FALSE(httpLibraryIsSetUp());
    httpGlobalInit();
    httpGlobalInit();
    EXPECT_FALSE(httpLibraryIsSetUp());
    {
        LoopbackHttpServer server;
        server.queue(reply("answer"));
        std::string answer;
        createQuilloHTTP()->request(answer, server.url("/svc"), {}, false, 5000);
        EXPECT_EQ(answer, "answer");
    }
    EXPECT_TRUE(httpLibraryIsSetUp());
    httpGlobalCleanup();
    EXPECT_TRUE(httpLibraryIsSetUp());
    httpGlobalCleanup();
    EXPECT_FALSE(httpLibraryIsSetUp());
    httpGlobalCleanup(); // one release too many changes nothing
    EXPECT_FALSE(httpLibraryIsSetUp());
}

// A libcurl older than 7.85.0 lacks options the transfer's rules rely on: it is refused with one log line
// and every transfer fails without connecting, and it is not kept loaded; a library new enough serves
// again.
TEST(QuilloHTTPLibrary, ALibraryOlderThan785IsRefused)
{
    const auto loaded = [] { return dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr; };
    // Where this process had it loaded already (the tests of one program in one run), a refusal cannot
    // unload it.
    const bool loadedBefore = loaded();
    httpGlobalInit();
    {
        LoopbackHttpServer server;
        qrvtest::LogCapture log;
        httpOpenLibraryAgainForTest(0x075400);
        const auto http = createQuilloHTTP();
        std::string first, second;
        http->request(first, server.url("/svc"), {}, false, 5000);
        http->post(second, server.url("/svc"), "a=1", 5000);
        EXPECT_EQ(first, "ConnectionFailed");
        EXPECT_EQ(second, "ConnectionFailed");
        if (!loadedBefore)
        {
            EXPECT_FALSE(loaded());
        }
        EXPECT_TRUE(server.requests().empty());
        const std::vector<std::string> lines = log.messages();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Warning! HTTP library libcurl.so.4 is version 7.84.0, older than 7.85.0: HTTP "
                             "requests fail"),
                  1);

        httpOpenLibraryAgainForTest(0x075500);
        server.queue(reply("answer"));
        http->request(first, server.url("/svc"), {}, false, 5000);
        EXPECT_EQ(first, "answer");
    }
    httpOpenLibraryAgainForTest(0);
    httpGlobalCleanup();
}

// An option the transfer's safety relies on that libcurl refuses fails the transfer before it connects;
// so does a refused body, which would send another request than the one asked for.
enum class eRoad
{
    Get,  // request without a body
    Form, // request's form POST
    Post, // post's body as given
};

struct cRefusedOption
{
    CURLoption fOption;
    eRoad fRoad = eRoad::Get;
};

class QuilloHTTPRefusedOption : public ::testing::TestWithParam<cRefusedOption>
{
};

TEST_P(QuilloHTTPRefusedOption, FailsTheTransfer)
{
    httpGlobalInit();
    {
        LoopbackHttpServer server;
        server.queue(reply("answer"));
        cHttpConnectSettings settings;
        const int refused = static_cast<int>(GetParam().fOption);
        settings.fOptionResult = [refused](int iOption, int iResult)
        { return iOption == refused ? static_cast<int>(CURLE_UNKNOWN_OPTION) : iResult; };
        const auto http = createQuilloHTTP(settings);
        std::string answer;
        if (GetParam().fRoad == eRoad::Post)
            http->post(answer, server.url("/svc"), "a=1", 5000);
        else
            http->request(answer, server.url("/svc"), {{"a", "1"}}, GetParam().fRoad == eRoad::Form, 5000);
        EXPECT_EQ(answer, "ConnectionFailed");
        EXPECT_TRUE(server.requests().empty());
    }
    httpGlobalCleanup();
}

INSTANTIATE_TEST_SUITE_P(
    Options, QuilloHTTPRefusedOption,
    ::testing::Values(cRefusedOption{CURLOPT_PROTOCOLS_STR}, cRefusedOption{CURLOPT_REDIR_PROTOCOLS_STR},
                      cRefusedOption{CURLOPT_SSL_VERIFYPEER}, cRefusedOption{CURLOPT_MAXFILESIZE_LARGE},
                      cRefusedOption{CURLOPT_OPENSOCKETFUNCTION}, cRefusedOption{CURLOPT_PREREQFUNCTION},
                      cRefusedOption{CURLOPT_XFERINFOFUNCTION}, cRefusedOption{CURLOPT_TIMEOUT_MS},
                      cRefusedOption{CURLOPT_MIMEPOST, eRoad::Form},
                      cRefusedOption{CURLOPT_POSTFIELDSIZE_LARGE, eRoad::Post},
                      cRefusedOption{CURLOPT_COPYPOSTFIELDS, eRoad::Post}));

// A redirect to plain http on a name the rule refuses opens no connection, even where the name would
// reach this machine.
TEST(QuilloHTTPRedirectTarget, RefusedBeforeAnyConnection)
{
    httpGlobalInit();
    {
        LoopbackHttpServer server;
        cHttpConnectSettings settings;
        settings.fResolve = {"other.test:" + std::to_string(server.port()) + ":127.0.0.1"};
        const auto http = createQuilloHTTP(settings);
        server.queue(
            reply("", 0, 302, "Location: http://other.test:" + std::to_string(server.port()) + "/x\r\n"));
        std::string answer;
        http->request(answer, server.url("/jump"), {}, false, 5000);
        EXPECT_EQ(answer, "ConnectionFailed");
        EXPECT_EQ(server.requests().size(), 1u);
        // A connection still waiting to be accepted would count after the server's next poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(server.connections(), 1);
    }
    httpGlobalCleanup();
}

// A remote https host: a name that reaches this machine only through the client's resolve list, at
// 0.0.0.0, an address that is no loopback address (so the client treats the host as remote) but that
// this machine answers on.
class QuilloHTTPRemote : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { httpGlobalInit(); }
    static void TearDownTestSuite() { httpGlobalCleanup(); }

    std::string request(const std::string& iUrl)
    {
        std::string answer;
        fHttp->request(answer, iUrl, {}, false, 5000);
        return answer;
    }

    qrvtest::TlsIdentity fIdentity{"remote.test"};
    LoopbackHttpServer fRemote{fIdentity.channels()};
    LoopbackHttpServer fLocal;
    const std::string fRemoteUrl = "https://remote.test:" + std::to_string(fRemote.port());
    std::unique_ptr<iQuilloHTTP> fHttp = createQuilloHTTP(
        {{"remote.test:" + std::to_string(fRemote.port()) + ":0.0.0.0"}, fIdentity.certificatePem(), {}});
};

// The remote page is fetched, and a redirect to https is followed, but the page cannot send the client
// on to plain http on the loopback host.
TEST_F(QuilloHTTPRemote, ARedirectFromARemoteHostToPlainHttpOnLoopbackFails)
{
    fRemote.queue(reply("remote page"));
    EXPECT_EQ(request(fRemoteUrl + "/page"), "remote page");

    fRemote.queue(reply("", 0, 302, "Location: " + fLocal.url("/secret") + "\r\n"));
    EXPECT_EQ(request(fRemoteUrl + "/jump"), "ConnectionFailed");
    EXPECT_TRUE(fLocal.requests().empty());

    fRemote.queue(reply("", 0, 302, "Location: " + fRemoteUrl + "/next\r\n"));
    fRemote.queue(reply("next page"));
    EXPECT_EQ(request(fRemoteUrl + "/jump"), "next page");
}

// A loopback request that a local service sends on to a remote page: once the chain has left the
// loopback host, the remote page cannot send it back to plain http there.
TEST_F(QuilloHTTPRemote, ARemotePageReachedFromLoopbackCannotSendTheClientBack)
{
    fLocal.queue(reply("", 0, 302, "Location: " + fRemoteUrl + "/page\r\n"));
    fRemote.queue(reply("remote page"));
    EXPECT_EQ(request(fLocal.url("/start")), "remote page");

    fLocal.queue(reply("", 0, 302, "Location: " + fRemoteUrl + "/jump\r\n"));
    fRemote.queue(reply("", 0, 302, "Location: " + fLocal.url("/secret") + "\r\n"));
    EXPECT_EQ(request(fLocal.url("/start")), "ConnectionFailed");
    const auto requests = fLocal.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].fTarget.substr(0, 7), "/start?");
}

} // namespace
