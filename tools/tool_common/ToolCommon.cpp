/*
 * Shared helpers for the command-line tools: usage and error reporting through cToolUsage, strict
 * number parsing, printable escaping of text, bounded file reads and path checks, and output files
 * written beside their target and renamed into place. A SIGINT or SIGTERM handler, installed once,
 * removes the registered temporary files and folders, runs the registered cleanups and exits. The
 * handler and the registering code share fixed tables of paths, each with an atomic in-use flag
 * that is set only after its path is copied in. An output file goes through open, writes on
 * file(), finish, then commit; discard, also run by the destructor, removes a temporary that was
 * never committed.
 */
#include "tools/tool_common/ToolCommon.h"

#include "platform/common/LogConsole.h"
#include "platform/common/LogUtils.h"
#include "platform/common/SignalSafeListing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
// The stdio buffer of each output file, allocated on its first open and reused when the object is
// opened again.
constexpr size_t kOutputBufferBytes = 256 * 1024;

// The temporary files a signal removes. Fixed storage, so the handler only reads memory and unlinks.
constexpr int kSlots = 16;
// This includes the terminating NUL: claimSlotIn refuses paths of this length or longer.
constexpr size_t kPathBytes = 4096;
char gTemporaries[kSlots][kPathBytes];
// The handler reads a slot's path only while its flag is true, and the flag is stored after the
// path is copied.
std::atomic<bool> gInUse[kSlots];

// Temporary folders, removed whole, and further cleanups: fixed storage as above.
constexpr int kFolderSlots = 4;
char gFolders[kFolderSlots][kPathBytes];
std::atomic<bool> gFolderInUse[kFolderSlots];
constexpr int kCleanups = 4;
// A null entry is a free slot; AddToolSignalCleanup fills slots by compare-exchange.
std::atomic<void (*)()> gCleanups[kCleanups];

// Removes what the folder open at iFolder holds, with async-signal-safe calls only; a few levels deep at
// most, as the tools' temporary folders are.
void removeContentsAt(int iFolder, int iDepth)
{
    // Entries removed while listed may hide others: list again until a pass removes nothing.
    for (bool removed = true; removed;)
    {
        // Each pass starts as removing nothing; the loop ends after the first pass in which no
        // entry was removed.
        removed = false;
        ::lseek(iFolder, 0, SEEK_SET);
        ListFolderForSignal(iFolder,
                            [&](const char* iName)
                            {
                                // Each entry is first tried as a file; unlinkat without
                                // AT_REMOVEDIR fails on a folder, which then goes to the branch
                                // below.
                                if (::unlinkat(iFolder, iName, 0) == 0)
                                {
                                    removed = true;
                                    return;
                                }
                                // Below 16 levels a folder is not opened, so its contents stay and
                                // the rmdir of its parent fails; O_NOFOLLOW keeps a link from
                                // being entered.
                                const int sub =
                                    iDepth < 16 ? ::openat(iFolder, iName,
                                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                                : -1;
                                if (sub < 0)
                                    return;
                                removeContentsAt(sub, iDepth + 1);
                                ::close(sub);
                                // An earlier removal in this pass keeps removed true even when
                                // this folder cannot go.
                                removed = ::unlinkat(iFolder, iName, AT_REMOVEDIR) == 0 || removed;
                            });
    }
}

// The handler uses only atomic loads, unlink, open, close, rmdir and _exit; the exit status is 128
// plus the signal, so SIGINT (2) gives 130.
extern "C" void removeTemporariesAndExit(int iSignal)
{
    for (int i = 0; i < kSlots; ++i)
        if (gInUse[i].load())
            ::unlink(gTemporaries[i]);
    for (int i = 0; i < kFolderSlots; ++i)
        if (gFolderInUse[i].load())
        {
            // When the folder cannot be opened its contents stay, but rmdir is still tried in case
            // it is already empty.
            const int folder = ::open(gFolders[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder >= 0)
            {
                removeContentsAt(folder, 0);
                ::close(folder);
            }
            ::rmdir(gFolders[i]);
        }
    // Cleanups run only after the files and folders are gone.
    for (int i = 0; i < kCleanups; ++i)
        if (void (*cleanup)() = gCleanups[i].load())
            cleanup();
    ::_exit(128 + iSignal);
}

void installSignalHandlers()
{
    // Every helper that registers something calls this, and the flag installs the handlers only
    // once per process.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       struct sigaction action = {};
                       action.sa_handler = removeTemporariesAndExit;
                       // The handler exits: a second signal while it removes files would run it again
                       // inside itself.
                       sigemptyset(&action.sa_mask);
                       // Both signals stay blocked while the handler runs, so neither can
                       // interrupt it.
                       sigaddset(&action.sa_mask, SIGINT);
                       sigaddset(&action.sa_mask, SIGTERM);
                       ::sigaction(SIGINT, &action, nullptr);
                       ::sigaction(SIGTERM, &action, nullptr);
                   });
}

