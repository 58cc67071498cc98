#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"

#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "platform/PlugWrap/JUCE/JuceX11.h"
#include "platform/PlugWrap/JUCE/ProcessGroupReaper.h"
#include "platform/PlugWrap/JUCE/WebViewProtocol.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
std::mutex& helperMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& helperOverride()
{
    static std::string path;
    return path;
}

// How long a page view that was told to stop may take to close its web view before it is killed.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
std::atomic<std::chrono::milliseconds> sStopGrace{kStopGrace};
// How long a page view whose output ended is given to end, so that its report says how it ended.
constexpr auto kExitWait = std::chrono::milliseconds(500);
// The most of a failure the page view reported that its log line quotes.
constexpr size_t kMaxErrorText = 300;

void closeFd(int& ioFd)
{
    if (ioFd >= 0)
        ::close(ioFd);
    ioFd = -1;
}
} // namespace

JuceWebBrowser::JuceWebBrowser(PlugWrap::iWebBrowserEvents* iEvents, tGuard iGuard)
    : fEvents(iEvents), fGuard(std::move(iGuard))
{
    setOpaque(true);
}

JuceWebBrowser::~JuceWebBrowser()
{
    *fAlive = false;
    stopPageView();
}

std::string JuceWebBrowser::helperPath()
{
    {
        std::lock_guard<std::mutex> lock(helperMutex());
        if (!helperOverride().empty())
            return helperOverride();
    }
    // Beside the folder that holds "installData": the library's own, or the wrapper's for the engine that
    // lies in a wrapper's content.
    const OmxFiles::Path beside = OmxFiles::Path(getInstallDataFolder()).getParent();
    return UTF8FromWideString(
        beside.getChild(WideStringFromUTF8(WebViewProtocol::kHelperName)).getFullPath());
}

void JuceWebBrowser::setHelperPathForTests(const std::string& iPath)
{
    std::lock_guard<std::mutex> lock(helperMutex());
    helperOverride() = iPath;
}

void JuceWebBrowser::setStopGraceForTests(std::chrono::milliseconds iGrace)
{
    sStopGrace = iGrace.count() > 0 ? iGrace : kStopGrace;
}

bool JuceWebBrowser::startPageView(const std::string& iHelper)
{
    if (fChild > 0)
        return true;
    if (!isDisplayAvailable() || getPeer() == nullptr)
    {
        LogMessage("JuceWebBrowser: no display, the browser shows the address only");
        return false;
    }
    if (::access(iHelper.c_str(), X_OK) != 0)
    {
        LogMessage("JuceWebBrowser: no page view (%s: %s), the browser shows the address only",
                   iHelper.c_str(), std::strerror(errno));
        return false;
    }
    // The socket the page view's window embeds into; made under the editor's window.
    fEmbed = std::make_unique<juce::XEmbedComponent>(true, false);
    fEmbed->setBounds(getLocalBounds());
    addAndMakeVisible(*fEmbed);
    const unsigned long socket = fEmbed->getHostWindowID();

    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    int error = 0;
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        error = errno;
    else
    {
        // An argument vector and no shell; the child gets the two pipe ends as stdin and stdout and none of
        // the host's other files, a process group of its own (so its own helpers end with it) and default
        // signal handling whatever the host set.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        const std::string socketText = std::to_string(socket), parentText = std::to_string(::getpid());
        std::vector<char*> argv{const_cast<char*>(iHelper.c_str()), const_cast<char*>(socketText.c_str()),
                                const_cast<char*>(parentText.c_str()), nullptr};
        // The plug is an X11 window whatever the session's GTK would pick; software drawing, which every X
        // server takes.
        std::vector<std::string> settings{"GDK_BACKEND=x11", "WEBKIT_DISABLE_COMPOSITING_MODE=1"};
        std::vector<char*> envp;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            if (std::strncmp(*entry, "GDK_BACKEND=", 12) != 0 &&
                std::strncmp(*entry, "WEBKIT_DISABLE_COMPOSITING_MODE=", 32) != 0)
                envp.push_back(*entry);
        for (std::string& setting : settings)
            envp.push_back(setting.data());
        envp.push_back(nullptr);

        pid_t child = -1;
        error = posix_spawn(&child, iHelper.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error == 0)
            fChild = child;
    }
    closeFd(toChild[0]);
    closeFd(fromChild[1]);
    fToChild = toChild[1];
    fFromChild = fromChild[0];
    if (fChild <= 0)
    {
        closeFd(fToChild);
        closeFd(fFromChild);
        fEmbed.reset();
        LogMessage("JuceWebBrowser: the page view did not start (%s: %s), the browser shows the address only",
                   iHelper.c_str(), std::strerror(error));
        return false;
    }
    for (const int fd : {fFromChild, fToChild})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    startTimer(10);
    return true;
}

