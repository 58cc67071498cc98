#include "platform/common/LogUtils.h"

#include "platform/common/LogConsole.h"
#include "platform/common/QueuedLog.h"
#include "platform/common/StringUtils.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <utility>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr size_t kPrefixLength = 18;      // 16 hex digits of the thread id and two spaces
constexpr size_t kMaxIndentedText = 4094; // indentation and message together
constexpr size_t kMaxLine = kPrefixLength + kMaxIndentedText + 1; // and "\n"

const char kDefaultBanner[] = "Built on " __DATE__ "\nLinux\n";
const char kOutOfMemoryText[] =
    "Sorry! You seem to have run out of memory! Make sure you are running in 64 bit, and "
    "that you have enough RAM\n\n Error information:\n\n";
const char kSeriousErrorText[] =
    "Sorry! A serious error occurred, try running the QRV Online Installer again. If "
    "this does not fix the problem, contact support.\n\n Error information:\n\n";

struct LogState
{
    std::recursive_mutex fLock; // re-entrant: the banner and a failing sink log again under it
    std::string fBuildInfo;
    std::string fLogPath;
    std::shared_ptr<iLogFileClaim> fClaim; // until the file is made
    std::string fGeneralError;
    tLogCallback fCallback = nullptr;
    void* fCallbackUser = nullptr;
    bool fBannerWritten = false;
    bool fFirstWritePending = false;
    bool fInFileSink = false;
    bool fOnStandardError = false;
    bool fConsoleOnlyWithoutFile = false;
};

std::atomic<uint64_t> gLogFileChanges{0};

// Made on first use and never destroyed, so initialisers and destructors of static objects may log.
LogState& State()
{
    alignas(LogState) static unsigned char sStorage[sizeof(LogState)];
    static LogState* const sState = new (sStorage) LogState;
    return *sState;
}

// The state with the log lock held while the object lives.
class cLockedState
{
public:
    cLockedState() : fState(State()), fLock(fState.fLock) {}
    LogState* operator->() { return &fState; }
    LogState& operator*() { return fState; }

private:
    LogState& fState;
    std::lock_guard<std::recursive_mutex> fLock;
};

void FormatPrefix(char* oPrefix)
{
    static const char kHex[] = "0123456789ABCDEF";
    uint64_t id = static_cast<uint64_t>(gettid());
    for (int i = 15; i >= 0; --i, id >>= 4)
        oPrefix[i] = kHex[id & 15];
    oPrefix[16] = ' ';
    oPrefix[17] = ' ';
}

bool WriteAll(int iFd, const char* iBytes, size_t iLength)
{
    while (iLength > 0)
    {
        const ssize_t written = write(iFd, iBytes, iLength);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        iBytes += written;
        iLength -= static_cast<size_t>(written);
    }
    return true;
}

// Every missing level of the folder, outermost first: made only when the log has its first line, so a
// start that logs nothing leaves no folder. The folder must be valid UTF-8; the results of the creations,
// "already exists" included, are ignored (opening the file tells).
void MakeFolderChainUTF8(const std::string& iPath)
{
    (void)UTF16FromUTF8(iPath);
    for (size_t slash = iPath.find('/', 1); slash != std::string::npos; slash = iPath.find('/', slash + 1))
        (void)mkdir(iPath.substr(0, slash).c_str(), 0755);
    (void)mkdir(iPath.c_str(), 0755);
}

// Opened and closed per line, so every line is on disk at once and other programs can read the file.
// False when the line could not be written.
bool AppendToLogFile(LogState& ioState, const char* iLine)
{
    const std::string& path = ioState.fLogPath;
    if (ioState.fFirstWritePending)
    {
        if (ioState.fClaim)
        {
            std::string claimed = ioState.fClaim->claimLogFile();
            if (claimed != path)
            {
                ioState.fLogPath = std::move(claimed);
                gLogFileChanges.fetch_add(1);
            }
            if (path.empty())
                return false; // no name could be had: no file, the console keeps the lines
        }
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0)
            MakeFolderChainUTF8(path.substr(0, slash));
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false; // the next line tries the folder and the truncation again
        close(fd);
        ioState.fFirstWritePending = false;
        ioState.fClaim.reset(); // the file is there: no later claim may take its name
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    char out[2 * kMaxLine];
    size_t length = 0;
    for (const char* p = iLine; *p != 0; ++p)
    {
        if (*p == '\r')
            continue;
        if (*p == '\n')
            out[length++] = '\r';
        out[length++] = *p;
    }
    const bool written = WriteAll(fd, out, length);
    close(fd);
    return written;
}

void WriteToConsole(const LogState& iState, const char* iLine)
{
    std::FILE* stream = iState.fOnStandardError ? stderr : stdout;
    std::fputs(iLine, stream);
    std::fflush(stream);
}

// Left to the file, the console still gets a line the file cannot take, so no line is lost.
bool ConsoleAfterFile(const LogState& iState)
{
    return iState.fConsoleOnlyWithoutFile && !iState.fLogPath.empty();
}

