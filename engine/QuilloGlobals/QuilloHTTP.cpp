#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

namespace
{
// libcurl is opened at the first transfer instead of being linked: with the TLS, Kerberos, LDAP and SSH
// libraries it brings, loading it costs every process that loads the plug-in about 20 ms, for transfers
// most never make. Its entry points, by their names without "curl_"; filled once, under sLibraryMutex,
// and only read after that.
#define QRV_CURL_ENTRY_POINTS(X)                                                                             \
    X(global_init)                                                                                           \
    X(global_cleanup)                                                                                        \
    X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_perform) X(easy_escape) X(free)       \
        X(url) X(url_set) X(url_get) X(url_cleanup) X(mime_init) X(mime_free) X(mime_addpart) X(mime_name)   \
            X(mime_data) X(slist_append) X(slist_free_all)
struct cCurlEntryPoints
{
#define QRV_CURL_MEMBER(iName) decltype(&::curl_##iName) iName = nullptr;
    QRV_CURL_ENTRY_POINTS(QRV_CURL_MEMBER)
#undef QRV_CURL_MEMBER
};
cCurlEntryPoints gCurl;
// The library's name of the ABI the headers describe, looked up like a linked library.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The holders (one per globals object) only count; the first transfer while one holds sets the library up
// (its tables are milliseconds and megabytes more), the last holder's release cleans it up.
std::mutex sLibraryMutex;
int sLibraryHolders = 0;
bool sLibraryLoadTried = false;
bool sLibraryLoaded = false;
bool sLibrarySetUp = false;

// Opens the library and finds every entry point, once; sLibraryMutex held. Kept open for the process.
bool loadLibrary()
{
    if (sLibraryLoadTried)
        return sLibraryLoaded;
    sLibraryLoadTried = true;
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        QRV_TRACE("Warning! HTTP library %s cannot be opened: %s", kCurlLibrary, dlerror());
        return false;
    }
    cCurlEntryPoints found;
    bool complete = true;
#define QRV_CURL_FIND(iName)                                                                                 \
    found.iName = reinterpret_cast<decltype(found.iName)>(dlsym(library, "curl_" #iName));                   \
    complete = complete && found.iName;
    QRV_CURL_ENTRY_POINTS(QRV_CURL_FIND)
#undef QRV_CURL_FIND
    if (!complete)
    {
        QRV_TRACE("Warning! HTTP library %s lacks an entry point", kCurlLibrary);
        return false;
    }
    gCurl = found;
    sLibraryLoaded = true;
    return true;
}
#undef QRV_CURL_ENTRY_POINTS

// False when the library cannot be opened: the transfer then fails.
bool setUpLibraryForTransfer()
{
    std::lock_guard<std::mutex> lock(sLibraryMutex);
    if (!loadLibrary())
        return false;
    if (sLibraryHolders > 0 && !sLibrarySetUp)
    {
        gCurl.global_init(CURL_GLOBAL_DEFAULT);
        sLibrarySetUp = true;
    }
    return true;
}

// One request's transfer: its own easy handle (nothing of an earlier request or try is carried over),
// the answer collected so far and what its checks need.
struct cTransfer
{
    CURL* fCurl = nullptr;
    std::string fBody;
    // Every URL reached so far, the request's own first, was on the loopback host: plain http may reach
    // it only then (a remote page in a redirect chain cannot send the client on to a local service).
    bool fLoopbackChain = false;
    const std::atomic<int32_t>* fStop = nullptr;
    char fErrorBuffer[CURL_ERROR_SIZE] = {};
};

// Past the cap the callback takes nothing, which fails the transfer.
size_t quilloHTTPWriteCallback(char* iData, size_t iSize, size_t iCount, void* iBody)
{
    auto* body = static_cast<std::string*>(iBody);
    const size_t bytes = iSize * iCount;
    if (!body || bytes > kMaxHttpAnswerBytes - body->size())
        return 0;
    body->append(iData, bytes);
    return bytes;
}

// The local time with the format, seconds resolution.
std::string localStamp(const char* iFormat)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const size_t length = std::strftime(text, sizeof(text), iFormat, &local);
    return std::string(text, length);
}