void JuceWebBrowser::stopPageView()
{
    stopTimer();
    fReady = false;
    fInput.clear();
    fOutput.clear();
    fLastError.clear();
    fEndedAt.reset();
    fReadError = 0;
    fPlugShown = false;
    // Its stdin closing tells the page view to close its web view and end.
    closeFd(fToChild);
    closeFd(fFromChild);
    if (fChild > 0)
    {
        // Given its grace, ended with what it started and reaped off this thread: closing never waits
        // for a web view to wind down.
        ProcessGroupReaper::endLater(fChild, sStopGrace.load());
        fChild = -1;
    }
    fEmbed.reset();
}

void JuceWebBrowser::fallBack(const std::string& iWhy)
{
    LogMessage("JuceWebBrowser: %s, the browser shows the address only", iWhy.c_str());
    stopPageView();
    // An address the page view never loaded is shown only once the plug-in side allows it.
    if (fURL.empty() && !fRequested.empty())
    {
        const std::shared_ptr<bool> alive = fAlive;
        const bool allowed = pageAboutToLoad(fRequested);
        if (!*alive)
            return;
        if (allowed)
            fURL = fRequested;
    }
    repaint();
}

bool JuceWebBrowser::send(const std::string& iLine)
{
    if (fToChild < 0)
        return false;
    if (fOutput.size() + iLine.size() + 1 > WebViewProtocol::kMaxPending)
    {
        fallBack("the page view stopped reading");
        return false;
    }
    fOutput += iLine;
    fOutput += '\n';
    return flushOutput();
}