// A free slot of the table holding iPath from now on, or -1.
template <int tSlots>
int claimSlotIn(char (&oPaths)[tSlots][kPathBytes], std::atomic<bool> (&ioInUse)[tSlots],
                const std::string& iPath)
{
    // A path that cannot fit with its NUL gets no slot, and its file is then not removed on a
    // signal.
    if (iPath.size() >= kPathBytes)
        return -1;
    // The mutex orders claims between threads; the handler takes no lock and relies on the flag
    // alone.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < tSlots; ++i)
        if (!ioInUse[i].load())
        {
            std::memcpy(oPaths[i], iPath.c_str(), iPath.size() + 1);
            ioInUse[i].store(true);
            return i;
        }
    return -1;
}

int claimSlot(const std::string& iPath)
{
    return claimSlotIn(gTemporaries, gInUse, iPath);
}

// The umask can only be read by setting it, so it is set to 022 and restored at once; the value is
// cached after the first call.
mode_t processUmask()
{
    static const mode_t mask = []
    {
        const mode_t value = ::umask(022);
        ::umask(value);
        return value;
    }();
    return mask;
}

std::string reason(int iErrno)
{
    return std::strerror(iErrno);
}
} // namespace

// Any argument counts, even one that is the value of an option.
bool cToolUsage::asksForHelp(int iArgc, char** iArgv)
{
    for (int i = 1; i < iArgc; ++i)
        if (std::strcmp(iArgv[i], "--help") == 0 || std::strcmp(iArgv[i], "-h") == 0)
            return true;
    return false;
}

int cToolUsage::help() const
{
    // Help goes to standard output and succeeds.
    std::fputs(fText, stdout);
    return 0;
}

int cToolUsage::usage() const
{
    // Usage faults print the usage text on standard error and exit with 2.
    std::fputs(fText, stderr);
    return 2;
}

int cToolUsage::usage(const std::string& iWhy) const
{
    std::fprintf(stderr, "%s: %s\n", fName, iWhy.c_str());
    return usage();
}

int cToolUsage::fail(const std::string& iWhy) const
{
    // Flushing first keeps results already printed ahead of the error when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", fName, iWhy.c_str());
    return 1;
}

int cToolUsage::unknownOption(const std::string& iArg) const
{
    return usage("unknown option: " + iArg);
}

int cToolUsage::badValue(const std::string& iOption, const std::string& iValue,
                         const std::string& iWhat) const
{
    return usage(iOption + " " + iValue + ": not " + iWhat);
}

// Picks the message for an argument the caller could not accept: an option that needs a value but
// came last, an unknown option, or else the plain usage text.
int cToolUsage::usageAt(const std::string& iArg, std::initializer_list<std::string_view> iWithValue) const
{
    if (std::find(iWithValue.begin(), iWithValue.end(), iArg) != iWithValue.end())
        return usage(iArg + " without its value");
    return isOption(iArg) ? unknownOption(iArg) : usage();
}

bool cToolUsage::isOption(const std::string& iArg)
{
    // A lone "-" is not an option, and "-5" or "-.5" are negative numbers, not options.
    return iArg.size() > 1 && iArg[0] == '-' && !std::isdigit(static_cast<unsigned char>(iArg[1])) &&
           iArg[1] != '.';
}

const char* cToolUsage::findUnknownOption(int iArgc, char** iArgv,
                                          std::initializer_list<std::string_view> iKnown,
                                          std::initializer_list<std::string_view> iWithValue)
{
    const auto among = [](std::initializer_list<std::string_view> iList, std::string_view iArg)
    { return std::find(iList.begin(), iList.end(), iArg) != iList.end(); };
    for (int i = 1; i < iArgc; ++i)
    {
        // The argument after a value-taking option is skipped, so in "--root -x" the "-x" is the
        // value, not an unknown option.
        if (among(iWithValue, iArgv[i]))
            ++i;
        else if (isOption(iArgv[i]) && !among(iKnown, iArgv[i]))
            return iArgv[i];
    }
    return nullptr;
}

