#pragma once
// The editor's web browser child. The page view is a helper program of ours (brevanic-webview, beside
// the library) in a child process, its GTK window embedded over this component through XEmbed, so that
// GTK and WebKit never load into the host's process. Each navigation the view is about to make is asked
// of the plug-in side first and stops when refused. Without a display, or when the helper is missing or
// fails, it stays a plain child that shows the address it holds, taken only when the plug-in side allows
// it. Message thread.
#include "platform/PlugWrap/iWebBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace juce
{
class XEmbedComponent;
}

class JuceWebBrowser : public juce::Component, public PlugWrap::iWebBrowser, private juce::Timer
{
public:
    // Runs one call into the plug-in side for a report of the page view (the editor holds its lock there).
    using tGuard = std::function<void(const std::function<void()>&)>;

    // iEvents is not owned and may be null (then every address is allowed).
    explicit JuceWebBrowser(PlugWrap::iWebBrowserEvents* iEvents, tGuard iGuard = {});
    // Tells the page view to end; its process is ended and reaped without waiting here.
    ~JuceWebBrowser() override;

    // Starts the page view over this component, which must be on the desktop. False, with one log line
    // and nothing left running, when there is no display or the helper cannot be started.
    bool startPageView(const std::string& iHelper);
    // Where the library looks for the helper: beside its own file, or beside the wrapper whose content
    // holds it.
    static std::string helperPath();
    static void setHelperPathForTests(const std::string& iPath);
    // The grace a stopped page view gets before it is killed; zero or less restores the default.
    static void setStopGraceForTests(std::chrono::milliseconds iGrace);

    void goToURL(const std::string& iUrl) override;
    void paint(juce::Graphics& ioGraphics) override;
    void resized() override;

    // Before a page load: whether to go there.
    bool pageAboutToLoad(const std::string& iUrl);
    // The page shown: the address last taken, or the page the view last committed.
    const std::string& getURL() const { return fURL; }
    // The page view's process, or -1 when there is none.
    pid_t getPageViewProcess() const { return fChild; }
    // The page view answered that it runs.
    bool isPageViewReady() const { return fReady; }

private:
    void timerCallback() override;
    // One report of the page view; false when this browser was deleted meanwhile.
    bool handleReport(std::string_view iLine);
    // Queues a line for the page view and writes what the pipe takes now: a page view that stops reading
    // never holds the message thread. False when it left too much unread (then it is stopped).
    bool send(const std::string& iLine);
    // Writes what is queued, as far as the pipe takes it; false when the page view is gone.
    bool flushOutput();
    // The page view failed: one log line, and the plain child from here on.
    void fallBack(const std::string& iWhy);
    // How the page view's process ended ("exit status 1", "signal 6, Aborted"), or none while it runs.
    std::optional<std::string> pageViewExit() const;
    void stopPageView();

    PlugWrap::iWebBrowserEvents* fEvents;
    tGuard fGuard;
    std::string fURL;
    // The address last asked for, shown by the plain child when the page view fails before it loads.
    std::string fRequested;
    std::unique_ptr<juce::XEmbedComponent> fEmbed;
    pid_t fChild = -1;
    int fToChild = -1;
    int fFromChild = -1;
    std::string fInput;
    std::string fOutput;
    // The last failure the page view reported.
    std::string fLastError;
    // When its output ended, while its end is awaited, and the error that ended it if it was not its end.
    std::optional<std::chrono::steady_clock::time_point> fEndedAt;
    int fReadError = 0;
    bool fReady = false;
    // The page view's plug has been seen on the screen.
    bool fPlugShown = false;
    // Cleared by the destructor: a call into the plug-in side may delete this browser.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
