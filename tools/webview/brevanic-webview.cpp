// The page view of the editor's web browser, a program of its own so that GTK and WebKit never load
// into the host's process: a GtkPlug embedded (XEmbed) in the socket window the editor names, holding
// one web view. Commands arrive on stdin, reports leave on stdout (WebViewProtocol.h). Every navigation
// waits for the editor's answer. The program ends when its parent goes, when stdin closes, or on SIGTERM.
#include "platform/PlugWrap/JUCE/WebViewProtocol.h"

#include <glib-unix.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
int sOut = -1;
pthread_t sMainThread;
std::string sInput;
long sNextDecision = 1;
std::map<long, WebKitPolicyDecision*> sDecisions;
WebKitWebView* sView = nullptr;
GtkWidget* sPlug = nullptr;

void quit()
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

// One line to the editor. Any thread: lines never mix.
void send(const std::string& iLine)
{
    static std::mutex sMutex;
    const std::lock_guard<std::mutex> lock(sMutex);
    const std::string line = iLine + "\n";
    size_t done = 0;
    while (done < line.size())
    {
        const ssize_t n = write(sOut, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // The editor is gone: the main loop ends (a library's thread leaves that to the next report
            // of the main thread).
            if (pthread_equal(pthread_self(), sMainThread))
                quit();
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Tells the editor of a failure, for its log. Any thread: the libraries log from theirs.
void sendError(std::string_view iText)
{
    send("error " + WebViewProtocol::escape(iText.substr(0, 300)));
}

// A failure of this program's own: on stderr, and in the editor's log.
void reportError(const std::string& iText)
{
    std::fprintf(stderr, "%s\n", iText.c_str());
    sendError(iText);
}

// The libraries' warnings and errors reach stderr as they always do, and the editor's log too.
GLogWriterOutput writeLog(GLogLevelFlags iLevel, const GLogField* iFields, gsize iCount, gpointer iUser)
{
    if ((iLevel & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0)
        for (gsize i = 0; i < iCount; ++i)
            if (std::string_view(iFields[i].key) == "MESSAGE" && iFields[i].length < 0)
                sendError(static_cast<const char*>(iFields[i].value));
    return g_log_writer_default(iLevel, iFields, iCount, iUser);
}

void answer(long iId, bool iAllow)
{
    const auto found = sDecisions.find(iId);
    if (found == sDecisions.end())
        return;
    if (iAllow)
        webkit_policy_decision_use(found->second);
    else
        webkit_policy_decision_ignore(found->second);
    g_object_unref(found->second);
    sDecisions.erase(found);
}

void command(std::string_view iLine)
{
    const std::string_view verb = WebViewProtocol::nextField(iLine);
    if (verb == "load" && sView != nullptr)
        webkit_web_view_load_uri(sView, WebViewProtocol::unescape(iLine).c_str());
    else if (verb == "answer")
    {
        const std::string id(WebViewProtocol::nextField(iLine));
        answer(std::strtol(id.c_str(), nullptr, 10), iLine == "1");
    }
}

gboolean onInput(GIOChannel*, GIOCondition, gpointer)
{
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return TRUE;
    if (n <= 0)
    {
        quit();
        return FALSE;
    }
    sInput.append(buffer, static_cast<size_t>(n));
    WebViewProtocol::takeLines(sInput, command);
    return TRUE;
}

// Navigations (new windows included, which open here) wait for the editor; responses are the view's own.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* iDecision, WebKitPolicyDecisionType iType,
                        gpointer)
{
    if (iType != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        iType != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(iDecision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(navigation));
    const char* uri = webkit_uri_request_get_uri(request);
    if (iType == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        // No second window: the page opens in this view, which asks again.
        webkit_policy_decision_ignore(iDecision);
        if (sView != nullptr)
            webkit_web_view_load_uri(sView, uri);
        return TRUE;
    }
    const long id = sNextDecision++;
    sDecisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(iDecision));
    send("ask " + std::to_string(id) + " " + WebViewProtocol::escape(uri ? uri : ""));
    return TRUE;
}

void onLoadChanged(WebKitWebView* iView, WebKitLoadEvent iEvent, gpointer)
{
    if (iEvent == WEBKIT_LOAD_COMMITTED)
    {
        const char* uri = webkit_web_view_get_uri(iView);
        send(std::string("page ") + WebViewProtocol::escape(uri ? uri : ""));
    }
}

gboolean onTerminate(gpointer)
{
    quit();
    return G_SOURCE_REMOVE;
}
} // namespace

int main(int iArgc, char** iArgv)
{
    // argv: the socket window, the parent's process id.
    const char* const usage = "usage: brevanic-webview SOCKET-WINDOW PARENT-PID\n"
                              "The editor's page view, started by the plug-in library; not run by hand.\n";
    if (iArgc == 2 && (std::string_view(iArgv[1]) == "--help" || std::string_view(iArgv[1]) == "-h"))
    {
        std::fputs(usage, stdout);
        return 0;
    }
    // An option is named wherever it stands: it takes none.
    for (int i = 1; i < iArgc; ++i)
        if (iArgv[i][0] == '-' && iArgv[i][1] != '\0')
        {
            std::fprintf(stderr, "brevanic-webview: unknown option: %s\n%s", iArgv[i], usage);
            return 2;
        }
    if (iArgc != 3)
    {
        std::fputs(usage, stderr);
        return 2;
    }
    sMainThread = pthread_self();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The web engine's processes, and theirs, are this program's to reap: none outlives it, not as a zombie.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (getppid() != static_cast<pid_t>(std::strtol(iArgv[2], nullptr, 10)))
        return 1; // the parent went before the line above: nobody reads the reports
    std::signal(SIGPIPE, SIG_IGN);
    // Reports have stdout to themselves: anything a library prints goes to stderr.
    sOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    g_log_set_writer_func(writeLog, nullptr, nullptr);
    const auto socket = static_cast<Window>(std::strtoul(iArgv[1], nullptr, 10));
    if (sOut < 0 || socket == 0)
    {
        reportError(std::string("no report pipe or no socket window: ") + iArgv[1]);
        return 1;
    }
    if (!gtk_init_check(nullptr, nullptr))
    {
        const char* display = std::getenv("DISPLAY");
        reportError(std::string("GTK cannot open the display ") + (display ? display : "(none)"));
        return 1;
    }

    sPlug = gtk_plug_new(socket);
    sView = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(sPlug), GTK_WIDGET(sView));
    g_signal_connect(sView, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(sView, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    // The editor may take its socket away before this program has ended: the plug is destroyed then.
    g_signal_connect(sPlug, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer)
                                {
                                    // The view went with it: nothing may load into it from here on.
                                    sPlug = nullptr;
                                    sView = nullptr;
                                    quit();
                                }),
                     nullptr);
    gtk_widget_show_all(sPlug);

    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_io_channel_unref(input);
    g_unix_signal_add(SIGTERM, onTerminate, nullptr);
    send("ready");
    gtk_main();

    for (auto& [id, decision] : sDecisions)
    {
        webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
    }
    sDecisions.clear();
    if (sPlug != nullptr)
        gtk_widget_destroy(sPlug);
    // The parent made this program's process group its own: everything else in it is the web engine's.
    std::signal(SIGTERM, SIG_IGN);
    kill(0, SIGTERM);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR)
    {
    }
    return 0;
}
