#pragma once
// A private X server for the tests that play a host on a display: Xvfb started with -displayfd, so it
// picks a free display number and tells it; DISPLAY points at it while the object lives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qrvtest
{

class XvfbServer
{
public:
    XvfbServer()
    {
        const char* previous = std::getenv("DISPLAY");
        fHadDisplay = previous != nullptr;
        fPreviousDisplay = previous ? previous : "";
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        // The write end goes to the server: the only descriptor it inherits besides the standard ones.
        const int serverEnd = dup(fds[1]);
        close(fds[1]);
        std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(serverEnd),
                                         "-screen",   "0",          "1280x1024x24",
                                         "-nolisten", "tcp",        "-noreset"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&fPid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(serverEnd);
        if (spawned != 0)
        {
            fPid = 0;
            close(fds[0]);
            return;
        }
        // The display number and a newline, once the server accepts connections. A loaded machine can
        // take many seconds to start it, so the wait is long; a server that exits closes the pipe first.
        std::string number;
        bool complete = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (auto now = std::chrono::steady_clock::now(); !complete && now < end;
             now = std::chrono::steady_clock::now())
        {
            pollfd wait = {fds[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            const int ready = poll(&wait, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            char c = 0;
            if (ready != 1 || read(fds[0], &c, 1) != 1)
                break;
            if (c == '\n')
                complete = true;
            else
                number += c;
        }
        close(fds[0]);
        if (!complete || number.empty())
            return;
        fDisplay = ":" + number;
        setenv("DISPLAY", fDisplay.c_str(), 1);
    }
    ~XvfbServer()
    {
        if (fPid > 0)
        {
            kill(fPid, SIGTERM);
            int status = 0;
            waitpid(fPid, &status, 0);
        }
        if (fHadDisplay)
            setenv("DISPLAY", fPreviousDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool started() const { return !fDisplay.empty(); }
    // ":N"
    const std::string& display() const { return fDisplay; }

private:
    pid_t fPid = 0;
    std::string fDisplay;
    bool fHadDisplay = false;
    std::string fPreviousDisplay;
};

} // namespace qrvtest
