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
// most never make. Its entry points are found once, under sLibraryMutex, and only read after that.
// clang-format off
#define QRV_CURL_ENTRY_POINTS(X)          \
    X(GlobalInit, curl_global_init)       \
    X(GlobalCleanup, curl_global_cleanup) \
    X(VersionInfo, curl_version_info)     \
    X(EasyInit, curl_easy_init)           \
    X(EasyCleanup, curl_easy_cleanup)     \
    X(EasySetopt, curl_easy_setopt)       \
    X(EasyGetinfo, curl_easy_getinfo)     \
    X(EasyPerform, curl_easy_perform)     \
    X(EasyEscape, curl_easy_escape)       \
    X(Free, curl_free)                    \
    X(Url, curl_url)                      \
    X(UrlSet, curl_url_set)               \
    X(UrlGet, curl_url_get)               \
    X(UrlCleanup, curl_url_cleanup)       \
    X(MimeInit, curl_mime_init)           \
    X(MimeFree, curl_mime_free)           \
    X(MimeAddpart, curl_mime_addpart)     \
    X(MimeName, curl_mime_name)           \
    X(MimeData, curl_mime_data)           \
    X(SlistAppend, curl_slist_append)     \
    X(SlistFreeAll, curl_slist_free_all)
// clang-format on
struct cCurlEntryPoints
{
#define QRV_CURL_MEMBER(iName, iFunction) decltype(&::iFunction) f##iName = nullptr;
    QRV_CURL_ENTRY_POINTS(QRV_CURL_MEMBER)
#undef QRV_CURL_MEMBER
};
cCurlEntryPoints gCurl;
// The library's name of the ABI the headers describe, looked up like a linked library.
constexpr const char* kCurlLibrary = "libcurl.so.4";
// Any libcurl of that ABI answers to the name; the transfer's rules rely on options of 7.80 (the check
// before each request is sent) and 7.85 (the protocol lists), which an older one would not take.
constexpr unsigned kMinimumCurlVersion = 0x075500;

// The holders (one per globals object) only count; the first transfer while one holds sets the library up
// (its tables are milliseconds and megabytes more), the last holder's release cleans it up.
std::mutex sLibraryMutex;
int sLibraryHolders = 0;
bool sLibraryLoadTried = false;
bool sLibraryLoaded = false;
bool sLibrarySetUp = false;
unsigned sVersionForTest = 0; // 0: the library's own

// The library's function of that name; false when it has none.
template <typename tFunction> bool find(void* iLibrary, const char* iName, tFunction& oFunction)
{
    oFunction = reinterpret_cast<tFunction>(dlsym(iLibrary, iName));
    return oFunction != nullptr;
}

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
#define QRV_CURL_FIND(iName, iFunction) complete = complete && find(library, #iFunction, found.f##iName);
    QRV_CURL_ENTRY_POINTS(QRV_CURL_FIND)