void SendToSinks(LogState& ioState, const char* iLine)
{
    const bool consoleAfterFile = ConsoleAfterFile(ioState);
    if (!consoleAfterFile)
        WriteToConsole(ioState, iLine);
    if (ioState.fCallback)
        ioState.fCallback(iLine, ioState.fCallbackUser);
    // A line logged while the file sink fails (a bad folder name throws through the throw convention)
    // must not enter the sink again, or it would recurse without end.
    if (!ioState.fLogPath.empty() && !ioState.fInFileSink)
    {
        struct InSink
        {
            bool& fFlag;
            explicit InSink(bool& ioFlag) : fFlag(ioFlag) { fFlag = true; }
            ~InSink() { fFlag = false; }
        } inSink(ioState.fInFileSink);
        if (!AppendToLogFile(ioState, iLine) && consoleAfterFile)
            WriteToConsole(ioState, iLine);
    }
    else if (consoleAfterFile)
        WriteToConsole(ioState, iLine);
}

} // namespace

void LogMessage(const char* iFormat, ...)
{
    va_list args;
    va_start(args, iFormat);
    LogMessageV(iFormat, args);
    va_end(args);
}

namespace
{
// Prefix, indentation, the formatted text cut to fit, and "\n", into oLine of kMaxLine + 1 bytes.
void FormatLine(char* oLine, const char* iFormat, va_list iArgs)
{
    FormatPrefix(oLine);
    const size_t indentation =
        2 * static_cast<size_t>(QrvLogDetail::gIndentation.load(std::memory_order_relaxed) & 0xFF);
    std::memset(oLine + kPrefixLength, ' ', indentation);
    char* const text = oLine + kPrefixLength + indentation;
    const size_t limit = kMaxIndentedText - indentation;
    int formatted = 0;
    {
        cCLocaleScope cLocale;
        formatted = std::vsnprintf(text, limit + 1, iFormat, iArgs);
    }
    const size_t length = formatted < 0 ? 0 : std::min(static_cast<size_t>(formatted), limit);
    text[length] = '\n';
    text[length + 1] = 0;
}
} // namespace

void LogMessageV(const char* iFormat, va_list iArgs)
{
    char line[kMaxLine + 1];
    FormatLine(line, iFormat, iArgs);
    // The audio thread takes no lock and touches no file or stdout: the message thread writes it later.
    if (IsLogQueuedOnThisThread())
        QueueLogLine(line);
    else
        WriteFinishedLogLine(line);
}

void WriteFinishedLogLine(const char* iLine)
{
    cLockedState state;
    if (!state->fBannerWritten)
    {
        state->fBannerWritten = true;
        LogMessage("%s", GetBuildInfoText().c_str());
    }
    SendToSinks(*state, iLine);
}

void SetTraceEnabled(bool iOn)
{
    QrvLogDetail::gTraceFlag.store(iOn ? 1 : 0, std::memory_order_relaxed);
}

void cTraceScope::enter(const char* iText)
{
    if (IsTraceEnabled())
        LogMessage("%s {", iText);
    QrvLogDetail::gIndentation.fetch_add(1);
}

void cTraceScope::leave()
{
    QrvLogDetail::gIndentation.fetch_sub(1);
    if (IsTraceEnabled())
        LogMessage("}");
}

void SetLogFile(const std::string& iPath, std::shared_ptr<iLogFileClaim> iClaim)
{
    std::shared_ptr<iLogFileClaim> previous; // let go after the log's lock: its release may log
    {
        cLockedState state;
        state->fLogPath = iPath;
        state->fFirstWritePending = true;
        previous = std::exchange(state->fClaim, std::move(iClaim));
        gLogFileChanges.fetch_add(1);
    }
}

uint64_t GetLogFileChanges()
{
    return gLogFileChanges.load();
}

std::string GetLogFile()
{
    cLockedState state;
    return state->fLogPath;
}

void SetBuildInfoText(const std::string& iText)
{
    cLockedState state;
    state->fBuildInfo = iText;
    state->fBannerWritten = false;
}

std::string GetBuildInfoText()
{
    cLockedState state;
    return state->fBuildInfo.empty() ? std::string(kDefaultBanner) : state->fBuildInfo;
}

void SetLogCallback(tLogCallback iCallback, void* iUser)
{
    cLockedState state;
    state->fCallback = iCallback;
    state->fCallbackUser = iUser;
}

void SetLogOnStandardError(bool iOn)
{
    cLockedState state;
    state->fOnStandardError = iOn;
}

bool LogReachesStandardError()
{
    cLockedState state;
    return state->fOnStandardError && !ConsoleAfterFile(*state);
}

void SetLogConsoleOnlyWithoutFile(bool iOn)
{
    cLockedState state;
    state->fConsoleOnlyWithoutFile = iOn;
}

std::string GetGeneralErrorMessage(bool iOutOfMemory)
{
    cLockedState state;
    if (!state->fGeneralError.empty())
        return state->fGeneralError;
    return iOutOfMemory ? kOutOfMemoryText : kSeriousErrorText;
}

void SetGeneralErrorMessage(const std::string& iText)
{
    cLockedState state;
    state->fGeneralError = iText;
}
