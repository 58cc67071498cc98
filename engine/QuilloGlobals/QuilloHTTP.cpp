#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <ctime>

namespace
{

size_t quilloHTTPWriteCallback(char* iData, size_t iSize, size_t iCount, void* iBody)
{
    if (!iBody)
        return 0;
    static_cast<std::string*>(iBody)->append(iData, iSize * iCount);
    return iSize * iCount;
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

// https anywhere, http only to the loopback host; judged on the URL's own scheme and host text.
bool isAllowedUrl(const std::string& iUrl)
{
    CURLU* url = curl_url();
    bool allowed = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(url, CURLUPART_URL, iUrl.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK)
    {
        allowed =
            strcasecmp(scheme, "https") == 0 || (strcasecmp(scheme, "http") == 0 && isLoopbackHost(host));
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(url);
    return allowed;
}

// Before each request is sent, redirects included: the URL passes the rule, and plain http reached a
// loopback address.
int checkConnection(void* iCurl, char* iPrimaryIp, char*, int, int)
{
    char* url = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(iCurl), CURLINFO_EFFECTIVE_URL, &url);
    if (!url || !isAllowedUrl(url))
        return CURL_PREREQFUNC_ABORT;
    char* scheme = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(iCurl), CURLINFO_SCHEME, &scheme);
    if (scheme && strcasecmp(scheme, "https") == 0)
        return CURL_PREREQFUNC_OK;
    const std::string ip = iPrimaryIp ? iPrimaryIp : "";
    return (ip == "::1" || isLoopbackHost(ip)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

int checkStop(void* iStop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* stop = static_cast<const std::atomic<int32_t>*>(iStop);
    return (stop && stop->load() != 0) ? 1 : 0;
}

std::string escaped(CURL* iCurl, const std::string& iText)
{
    char* escapedText = curl_easy_escape(iCurl, iText.data(), static_cast<int>(iText.size()));
    std::string result = escapedText ? escapedText : "";
    curl_free(escapedText);
    return result;
}

class quilloHTTPImpl final : public iQuilloHTTP
{
public:
    quilloHTTPImpl()
    {
        fCurl = curl_easy_init();
        if (!fCurl)
            QRV_THROW(std::runtime_error("curl_easy_init failed"));
        curl_easy_setopt(fCurl, CURLOPT_ERRORBUFFER, fErrorBuffer);
        curl_easy_setopt(fCurl, CURLOPT_HEADER, 0L);
        curl_easy_setopt(fCurl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(fCurl, CURLOPT_WRITEFUNCTION, quilloHTTPWriteCallback);
        curl_easy_setopt(fCurl, CURLOPT_WRITEDATA, &fBody);
        // Worker threads: no signals for name resolution time-outs.
        curl_easy_setopt(fCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(fCurl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(fCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(fCurl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(fCurl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(fCurl, CURLOPT_PREREQFUNCTION, checkConnection);
        curl_easy_setopt(fCurl, CURLOPT_PREREQDATA, fCurl);
        curl_easy_setopt(fCurl, CURLOPT_XFERINFOFUNCTION, checkStop);
        curl_easy_setopt(fCurl, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(fCurl, CURLOPT_NOPROGRESS, 0L);
        fErrorBuffer[0] = 0;
    }
    ~quilloHTTPImpl() override { curl_easy_cleanup(fCurl); }

    void setStopFlag(const std::atomic<int32_t>* iStop) override
    {
        curl_easy_setopt(fCurl, CURLOPT_XFERINFODATA, iStop);
    }

    void request(std::string& oAnswer, const std::string& iUrl, const tHttpFields& iFields, bool iPost,
                 int iTimeoutMs) override
    {
        std::string url = EscapeSpaceAndPlus(iUrl);
        const bool hasQuery = url.find('?') != std::string::npos;
        if (iPost)
        {
            // Same parts in the same order as the form: the stamp, then each field as a zero-terminated text.
            fMime = curl_mime_init(fCurl);
            addPart("dummy", localStamp("%Y%m%d%H%M%S"));
            for (const auto& [key, value] : iFields)
                addPart(key, value);
            curl_easy_setopt(fCurl, CURLOPT_MIMEPOST, fMime);
        }
        else
        {
            // Every request sets its method: a GET after a POST must not send the freed form.
            curl_easy_setopt(fCurl, CURLOPT_HTTPGET, 1L);
            url += localStamp(hasQuery ? "&dummy=%Y%m%d%H%M%S" : "?dummy=%Y%m%d%H%M%S");
            for (const auto& [key, value] : iFields)
            {
                url += '&';
                url += escaped(fCurl, key);
                url += '=';
                url += escaped(fCurl, value);
            }
        }
        QRV_TRACE("doHttpRequest: %s", url.c_str());

        CURLcode code = CURLE_UNSUPPORTED_PROTOCOL;
        if (isAllowedUrl(url))
        {
            curl_easy_setopt(fCurl, CURLOPT_URL, url.c_str());
            // libcurl reads 0 as no limit and refuses a negative one: every transfer keeps a limit.
            curl_easy_setopt(fCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(iTimeoutMs, 1)));
            code = curl_easy_perform(fCurl);
        }
        if (code != CURLE_OK)
        {
            QRV_TRACE("ConnectionFailed: %d", static_cast<int>(code));
            oAnswer = kConnectionFailed;
        }
        else
            oAnswer = fBody;

        if (fMime)
        {
            curl_easy_setopt(fCurl, CURLOPT_MIMEPOST, nullptr);
            curl_mime_free(fMime);
            fMime = nullptr;
        }
        fBody.clear();
        if (oAnswer.empty())
            oAnswer = kConnectionFailed;
    }

private:
    void addPart(const std::string& iName, const std::string& iValue)
    {
        curl_mimepart* part = curl_mime_addpart(fMime);
        curl_mime_name(part, iName.c_str());
        curl_mime_data(part, iValue.c_str(), CURL_ZERO_TERMINATED);
    }

    CURL* fCurl = nullptr;
    curl_mime* fMime = nullptr;
    std::string fBody;
    char fErrorBuffer[CURL_ERROR_SIZE];
};

} // namespace

std::unique_ptr<iQuilloHTTP> createQuilloHTTP()
{
    return std::make_unique<quilloHTTPImpl>();
}

void httpGlobalInit()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void httpGlobalCleanup()
{
    curl_global_cleanup();
}
