// HTTP client: the bytes are the whole answer (status line, headers, body) of a loopback server, sent to
// every connection the client opens for one request, redirects included, and the server closes after
// each. One client object makes two requests in a row, as a retried download does. Properties: no fault,
// and each answer is "ConnectionFailed" or a body within the cap.
#include "engine/QuilloGlobals/iQuilloHTTP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace
{

// The client's limit per request: the server always closes, so only a stalled client would reach it.
constexpr int kRequestTimeoutMs = 2000;
// What the server reads of a request before it answers.
constexpr size_t kMaxRequestBytes = 1 << 16;

void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}

// One thread serving one connection at a time, for the life of the process.
class cAnswerServer
{
public:
    cAnswerServer()
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        check(fSocket >= 0 && ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
              ::listen(fSocket, 16) == 0);
        fPort = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    void setAnswer(const uint8_t* iData, size_t iSize)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fAnswer.assign(reinterpret_cast<const char*>(iData), iSize);
    }
    std::string url(const std::string& iPath) const
    {
        return "http://127.0.0.1:" + std::to_string(fPort) + iPath;
    }

private:
    static bool readable(int iSocket, int iMs)
    {
        pollfd entry{iSocket, POLLIN, 0};
        return ::poll(&entry, 1, iMs) > 0;
    }

    void serve()
    {
        for (;;)
        {
            const int connection = ::accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes &&
                   readable(connection, kRequestTimeoutMs))
            {
                const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(fMutex);
                answer = fAnswer;
            }
            for (size_t sent = 0; sent < answer.size();)
            {
                const ssize_t done =
                    ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (done <= 0)
                    break;
                sent += static_cast<size_t>(done);
            }
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    int fSocket = -1;
    int fPort = 0;
    std::mutex fMutex;
    std::string fAnswer;
};

bool mentionsHttps(const uint8_t* iData, size_t iSize)
{
    static const std::string kHttps = "https:";
    return std::search(iData, iData + iSize, kHttps.begin(), kHttps.end(),
                       [](uint8_t iByte, char iWanted) {
                           return std::tolower(iByte) == static_cast<unsigned char>(iWanted);
                       }) != iData + iSize;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // An https target is the one kind the client may look up by name anywhere: such inputs would leave
    // this machine, so they are not run (plain http to other hosts is refused before any lookup).
    if (mentionsHttps(iData, iSize))
        return 0;
    static bool initialised = (httpGlobalInit(), true);
    static cAnswerServer* server = new cAnswerServer;
    (void)initialised;
    server->setAnswer(iData, iSize);

    const auto http = createQuilloHTTP();
    for (const char* path : {"/first", "/again"})
    {
        std::string answer;
        http->request(answer, server->url(path), {{"k", "v w"}}, false, kRequestTimeoutMs);
        check(answer == kConnectionFailed || (!answer.empty() && answer.size() <= kMaxHttpAnswerBytes));
    }
    return 0;
}