bool JuceWebBrowser::flushOutput()
{
    // A page view that has gone must not end the host: SIGPIPE is held off this thread while writing, and
    // one the write raised is taken before it is let through again.
    sigset_t brokenPipe, previous, pending;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    size_t done = 0;
    bool gone = false;
    while (fToChild >= 0 && done < fOutput.size())
    {
        const ssize_t n = ::write(fToChild, fOutput.data() + done, fOutput.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break; // the pipe is full: the rest waits for the next timer tick
        if (n <= 0)
        {
            if (n < 0 && errno == EPIPE && !alreadyPending)
            {
                const timespec now = {};
                while (::sigtimedwait(&brokenPipe, nullptr, &now) < 0 && errno == EINTR)
                {
                }
            }
            gone = true; // the page view is gone: its output's end reports it
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    fOutput.erase(0, gone ? fOutput.size() : done);
    return !gone;
}

bool JuceWebBrowser::pageAboutToLoad(const std::string& iUrl)
{
    if (fEvents == nullptr)
        return true;
    bool allowed = true;
    const auto ask = [&] { allowed = fEvents->locationChangeRequest(iUrl); };
    if (fGuard)
        fGuard(ask);
    else
        ask();
    return allowed;
}

void JuceWebBrowser::goToURL(const std::string& iUrl)
{
    fRequested = iUrl;
    if (fChild > 0)
    {
        // The page view asks before it loads.
        send("load " + WebViewProtocol::escape(iUrl));
        return;
    }
    const std::shared_ptr<bool> alive = fAlive;
    if (!pageAboutToLoad(iUrl) || !*alive)
        return;
    fURL = iUrl;
    repaint();
}

bool JuceWebBrowser::handleReport(std::string_view iLine)
{
    const std::string_view verb = WebViewProtocol::nextField(iLine);
    if (verb == "ready")
        fReady = true;
    else if (verb == "error")
        fLastError = WebViewProtocol::unescape(iLine).substr(0, kMaxErrorText);
    else if (verb == "page")
        fURL = WebViewProtocol::unescape(iLine);
    else if (verb == "ask")
    {
        const std::string id(WebViewProtocol::nextField(iLine));
        const std::shared_ptr<bool> alive = fAlive;
        const bool allowed = pageAboutToLoad(WebViewProtocol::unescape(iLine));
        if (!*alive)
            return false;
        // A page view that stopped reading is stopped here, which may ask the plug-in side again.
        send("answer " + id + (allowed ? " 1" : " 0"));
        return *alive;
    }
    return true;
}

std::optional<std::string> JuceWebBrowser::pageViewExit() const
{
    // Looked at, not reaped: the reaper reaps it once it is stopped.
    siginfo_t info = {};
    int result;
    while ((result = ::waitid(P_PID, static_cast<id_t>(fChild), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR)
    {
    }
    if (result != 0 || info.si_pid == 0)
        return std::nullopt;
    if (info.si_code == CLD_EXITED)
        return "exit status " + std::to_string(info.si_status);
    return "signal " + std::to_string(info.si_status) + ", " + ::strsignal(info.si_status);
}

void JuceWebBrowser::timerCallback()
{
    char buffer[4096];
    bool ended = false;
    for (;;)
    {
        const ssize_t n = ::read(fFromChild, buffer, sizeof buffer);
        if (n > 0)
        {
            fInput.append(buffer, static_cast<size_t>(n));
            if (fInput.size() > WebViewProtocol::kMaxPending)
                break;
            continue;
        }
        ended = n == 0 || (errno != EAGAIN && errno != EINTR);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && ended)
            fReadError = errno;
        break;
    }
    std::vector<std::string> lines;
    WebViewProtocol::takeLines(fInput, [&](std::string_view iLine) { lines.emplace_back(iLine); });
    for (const std::string& line : lines)
    {
        if (!handleReport(line))
            return;
        if (fChild <= 0)
            return; // a report's answer found the page view stopped reading: it fell back already
    }
    if (fInput.size() > WebViewProtocol::kMaxPending)
    {
        fallBack("the page view sent a line beyond any address");
        return;
    }
    // Its plug asks to be mapped once it is ready; the embed maps and sizes it unless it missed the plug's
    // creation or the plug's own first resize, which on a loaded machine happens, and then the page would
    // never show, or show only in part.
    if (fReady && !fPlugShown && fEmbed)
        fPlugShown = showEmbeddedChildren(fEmbed->getHostWindowID());
    if (!ended && !flushOutput())
        return; // the end of its output reports it at the next tick
    if (!ended)
        return;
    // Its output ends a moment before its process: the report waits a little for how it ended.
    const auto now = std::chrono::steady_clock::now();
    if (!fEndedAt)
        fEndedAt = now;
    const std::optional<std::string> exit = pageViewExit();
    if (!exit && now - *fEndedAt < kExitWait)
        return;
    std::string why = fReady ? "the page view ended (" : "the page view did not start (";
    if (fReadError != 0)
        why += std::string("its output failed: ") + std::strerror(fReadError) + "; ";
    why += exit ? *exit : "its output closed, its process still there";
    if (!fLastError.empty())
        why += "; its last error: " + fLastError;
    fallBack(why + ")");
}

void JuceWebBrowser::paint(juce::Graphics& ioGraphics)
{
    ioGraphics.fillAll(juce::Colours::white);
    if (fEmbed)
        return;
    ioGraphics.setColour(juce::Colours::black);
    ioGraphics.drawFittedText(juce::String::fromUTF8(fURL.c_str()), getLocalBounds().reduced(4),
                              juce::Justification::topLeft, 3);
}

void JuceWebBrowser::resized()
{
    if (fEmbed)
        fEmbed->setBounds(getLocalBounds());
}