bool isLoopbackHost(const std::string& iHost)
{
    if (strcasecmp(iHost.c_str(), "localhost") == 0 || iHost == "[::1]")
        return true;
    in_addr address{};
    return inet_pton(AF_INET, iHost.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The URL's scheme and host as written; false when it does not parse.
bool splitUrl(const std::string& iUrl, std::string& oScheme, std::string& oHost)
{
    CURLU* url = gCurl.url();
    char* scheme = nullptr;
    char* host = nullptr;
    const bool parsed = gCurl.url_set(url, CURLUPART_URL, iUrl.c_str(), 0) == CURLUE_OK &&
                        gCurl.url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                        gCurl.url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (parsed)
    {
        oScheme = scheme;
        oHost = host;
    }
    gCurl.free(scheme);
    gCurl.free(host);
    gCurl.url_cleanup(url);
    return parsed;
}

bool isLoopbackUrl(const std::string& iUrl)
{
    std::string scheme, host;
    return splitUrl(iUrl, scheme, host) && isLoopbackHost(host);
}

// https anywhere; plain http only to the loopback host, and only for a request that itself went to
// loopback (a remote page cannot send the client on to a local service). Judged on the URL's own text.
bool isAllowedUrl(const std::string& iUrl, bool iLoopbackRequest)
{
    std::string scheme, host;
    if (!splitUrl(iUrl, scheme, host))
        return false;
    return strcasecmp(scheme.c_str(), "https") == 0 ||
           (iLoopbackRequest && strcasecmp(scheme.c_str(), "http") == 0 && isLoopbackHost(host));
}

// The URL about to be reached (a redirect's target once it is followed).
std::string urlNow(const cTransfer& iTransfer)
{
    char* url = nullptr;
    gCurl.easy_getinfo(iTransfer.fCurl, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : "";
}

bool isAllowedNow(const cTransfer& iTransfer)
{
    return isAllowedUrl(urlNow(iTransfer), iTransfer.fLoopbackChain);
}

// Judged on the URL's text: the scheme libcurl reports is that of the last connection (none before
// the first) until the new one is made.
bool isHttpsNow(const cTransfer& iTransfer)
{
    std::string scheme, host;
    return splitUrl(urlNow(iTransfer), scheme, host) && strcasecmp(scheme.c_str(), "https") == 0;
}

bool isLoopbackAddress(const sockaddr* iAddress)
{
    if (iAddress->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(iAddress)->sin_addr.s_addr) >> 24) == 127;
    return iAddress->sa_family == AF_INET6 &&
           IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(iAddress)->sin6_addr);
}

// Before a name of a target is looked up: a target the rule refuses is not even resolved.
int checkResolve(void*, void*, void* iTransfer)
{
    return isAllowedNow(*static_cast<const cTransfer*>(iTransfer)) ? 0 : 1;
}

// Before a connection is opened: the rule holds, and plain http goes to a loopback address only.
curl_socket_t openCheckedSocket(void* iTransfer, curlsocktype, curl_sockaddr* iAddress)
{
    const auto& transfer = *static_cast<const cTransfer*>(iTransfer);
    if (!isAllowedNow(transfer) || (!isHttpsNow(transfer) && !isLoopbackAddress(&iAddress->addr)))
        return CURL_SOCKET_BAD;
    return ::socket(iAddress->family, iAddress->socktype | SOCK_CLOEXEC, iAddress->protocol);
}

// Before each request is sent, redirects included: the rule holds, and plain http reached a loopback
// address. A request sent off the loopback host ends the chain's loopback rights.
int checkConnection(void* iTransfer, char* iPrimaryIp, char*, int, int)
{
    auto& transfer = *static_cast<cTransfer*>(iTransfer);
    if (!isAllowedNow(transfer))
        return CURL_PREREQFUNC_ABORT;
    if (!isLoopbackUrl(urlNow(transfer)))
        transfer.fLoopbackChain = false;
    if (isHttpsNow(transfer))
        return CURL_PREREQFUNC_OK;
    const std::string ip = iPrimaryIp ? iPrimaryIp : "";
    return (ip == "::1" || isLoopbackHost(ip)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

int checkStop(void* iTransfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const std::atomic<int32_t>* stop = static_cast<const cTransfer*>(iTransfer)->fStop;
    return (stop && stop->load() != 0) ? 1 : 0;
}

std::string escaped(CURL* iCurl, const std::string& iText)
{
    char* escapedText = gCurl.easy_escape(iCurl, iText.data(), static_cast<int>(iText.size()));
    std::string result = escapedText ? escapedText : "";
    gCurl.free(escapedText);
    return result;
}

class quilloHTTPImpl final : public iQuilloHTTP
{
public:
    explicit quilloHTTPImpl(const cHttpConnectSettings& iSettings) : fSettings(iSettings) {}

    void setStopFlag(const std::atomic<int32_t>* iStop) override { fStop.store(iStop); }

    void request(std::string& oAnswer, const std::string& iUrl, const tHttpFields& iFields, bool iPost,
                 int iTimeoutMs) override
    {
        if (!setUpLibraryForTransfer())
        {
            oAnswer = kConnectionFailed;
            return;
        }
        // Declared before the handle, so it outlives it.
        std::unique_ptr<curl_mime, decltype(gCurl.mime_free)> mime(nullptr, gCurl.mime_free);
        cTransfer transfer;
        std::unique_ptr<CURL, decltype(gCurl.easy_cleanup)> curl(gCurl.easy_init(), gCurl.easy_cleanup);
        transfer.fCurl = curl.get();
        transfer.fStop = fStop.load();

        std::string url = EscapeSpaceAndPlus(iUrl);
        const bool hasQuery = url.find('?') != std::string::npos;
        if (curl && iPost)
        {
            // Same parts in the same order as the form: the stamp, then each field as a zero-terminated text.
            mime.reset(gCurl.mime_init(curl.get()));
            addPart(mime.get(), "dummy", localStamp("%Y%m%d%H%M%S"));
            for (const auto& [key, value] : iFields)
                addPart(mime.get(), key, value);
            gCurl.easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
        }
        else if (curl)
        {
            url += localStamp(hasQuery ? "&dummy=%Y%m%d%H%M%S" : "?dummy=%Y%m%d%H%M%S");
            for (const auto& [key, value] : iFields)
            {
                url += '&';
                url += escaped(curl.get(), key);
                url += '=';
                url += escaped(curl.get(), value);
            }
        }
        QRV_TRACE("doHttpRequest: %s", url.c_str());
        perform(oAnswer, curl.get(), transfer, url, iTimeoutMs);
    }

    void post(std::string& oAnswer, const std::string& iUrl, const std::string& iBody,
              int iTimeoutMs) override
    {
        if (!setUpLibraryForTransfer())
        {
            oAnswer = kConnectionFailed;
            return;
        }
        cTransfer transfer;
        std::unique_ptr<CURL, decltype(gCurl.easy_cleanup)> curl(gCurl.easy_init(), gCurl.easy_cleanup);
        transfer.fCurl = curl.get();
        transfer.fStop = fStop.load();
        if (curl)
        {
            // Sent as given, an empty body included; libcurl names it a form body.
            gCurl.easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(iBody.size()));
            gCurl.easy_setopt(curl.get(), CURLOPT_COPYPOSTFIELDS, iBody.c_str());
        }
        QRV_TRACE("httpPost: %s", iUrl.c_str());
        perform(oAnswer, curl.get(), transfer, iUrl, iTimeoutMs);
    }

private:
    // Checks the URL, runs the transfer and sets the answer.
    void perform(std::string& oAnswer, CURL* iCurl, cTransfer& ioTransfer, const std::string& iUrl,
                 int iTimeoutMs) const
    {
        // Declared before the transfer runs and freed after it.
        std::unique_ptr<curl_slist, decltype(gCurl.slist_free_all)> resolve(nullptr, gCurl.slist_free_all);
        CURLcode code = CURLE_FAILED_INIT;
        ioTransfer.fLoopbackChain = isLoopbackUrl(iUrl);
        if (iCurl && isAllowedUrl(iUrl, ioTransfer.fLoopbackChain))
        {
            for (const std::string& entry : fSettings.fResolve)
                resolve.reset(gCurl.slist_append(resolve.release(), entry.c_str()));
            configure(iCurl, ioTransfer, resolve.get());
            gCurl.easy_setopt(iCurl, CURLOPT_URL, iUrl.c_str());
            // libcurl reads 0 as no limit and refuses a negative one: every transfer keeps a limit.
            gCurl.easy_setopt(iCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(iTimeoutMs, 1)));
            code = gCurl.easy_perform(iCurl);
        }
        if (code != CURLE_OK)
        {
            QRV_TRACE("ConnectionFailed: %d", static_cast<int>(code));
            oAnswer = kConnectionFailed;
        }
        else
            oAnswer = std::move(ioTransfer.fBody);
        if (oAnswer.empty())
            oAnswer = kConnectionFailed;
    }

    void configure(CURL* iCurl, cTransfer& ioTransfer, curl_slist* iResolve) const
    {
        gCurl.easy_setopt(iCurl, CURLOPT_ERRORBUFFER, ioTransfer.fErrorBuffer);
        gCurl.easy_setopt(iCurl, CURLOPT_HEADER, 0L);
        gCurl.easy_setopt(iCurl, CURLOPT_FOLLOWLOCATION, 1L);
        gCurl.easy_setopt(iCurl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxHttpRedirects));
        gCurl.easy_setopt(iCurl, CURLOPT_WRITEFUNCTION, quilloHTTPWriteCallback);
        gCurl.easy_setopt(iCurl, CURLOPT_WRITEDATA, &ioTransfer.fBody);
        // A body announced longer than the cap fails before it is read.
        gCurl.easy_setopt(iCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpAnswerBytes));
        // Worker threads: no signals for name resolution time-outs.
        gCurl.easy_setopt(iCurl, CURLOPT_NOSIGNAL, 1L);
        gCurl.easy_setopt(iCurl, CURLOPT_PROTOCOLS_STR, "http,https");
        gCurl.easy_setopt(iCurl, CURLOPT_REDIR_PROTOCOLS_STR,
                          ioTransfer.fLoopbackChain ? "http,https" : "https");
        gCurl.easy_setopt(iCurl, CURLOPT_SSL_VERIFYPEER, 1L);
        gCurl.easy_setopt(iCurl, CURLOPT_SSL_VERIFYHOST, 2L);
        gCurl.easy_setopt(iCurl, CURLOPT_RESOLVER_START_FUNCTION, checkResolve);
        gCurl.easy_setopt(iCurl, CURLOPT_RESOLVER_START_DATA, &ioTransfer);
        gCurl.easy_setopt(iCurl, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
        gCurl.easy_setopt(iCurl, CURLOPT_OPENSOCKETDATA, &ioTransfer);
        gCurl.easy_setopt(iCurl, CURLOPT_PREREQFUNCTION, checkConnection);
        gCurl.easy_setopt(iCurl, CURLOPT_PREREQDATA, &ioTransfer);
        gCurl.easy_setopt(iCurl, CURLOPT_XFERINFOFUNCTION, checkStop);
        gCurl.easy_setopt(iCurl, CURLOPT_XFERINFODATA, &ioTransfer);
        gCurl.easy_setopt(iCurl, CURLOPT_NOPROGRESS, 0L);
        if (iResolve)
            gCurl.easy_setopt(iCurl, CURLOPT_RESOLVE, iResolve);
        if (!fSettings.fCaPem.empty())
        {
            curl_blob blob{const_cast<char*>(fSettings.fCaPem.data()), fSettings.fCaPem.size(),
                           CURL_BLOB_COPY};
            gCurl.easy_setopt(iCurl, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

    static void addPart(curl_mime* ioMime, const std::string& iName, const std::string& iValue)
    {
        curl_mimepart* part = gCurl.mime_addpart(ioMime);
        gCurl.mime_name(part, iName.c_str());
        gCurl.mime_data(part, iValue.c_str(), CURL_ZERO_TERMINATED);
    }

    const cHttpConnectSettings fSettings;
    std::atomic<const std::atomic<int32_t>*> fStop{nullptr};
};

} // namespace

std::unique_ptr<iQuilloHTTP> createQuilloHTTP(const cHttpConnectSettings& iSettings)
{
    return std::make_unique<quilloHTTPImpl>(iSettings);
}

void httpGlobalInit()
{
    std::lock_guard<std::mutex> lock(sLibraryMutex);
    ++sLibraryHolders;
}

void httpGlobalCleanup()
{
    std::lock_guard<std::mutex> lock(sLibraryMutex);
    if (sLibraryHolders == 0 || --sLibraryHolders > 0 || !sLibrarySetUp)
        return;
    gCurl.global_cleanup();
    sLibrarySetUp = false;
}

bool httpLibraryIsSetUp()
{
    std::lock_guard<std::mutex> lock(sLibraryMutex);
    return sLibrarySetUp;
}