#undef QRV_CURL_FIND
    // A library refused is not kept loaded.
    if (!complete)
    {
        QRV_TRACE("Warning! HTTP library %s lacks an entry point", kCurlLibrary);
        dlclose(library);
        return false;
    }
    const curl_version_info_data* info = found.fVersionInfo(CURLVERSION_NOW);
    const unsigned version = sVersionForTest ? sVersionForTest : info ? info->version_num : 0;
    if (version < kMinimumCurlVersion)
    {
        LogMessage("Warning! HTTP library %s is version %u.%u.%u, older than 7.85.0: HTTP requests fail",
                   kCurlLibrary, version >> 16, (version >> 8) & 0xFFu, version & 0xFFu);
        dlclose(library);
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
        const CURLcode code = gCurl.fGlobalInit(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK)
        {
            // Not set up: the next transfer tries again.
            QRV_TRACE("Warning! HTTP library set-up failed: %d", static_cast<int>(code));
            return false;
        }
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
    CURLU* url = gCurl.fUrl();
    char* scheme = nullptr;
    char* host = nullptr;
    const bool parsed = gCurl.fUrlSet(url, CURLUPART_URL, iUrl.c_str(), 0) == CURLUE_OK &&
                        gCurl.fUrlGet(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                        gCurl.fUrlGet(url, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (parsed)
    {
        oScheme = scheme;
        oHost = host;
    }
    gCurl.fFree(scheme);
    gCurl.fFree(host);
    gCurl.fUrlCleanup(url);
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
    gCurl.fEasyGetinfo(iTransfer.fCurl, CURLINFO_EFFECTIVE_URL, &url);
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
    char* escapedText = gCurl.fEasyEscape(iCurl, iText.data(), static_cast<int>(iText.size()));
    std::string result = escapedText ? escapedText : "";
    gCurl.fFree(escapedText);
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
        std::unique_ptr<curl_mime, decltype(gCurl.fMimeFree)> mime(nullptr, gCurl.fMimeFree);
        cTransfer transfer;
        std::unique_ptr<CURL, decltype(gCurl.fEasyCleanup)> curl(gCurl.fEasyInit(), gCurl.fEasyCleanup);
        transfer.fCurl = curl.get();
        transfer.fStop = fStop.load();

        std::string url = EscapeSpaceAndPlus(iUrl);
        const bool hasQuery = url.find('?') != std::string::npos;
        bool bodySet = true;
        if (curl && iPost)
        {
            // Same parts in the same order as the form: the stamp, then each field as a zero-terminated text.
            mime.reset(gCurl.fMimeInit(curl.get()));
            addPart(mime.get(), "dummy", localStamp("%Y%m%d%H%M%S"));
            for (const auto& [key, value] : iFields)
                addPart(mime.get(), key, value);
            // Without its form the request would go as a plain GET.
            bodySet = mime && setOption(curl.get(), CURLOPT_MIMEPOST, mime.get());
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
        perform(oAnswer, bodySet ? curl.get() : nullptr, transfer, url, iTimeoutMs);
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
        std::unique_ptr<CURL, decltype(gCurl.fEasyCleanup)> curl(gCurl.fEasyInit(), gCurl.fEasyCleanup);
        transfer.fCurl = curl.get();
        transfer.fStop = fStop.load();
        // Sent as given, an empty body included; libcurl names it a form body. A body refused would send
        // another request than the one asked for.
        const bool bodySet =
            curl &&
            setOption(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(iBody.size())) &&
            setOption(curl.get(), CURLOPT_COPYPOSTFIELDS, iBody.c_str());
        QRV_TRACE("httpPost: %s", iUrl.c_str());
        perform(oAnswer, bodySet ? curl.get() : nullptr, transfer, iUrl, iTimeoutMs);
    }

private:
    // Checks the URL, runs the transfer and sets the answer.
    void perform(std::string& oAnswer, CURL* iCurl, cTransfer& ioTransfer, const std::string& iUrl,
                 int iTimeoutMs) const
    {
        // Declared before the transfer runs and freed after it.
        std::unique_ptr<curl_slist, decltype(gCurl.fSlistFreeAll)> resolve(nullptr, gCurl.fSlistFreeAll);
        CURLcode code = CURLE_FAILED_INIT;
        ioTransfer.fLoopbackChain = isLoopbackUrl(iUrl);
        if (iCurl && isAllowedUrl(iUrl, ioTransfer.fLoopbackChain))
        {
            for (const std::string& entry : fSettings.fResolve)
                resolve.reset(gCurl.fSlistAppend(resolve.release(), entry.c_str()));
            // libcurl reads 0 as no limit and refuses a negative one: every transfer keeps a limit.
            if (configure(iCurl, ioTransfer, resolve.get()) && setOption(iCurl, CURLOPT_URL, iUrl.c_str()) &&
                setOption(iCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(iTimeoutMs, 1))))
                code = gCurl.fEasyPerform(iCurl);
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

    // Sets an option; false when libcurl refused it.
    template <typename tValue> bool setOption(CURL* iCurl, CURLoption iOption, tValue iValue) const
    {
        int code = static_cast<int>(gCurl.fEasySetopt(iCurl, iOption, iValue));
        if (fSettings.fOptionResult)
            code = fSettings.fOptionResult(static_cast<int>(iOption), code);
        return code == CURLE_OK;
    }

    // The transfer's options, every limit and check its safety relies on among them; false when one is
    // refused, which fails the transfer.
    bool configure(CURL* iCurl, cTransfer& ioTransfer, curl_slist* iResolve) const
    {
        bool ok =
            setOption(iCurl, CURLOPT_ERRORBUFFER, ioTransfer.fErrorBuffer) &&
            setOption(iCurl, CURLOPT_HEADER, 0L) && setOption(iCurl, CURLOPT_FOLLOWLOCATION, 1L) &&
            setOption(iCurl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxHttpRedirects)) &&
            setOption(iCurl, CURLOPT_WRITEFUNCTION, quilloHTTPWriteCallback) &&
            setOption(iCurl, CURLOPT_WRITEDATA, &ioTransfer.fBody) &&
            // A body announced longer than the cap fails before it is read.
            setOption(iCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpAnswerBytes)) &&
            // Worker threads: no signals for name resolution time-outs.
            setOption(iCurl, CURLOPT_NOSIGNAL, 1L) && setOption(iCurl, CURLOPT_PROTOCOLS_STR, "http,https") &&
            setOption(iCurl, CURLOPT_REDIR_PROTOCOLS_STR,
                      ioTransfer.fLoopbackChain ? "http,https" : "https") &&
            setOption(iCurl, CURLOPT_SSL_VERIFYPEER, 1L) && setOption(iCurl, CURLOPT_SSL_VERIFYHOST, 2L) &&
            setOption(iCurl, CURLOPT_RESOLVER_START_FUNCTION, checkResolve) &&
            setOption(iCurl, CURLOPT_RESOLVER_START_DATA, &ioTransfer) &&
            setOption(iCurl, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket) &&
            setOption(iCurl, CURLOPT_OPENSOCKETDATA, &ioTransfer) &&
            setOption(iCurl, CURLOPT_PREREQFUNCTION, checkConnection) &&
            setOption(iCurl, CURLOPT_PREREQDATA, &ioTransfer) &&
            setOption(iCurl, CURLOPT_XFERINFOFUNCTION, checkStop) &&
            setOption(iCurl, CURLOPT_XFERINFODATA, &ioTransfer) && setOption(iCurl, CURLOPT_NOPROGRESS, 0L);
        if (ok && iResolve)
            ok = setOption(iCurl, CURLOPT_RESOLVE, iResolve);
        if (ok && !fSettings.fCaPem.empty())
        {
            curl_blob blob{const_cast<char*>(fSettings.fCaPem.data()), fSettings.fCaPem.size(),
                           CURL_BLOB_COPY};
            ok = setOption(iCurl, CURLOPT_CAINFO_BLOB, &blob);
        }
        return ok;
    }

    static void addPart(curl_mime* ioMime, const std::string& iName, const std::string& iValue)
    {
        curl_mimepart* part = gCurl.fMimeAddpart(ioMime);
        gCurl.fMimeName(part, iName.c_str());
        gCurl.fMimeData(part, iValue.c_str(), CURL_ZERO_TERMINATED);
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
    gCurl.fGlobalCleanup();
    sLibrarySetUp = false;
}

bool httpLibraryIsSetUp()
{
    std::lock_guard<std::mutex> lock(sLibraryMutex);
    return sLibrarySetUp;
}

void httpOpenLibraryAgainForTest(unsigned iVersionNum)
{
    std::lock_guard<std::mutex> lock(sLibraryMutex);
    sVersionForTest = iVersionNum;
    sLibraryLoadTried = false;
    sLibraryLoaded = false;
}
