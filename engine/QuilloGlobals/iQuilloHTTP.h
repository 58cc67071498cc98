#pragma once
// One HTTP client: GET with the fields in the query, or a multipart POST, each with a time-stamp
// cache-buster; or a POST of a body given whole. Every failure answers "ConnectionFailed". Remote hosts only
// over https with certificate and host verification; plain http only to the loopback host (127.0.0.0/8, ::1,
// localhost), and only while every URL of the request so far (its own, then each redirect's) was on the
// loopback host; anything else fails without connecting. Each request (each try of a retried one) runs on an
// easy handle of its own. Used by one thread at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using tHttpFields = std::vector<std::pair<std::string, std::string>>;

class iQuilloHTTP
{
public:
    virtual ~iQuilloHTTP() = default;
    // Runs one request and sets the answer: the body, whatever the status, or "ConnectionFailed" for a
    // failed transfer or an empty body. Never throws for network failures. A limit below 1 ms counts as
    // 1 ms: no transfer runs without one.
    virtual void request(std::string& oAnswer, const std::string& iUrl, const tHttpFields& iFields,
                         bool iPost, int iTimeoutMs) = 0;
    // POSTs the body exactly as given (possibly empty) as a form body, to the URL exactly as given: no
    // cache-buster, no escaping (the caller form-encodes the values). Same rules, limit and answer.
    virtual void post(std::string& oAnswer, const std::string& iUrl, const std::string& iBody,
                      int iTimeoutMs) = 0;
    // A flag the owner sets (to non-zero) from another thread to abort the transfer in progress; it
    // then fails with "ConnectionFailed". None by default.
    virtual void setStopFlag(const std::atomic<int32_t>* iStop) = 0; // [any]
};

constexpr const char* kConnectionFailed = "ConnectionFailed";
// Every answer is kept in memory (a script value or a string parameter): a longer body fails the request.
constexpr size_t kMaxHttpAnswerBytes = size_t(4) << 20;
// Redirects followed per request; one more fails it.
constexpr int kMaxHttpRedirects = 5;

// How the client reaches hosts, for tests and fuzzing: extra name resolutions (libcurl's
// "HOST:PORT:ADDRESS") and, when not empty, the one certificate (PEM) trusted in place of the system's.
struct cHttpConnectSettings
{
    std::vector<std::string> fResolve;
    std::string fCaPem;
    // Tests: given each option's number and libcurl's result of setting it, the result to act on.
    std::function<int(int iOption, int iResult)> fOptionResult;
};

std::unique_ptr<iQuilloHTTP> createQuilloHTTP(const cHttpConnectSettings& iSettings = {});

// The HTTP library's global state, held once per globals object: set up at the first transfer made while
// a holder holds it, cleaned up when the last holder lets go.
void httpGlobalInit();
void httpGlobalCleanup();
// Whether the library's global state is set up now.
bool httpLibraryIsSetUp();
// Tests: the next transfer opens the library again and takes iVersionNum (libcurl's version_num; 0: the
// library's own) as its version. A library older than 7.85.0 is refused with one log line, and every
// transfer then fails.
void httpOpenLibraryAgainForTest(unsigned iVersionNum);
