#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the client tests: records every request (method, target,
// body, the connection it came on) and answers each from a queue of scripted responses (body and a delay
// before answering); an empty queue answers "ok". Each connection is served on its own thread and closed
// after its answer unless the answer keeps it alive. A channel maker may wrap each connection (TLS).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrvtest
{

// How the bytes of one connection travel: plain by default.
class Channel
{
public:
    explicit Channel(int iSocket) : fSocket(iSocket) {}
    virtual ~Channel() = default;
    virtual ssize_t receive(char* oData, size_t iSize) { return ::recv(fSocket, oData, iSize, 0); }
    virtual ssize_t send(const char* iData, size_t iSize)
    {
        return ::send(fSocket, iData, iSize, MSG_NOSIGNAL);
    }
    // Bytes already received below this channel that a poll of the socket would not show.
    virtual bool hasBuffered() { return false; }

protected:
    int fSocket;
};

class LoopbackHttpServer
{
public:
    struct Request
    {
        std::string fMethod;
        std::string fTarget;
        std::string fHeaders;
        std::string fBody;
        int fConnection = 0; // counted from 0 in the order the server accepted them
    };
    struct Response
    {
        std::string fBody;
        int fDelayMs = 0;
        int fStatus = 200;
        std::string fHeaders;    // extra header lines, each ending in CRLF
        bool fKeepAlive = false; // the connection stays open for the next request
        bool fEndless = false;   // no length: fBody is sent again and again until the client leaves
    };
    // Makes the channel of an accepted connection; null refuses the connection.
    using ChannelMaker = std::function<std::unique_ptr<Channel>(int iSocket)>;

    explicit LoopbackHttpServer(ChannelMaker iMaker = {}) : fMaker(std::move(iMaker))
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
        ::listen(fSocket, 8);
        fThread = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer()
    {
        fStop = true;
        fThread.join();
        for (std::thread& worker : fWorkers)
            worker.join();
        ::close(fSocket);
    }

    std::string url(const std::string& iPath) const
    {
        return "http://127.0.0.1:" + std::to_string(fPort) + iPath;
    }
    int port() const { return fPort; }
    void queue(const Response& iResponse)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fResponses.push_back(iResponse);
    }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fRequests;
    }
    // Connections accepted so far.
    int connections() const { return fConnections.load(); }
    // Body bytes sent by endless answers so far.
    size_t endlessBytesSent() const { return fEndlessBytes.load(); }

private:
    bool waitReadable(int iSocket, int iMs)
    {
        pollfd entry{iSocket, POLLIN, 0};
        return ::poll(&entry, 1, iMs) > 0;
    }

    void serve()
    {
        while (!fStop)
        {
            if (!waitReadable(fSocket, 20))
                continue;
            const int connection = ::accept(fSocket, nullptr, nullptr);
            if (connection < 0)
                continue;
            const int index = fConnections++;
            fWorkers.emplace_back(
                [this, connection, index]
                {
                    std::unique_ptr<Channel> channel =
                        fMaker ? fMaker(connection) : std::make_unique<Channel>(connection);
                    if (channel)
                    {
                        while (handle(*channel, connection, index))
                        {
                        }
                    }
                    channel.reset();
                    ::close(connection);
                });
        }
    }

    // Serves one request; true when the connection stays open for another.
    bool handle(Channel& ioChannel, int iSocket, int iIndex)
    {
        std::string data;
        char buffer[4096];
        size_t headerEnd = std::string::npos;
        size_t wanted = 0;
        while (!fStop)
        {
            if (!ioChannel.hasBuffered() && !waitReadable(iSocket, 20))
                continue;
            const ssize_t got = ioChannel.receive(buffer, sizeof(buffer));
            if (got <= 0)
                return false;
            data.append(buffer, static_cast<size_t>(got));
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos)
            {
                const size_t field = lowered(data.substr(0, headerEnd)).find("content-length:");
                wanted = field == std::string::npos ? 0 : std::stoul(data.substr(field + 15));
            }
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + wanted)
                break;
        }
        if (headerEnd == std::string::npos)
            return false;
        Request request;
        const size_t space1 = data.find(' ');
        const size_t space2 = data.find(' ', space1 + 1);
        request.fMethod = data.substr(0, space1);
        request.fTarget = data.substr(space1 + 1, space2 - space1 - 1);
        request.fHeaders = data.substr(0, headerEnd);
        request.fBody = data.substr(headerEnd + 4);
        request.fConnection = iIndex;
        Response response{"ok", 0, 200, ""};
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fRequests.push_back(request);
            if (!fResponses.empty())
            {
                response = fResponses.front();
                fResponses.pop_front();
            }
        }
        for (int waited = 0; waited < response.fDelayMs && !fStop; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string reply = "HTTP/1.1 " + std::to_string(response.fStatus) + " X\r\n";
        if (!response.fEndless)
            reply += "Content-Length: " + std::to_string(response.fBody.size()) + "\r\n";
        reply += response.fKeepAlive ? "" : "Connection: close\r\n";
        reply += response.fHeaders + "\r\n";
        if (!response.fEndless)
            return sendAll(ioChannel, reply + response.fBody) && response.fKeepAlive;
        // A client that stops reading without leaving cannot hold the server past its end.
        const timeval limit{1, 0};
        ::setsockopt(iSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        if (!sendAll(ioChannel, reply) || response.fBody.empty())
            return false;
        while (!fStop && sendAll(ioChannel, response.fBody))
            fEndlessBytes += response.fBody.size();
        return false;
    }

    static bool sendAll(Channel& ioChannel, const std::string& iBytes)
    {
        for (size_t sent = 0; sent < iBytes.size();)
        {
            const ssize_t done = ioChannel.send(iBytes.data() + sent, iBytes.size() - sent);
            if (done <= 0)
                return false;
            sent += static_cast<size_t>(done);
        }
        return true;
    }

    static std::string lowered(std::string iText)
    {
        for (char& c : iText)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return iText;
    }

    ChannelMaker fMaker;
    int fSocket = -1;
    int fPort = 0;
    std::atomic<int> fConnections{0};
    std::atomic<size_t> fEndlessBytes{0};
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::deque<Response> fResponses;
    std::vector<Request> fRequests;
    std::thread fThread;
    std::vector<std::thread> fWorkers; // one per connection, so a slow answer holds up no other
};

} // namespace qrvtest