bool ParseToolNumber(const char* iText, double iMin, double iMax, double& oValue)
{
    const char* end = iText + std::strlen(iText);
    double value = 0.0;
    const auto [at, error] = std::from_chars(iText, end, value);
    // The whole text must be read: from_chars stops at "1.5x" before the x, and it takes no
    // leading space or "+"; NaN, infinities and values outside the inclusive range are refused.
    if (error != std::errc() || at != end || !std::isfinite(value) || value < iMin || value > iMax)
        return false;
    oValue = value;
    return true;
}

namespace
{
// The length of the UTF-8 sequence of a printable character at iText, or 0.
size_t printableSequence(std::string_view iText)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(iText[i]); };
    const unsigned char lead = byte(0);
    // A lead byte of F0 to F4 starts four bytes, E0 to EF three, C2 to DF two; 80 to C1 start no
    // sequence.
    const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || iText.size() < length)
        return 0;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "é", C3 A9: 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    // The floors refuse overlong forms; for two bytes 0xA0 also refuses the control characters
    // 0x80 to 0x9F, and surrogates are refused below.
    const uint32_t least = length == 2 ? 0xA0 : length == 3 ? 0x800 : 0x10000;
    const bool valid = code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return valid ? length : 0;
}
} // namespace

// Printable ASCII, backslash included, is copied as is; newline, return and tab become "\n", "\r"
// and "\t"; a printable UTF-8 sequence is kept whole; any other byte becomes "\xHH", so 0x1B
// becomes "\x1B".
std::string PrintableToolText(std::string_view iText)
{
    std::string text;
    for (size_t at = 0; at < iText.size();)
    {
        const unsigned char c = static_cast<unsigned char>(iText[at]);
        const size_t sequence = c >= 0x80 ? printableSequence(iText.substr(at)) : 0;
        if (sequence > 0)
        {
            text.append(iText.substr(at, sequence));
            at += sequence;
            continue;
        }
        ++at;
        if (c >= 0x20 && c < 0x7F)
            text += char(c);
        else if (c == '\n' || c == '\r' || c == '\t')
            text += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        else
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(c));
            text += escaped;
        }
    }
    return text;
}

bool ParseToolWhole(const char* iText, long long iMin, long long iMax, long long& oValue)
{
    const char* end = iText + std::strlen(iText);
    long long value = 0;
    const auto [at, error] = std::from_chars(iText, end, value);
    // Unlike the decimal parser this takes no fraction, and the bounds are inclusive.
    if (error != std::errc() || at != end || at == iText || value < iMin || value > iMax)
        return false;
    oValue = value;
    return true;
}

