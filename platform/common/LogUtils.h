#pragma once
// The process-wide log: printf-style lines with a thread-id prefix and scope indentation, sent to
// standard output, an optional callback and an optional log file (on a thread that queues its log, the
// line goes through the queue of QueuedLog.h instead); the trace switch with its scopes; the
// throw convention that logs every error with its source position; and the general error text.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

namespace QrvLogDetail
{
// Read without the lock on every trace line, so they are plain atomics, ready before any initialiser.
inline constinit std::atomic<int32_t> gTraceFlag{0};
inline constinit std::atomic<int32_t> gIndentation{0};
} // namespace QrvLogDetail

// Receives every finished line (prefix, indentation, message and "\n") while the log lock is held, so
// it must not wait for another thread that logs.
typedef void (*tLogCallback)(const char* iLine, void* iUser);

// One line to every sink, whatever the trace switch. Throws only when the log file's folder name is not
// valid UTF-8. // [any]
void LogMessage(const char* iFormat, ...) __attribute__((format(printf, 1, 2)));
void LogMessageV(const char* iFormat, va_list iArgs); // [any]
// A line this log formatted earlier (thread-id prefix, indentation, text and "\n") to every sink, after
// the banner when it is due: the lines the audio thread queued (QueuedLog.h). // [any]
void WriteFinishedLogLine(const char* iLine);

inline bool IsTraceEnabled() // [any]
{
    return QrvLogDetail::gTraceFlag.load(std::memory_order_relaxed) != 0;
}
void SetTraceEnabled(bool iOn); // [any]

// Settles a log file's name when its first line comes, so a run that logs nothing holds nothing for it.
class iLogFileClaim
{
public:
    virtual ~iLogFileClaim() = default;
    // The path the file takes, with what keeps it this run's own (a lock) taken. Called under the log's
    // lock, once for each try at making the file: it must not wait for a thread that logs. // [any]
    virtual std::string claimLogFile() = 0;
};

// The next line empties the file (making its missing folders) before it is written; a line the file
// cannot take goes to the console even where only lines without a file go there (LogConsole.h). With a
// claim the path is the planned one: the claim settles it at that line, and is let go once the file is
// made.
void SetLogFile(const std::string& iPath, std::shared_ptr<iLogFileClaim> iClaim = nullptr); // [any]
std::string GetLogFile();                                                                   // [any]
// Counts the log file's changes of path (a new file, or a claim that settled on another name). // [any]
uint64_t GetLogFileChanges();
// An empty text restores the default banner; the banner is written again before the next line.
void SetBuildInfoText(const std::string& iText); // [any]
std::string GetBuildInfoText();                  // [any]
// A null callback removes the sink.
void SetLogCallback(tLogCallback iCallback, void* iUser); // [any]
// Sends the lines to standard error instead of standard output: for tools whose output is their result.
void SetLogOnStandardError(bool iOn); // [any]
// Whether a line logged now is written to standard error (the console there, and not left to a file).
bool LogReachesStandardError(); // [any]
// The text that begins every fatal-error alert; an empty text restores the two defaults.
std::string GetGeneralErrorMessage(bool iOutOfMemory); // [any]
void SetGeneralErrorMessage(const std::string& iText); // [any]

// Brackets a scope with "name {" and "}" while tracing is on and indents every line in between, on
// every thread. Unarmed (no text) it does nothing at all.
class cTraceScope
{
public:
    explicit cTraceScope(const char* iText) : fArmed(iText != nullptr) // [any]
    {
        if (fArmed)
            enter(iText);
    }
    ~cTraceScope() // [any]
    {
        if (fArmed)
            leave();
    }
    cTraceScope(const cTraceScope&) = delete;
    cTraceScope& operator=(const cTraceScope&) = delete;

private:
    static void enter(const char* iText);
    static void leave();

    bool fArmed;
};

namespace QrvLogDetail
{
template <class tMake> using tThrown = std::decay_t<std::invoke_result_t<tMake&>>;

// An exception object: its text is logged, then a freshly made one leaves.
template <class tMake>
requires std::is_base_of_v<std::exception, tThrown<tMake>>
[[noreturn]] void ThrowLogged(tMake&& iMake)
{
    {
        const tThrown<tMake> first = iMake();
        LogMessage("%s", first.what());
    }
    throw iMake();
}

// Anything else (a bare text) has been logged by the caller and is dropped: execution goes on.
template <class tMake>
requires(!std::is_base_of_v<std::exception, tThrown<tMake>>) void ThrowLogged(tMake&& iMake)
{
    (void)iMake();
}
} // namespace QrvLogDetail

#define QRV_LOG_CONCAT_(a, b) a##b
#define QRV_LOG_CONCAT(a, b) QRV_LOG_CONCAT_(a, b)

// A line only while tracing is on; the arguments are not evaluated otherwise.
#define QRV_TRACE(...)                                                                                       \
    do                                                                                                       \
    {                                                                                                        \
        if (IsTraceEnabled())                                                                                \
            LogMessage(__VA_ARGS__);                                                                         \
    } while (false)

#define QRV_TRACE_SCOPE(iName)                                                                               \
    cTraceScope QRV_LOG_CONCAT(qrvTraceScope, __COUNTER__)(IsTraceEnabled() ? (iName) : nullptr)

// Logs the throw with the expression's source text and position inside an "Exception thrown" scope, then
// throws the value when it is an exception (made twice: once for its logged text, once to leave). A bare
// text is logged and dropped, and execution continues after the macro.
#define QRV_THROW(...)                                                                                       \
    do                                                                                                       \
    {                                                                                                        \
        cTraceScope qrvThrowScope("Exception thrown");                                                       \
        LogMessage("Exception %s thrown at %s:%d", #__VA_ARGS__, __FILE__, __LINE__);                        \
        QrvLogDetail::ThrowLogged([&]() { return __VA_ARGS__; });                                            \
    } while (false)