namespace
{
// Opens a regular file that is not empty and at most iMaxBytes long: its descriptor and size, or -1 with
// "PATH: reason" in oError.
int openToolFile(const std::string& iPath, uint64_t iMaxBytes, off_t& oSize, std::string& oError)
{
    // Without blocking, so a pipe without a writer is refused rather than waited for.
    const int fd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info = {};
    // Open and fstat failures share one message carrying errno.
    if (fd < 0 || ::fstat(fd, &info) != 0)
    {
        oError = iPath + ": " + reason(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const auto refuse = [&](const std::string& iWhy)
    {
        ::close(fd);
        oError = iPath + ": " + iWhy;
        return -1;
    };
    // The folder case is tested first so it gets its own message before the general non-regular
    // one.
    if (S_ISDIR(info.st_mode))
        return refuse("a folder, not a file");
    if (!S_ISREG(info.st_mode))
        return refuse("not a regular file");
    if (info.st_size == 0)
        return refuse("an empty file");
    // The size checked is the one fstat gave; reading later trusts it.
    if (uint64_t(info.st_size) > iMaxBytes)
        return refuse("larger than " + std::to_string(iMaxBytes) + " bytes");
    oSize = info.st_size;
    return fd;
}
} // namespace

bool CheckToolFile(const std::string& iPath, std::string& oError, uint64_t iMaxBytes)
{
    off_t size = 0;
    const int fd = openToolFile(iPath, iMaxBytes, size, oError);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool ReadToolFile(const std::string& iPath, std::vector<uint8_t>& oBytes, std::string& oError,
                  uint64_t iMaxBytes)
{
    off_t size = 0;
    const int fd = openToolFile(iPath, iMaxBytes, size, oError);
    if (fd < 0)
        return false;
    // The buffer is sized from fstat; a file that shrinks while read ends with a read of 0 and
    // fails below.
    oBytes.resize(size_t(size));
    size_t done = 0;
    while (done < oBytes.size())
    {
        const ssize_t n = ::read(fd, oBytes.data() + done, oBytes.size() - done);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            oError = iPath + ": " + (n < 0 ? reason(errno) : "shorter than its size while read");
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    ::close(fd);
    return true;
}

bool CheckToolFolder(const std::string& iPath, std::string& oError)
{
    struct stat info = {};
    // stat follows links, so a link to a folder passes.
    const bool there = ::stat(iPath.c_str(), &info) == 0;
    if (there && S_ISDIR(info.st_mode))
        return true;
    oError = iPath + (there ? ": not a folder" : ": no such folder");
    return false;
}

bool CheckToolOutputPath(const std::string& iPath, std::string& oError)
{
    struct stat info = {};
    if (iPath.empty())
    {
        oError = "an empty output path";
        return false;
    }
    // A path that does not exist yet passes; only an existing folder or non-regular file is
    // refused.
    if (::stat(iPath.c_str(), &info) == 0)
    {
        if (S_ISDIR(info.st_mode))
        {
            oError = "cannot write " + iPath + ": a folder, not a file";
            return false;
        }
        if (!S_ISREG(info.st_mode))
        {
            oError = "cannot write " + iPath + ": not a regular file";
            return false;
        }
    }
    return true;
}

namespace
{
// The stream of an output file: its writes go through WriteToolBytes, whose reason a failure keeps.
ssize_t sinkWrite(void* iSink, const char* iBytes, size_t iCount)
{
    // Returns the full count or -1; only the first failure's errno is kept for failure().
    auto* sink = static_cast<cToolOutputFile::cSink*>(iSink);
    if (WriteToolBytes(sink->fDescriptor, iBytes, iCount))
        return static_cast<ssize_t>(iCount);
    if (sink->fError == 0)
        sink->fError = errno;
    return -1;
}

int sinkClose(void* iSink)
{
    auto* sink = static_cast<cToolOutputFile::cSink*>(iSink);
    const int result = ::close(sink->fDescriptor);
    if (result != 0 && sink->fError == 0)
        sink->fError = errno;
    // The descriptor is marked closed even when close fails.
    sink->fDescriptor = -1;
    return result;
}
} // namespace

cToolOutputFile::~cToolOutputFile()
{
    discard();
}

std::string cToolOutputFile::failure(int iError) const
{
    // The reason is taken from the argument, then the sink's kept errno, then errno, and EIO when
    // all are zero.
    const int error = iError ? iError : fSink.fError ? fSink.fError : errno ? errno : EIO;
    return "cannot write " + fShown + ": " + reason(error);
}

bool cToolOutputFile::open(const std::string& iPath, std::string& oError, const std::string& iShownPath)
{
    // Reopening drops any earlier unfinished or uncommitted file.
    discard();
    fShown = iShownPath.empty() ? iPath : iShownPath;
    if (!CheckToolOutputPath(iPath, oError))
        return false;
    fPath = iPath;
    fFinished = false;
    fSink = {};
    // The temporary sits in the target's folder so the rename stays within one file system:
    // "out/a.png" gives "out/.a.png.partial-XXXXXX".
    const size_t slash = iPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : iPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? iPath : iPath.substr(slash + 1);
    std::string pattern = folder + "." + name + ".partial-XXXXXX";
    // Handlers are in place before the slot is claimed, so the file is covered from creation.
    installSignalHandlers();
    // The name is made in its slot, so a signal on any thread finds the file from the moment it exists.
    fSlot = claimSlot(pattern);
    // Without a slot mkstemp fills the local pattern, and the file is left by a signal.
    char* const temporary = fSlot >= 0 ? gTemporaries[fSlot] : pattern.data();
    const int fd = ::mkstemp(temporary);
    if (fd < 0)
    {
        oError = failure(errno);
        discard();
        return false;
    }
    fTemporary = temporary;
    // The permissions a plain create would give, not mkstemp's owner-only ones.
    ::fchmod(fd, 0666 & ~processUmask());
    fSink.fDescriptor = fd;
    // A glibc cookie stream with writes and close only, so write errors keep their errno in fSink.
    fFile = ::fopencookie(&fSink, "wb", cookie_io_functions_t{nullptr, sinkWrite, nullptr, sinkClose});
    if (!fFile)
    {
        oError = failure(errno);
        ::close(fd);
        fSink.fDescriptor = -1;
        discard();
        return false;
    }
    if (!fBuffer)
        fBuffer = std::make_unique_for_overwrite<char[]>(kOutputBufferBytes);
    std::setvbuf(fFile, fBuffer.get(), _IOFBF, kOutputBufferBytes);
    return true;
}

bool cToolOutputFile::finish(std::string& oError)
{
    // A second call after success does nothing.
    if (fFinished)
        return true;
    if (!fFile)
    {
        oError = failure(EBADF);
        return false;
    }
    bool ok = std::fflush(fFile) == 0 && !std::ferror(fFile);
    // The stream is closed even when the flush failed; its close runs sinkClose.
    ok = std::fclose(fFile) == 0 && ok;
    fFile = nullptr;
    if (!ok)
    {
        oError = failure();
        // A failed finish removes the temporary.
        discard();
        return false;
    }
    fFinished = true;
    return true;
}

bool cToolOutputFile::commit(std::string& oError)
{
    if (!finish(oError))
        return false;
    // rename replaces any existing file at fPath in one step.
    if (::rename(fTemporary.c_str(), fPath.c_str()) != 0)
    {
        oError = failure(errno);
        discard();
        return false;
    }
    // After the rename the slot is freed, so a later signal no longer removes the committed file.
    if (fSlot >= 0)
        gInUse[fSlot].store(false);
    fSlot = -1;
    // Clearing the name keeps the destructor's discard from unlinking anything.
    fTemporary.clear();
    return true;
}

void cToolOutputFile::discard()
{
    if (fFile)
        std::fclose(fFile);
    fFile = nullptr;
    if (!fTemporary.empty())
        ::unlink(fTemporary.c_str());
    if (fSlot >= 0)
        gInUse[fSlot].store(false);
    fSlot = -1;
    fTemporary.clear();
    fFinished = false;
}

// Returns the slot for UnregisterToolTemporaryFolder, or -1 when the path does not fit or all four
// slots are taken.
int RegisterToolTemporaryFolder(const std::string& iPath)
{
    installSignalHandlers();
    return claimSlotIn(gFolders, gFolderInUse, iPath);
}

void UnregisterToolTemporaryFolder(int iSlot)
{
    // A -1 from registration is ignored here.
    if (iSlot >= 0 && iSlot < kFolderSlots)
        gFolderInUse[iSlot].store(false);
}

void AddToolSignalCleanup(void (*iCleanup)())
{
    installSignalHandlers();
    for (int i = 0; i < kCleanups; ++i)
    {
        void (*expected)() = nullptr;
        // A function already in a slot is not added again; when all four slots hold other
        // functions it is not added at all.
        if (gCleanups[i].load() == iCleanup || gCleanups[i].compare_exchange_strong(expected, iCleanup))
            return;
    }
}

bool WriteToolOutput(cToolOutputFile& ioOutput, const std::string& iPath, const void* iBytes, size_t iCount,
                     std::string& oError, const std::string& iShownPath)
{
    // The file is left finished but not committed; the caller commits or lets it be discarded.
    if (!ioOutput.open(iPath, oError, iShownPath))
        return false;
    // A write that failed leaves the stream's error for finish to report with its reason.
    std::fwrite(iBytes, 1, iCount, ioOutput.file());
    return ioOutput.finish(oError);
}

bool WriteToolFile(const std::string& iPath, const void* iBytes, size_t iCount, std::string& oError,
                   const std::string& iShownPath)
{
    cToolOutputFile out;
    return WriteToolOutput(out, iPath, iBytes, iCount, oError, iShownPath) && out.commit(oError);
}

void DropToolLog()
{
    // Log output goes to standard error and its file to /dev/null.
    SetLogOnStandardError(true);
    SetLogConsoleOnlyWithoutFile(true);
    SetLogFile("/dev/null");
}

std::FILE* KeepToolLogOffStandardOutput(bool iLoadedLibraries)
{
    SetLogOnStandardError(true);
    if (!iLoadedLibraries)
        return stdout;
    // Buffered output is flushed first so it reaches the real output before descriptor 1 is
    // redirected.
    std::fflush(stdout);
    const int answer = ::dup(STDOUT_FILENO);
    std::FILE* stream = answer >= 0 ? ::fdopen(answer, "w") : nullptr;
    // When dup or fdopen fails, standard output is returned and descriptor 1 is left as it was.
    if (!stream)
        return stdout;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return stream;
}
