// File-system operations on paths: information, listing, copy, move, folders, removal, temporary files,
// and the retry runner with its test seam.
#include "platform/common/OmxFiles.h"
#include "platform/common/OmxFiles_Internal.h"
#include "platform/common/OmxThreads.h"
#include "platform/common/StringUtils.h"
#include "platform/common/SystemErrors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OmxFiles
{

namespace
{

// The fault hooks now in force, or null. ScopedFaultHooks installs and restores them, and
// pauseBeforeRetry and runWithRetries read them again on each attempt, so a test can inject errors
// and replace real sleeps.
std::atomic<const FaultHooks*> gFaultHooks{nullptr};

using Internal::TryResult;

struct Stat
{
    bool fExists = false;
    struct stat fStat = {};
};

Stat statOf(const Path& iPath)
{
    Stat s;
    // stat follows symbolic links, so a link to a folder counts as a folder and a link to nothing
    // counts as absent.
    s.fExists = ::stat(iPath.getSystemPath().c_str(), &s.fStat) == 0;
    return s;
}

// Turns Unix seconds and nanoseconds into 100-ns ticks since 1601. For example, 1 s and 550 ns
// give kEpoch + 10000000 + 5, since integer division drops the remaining 50 ns.
Int64 toFileTime(int64_t iSeconds, int64_t iNanoseconds)
{
    constexpr int64_t kEpoch = 116444736000000000; // 1970 in 100-ns units since 1601
    return Int64::fromValue(kEpoch + iSeconds * 10000000 + iNanoseconds / 100);
}

// Copies the bytes of one file to a new file that must not exist, keeping its times; nothing is left
// behind on failure.
TryResult copyFileOnce(const Path& iSource, const Path& iTarget)
{
    const int source = ::open(iSource.getSystemPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return Internal::failedWithErrno();
    struct stat st = {};
    // A folder opens read-only without error, so it is caught here and reported as access denied.
    // If fstat fails, st stays zeroed, so the errno branch is taken and reads errno before close
    // can change it.
    if (::fstat(source, &st) != 0 || S_ISDIR(st.st_mode))
    {
        const TryResult r =
            S_ISDIR(st.st_mode) ? TryResult{false, OmxErrors::kErrAccessDenied} : Internal::failedWithErrno();
        ::close(source);
        return r;
    }
    const std::string target = iTarget.getSystemPath();
    // Keeps the source's permissions but never lets group or others write.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0755);
    if (out < 0)
    {
        const TryResult r = Internal::failedWithErrno();
        ::close(source);
        return r;
    }

    TryResult result = Internal::succeeded();
    std::string buffer(256 * 1024, '\0');
    for (;;)
    {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        // An interrupted read is simply repeated; a read of 0 is end of file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            if (got < 0)
                result = Internal::failedWithErrno();
            break;
        }
        ssize_t done = 0;
        // Handles short writes. For example, a 262144-byte chunk written as 200000 and then 62144
        // bytes. A write of 0 is taken as a full disk so the loop cannot spin. An interrupted
        // write leaves result ok and tries again.
        while (done < got && result.fOk)
        {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put > 0)
                done += put;
            else if (put == 0)
                result = TryResult{false, OmxErrors::kErrDiskFull};
            else if (errno != EINTR)
                result = Internal::failedWithErrno();
        }
        if (!result.fOk)
            break;
    }
    // Access time comes first and modification time second, as futimens expects. They are set only
    // after all data is written, because each write would change the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (result.fOk && ::futimens(out, times) != 0)
        result = Internal::failedWithErrno();
    // close can report write errors that were delayed, so its failure counts whenever nothing
    // failed earlier.
    if (::close(out) != 0 && result.fOk)
        result = Internal::failedWithErrno();
    ::close(source);
    if (!result.fOk)
        ::unlink(target.c_str());
    return result;
}

// A rename across file systems: copy beside the target, flush, rename over it, then drop the source.
TryResult moveAcrossVolumes(const Path& iSource, const Path& iTarget)
{
    // copyFileOnce cannot copy folders, so a folder gets the same not-same-device code that rename
    // gave.
    if (iSource.isDirectory())
        return TryResult{false, OmxErrors::kErrNotSameDevice};
    Path temporary;
    try
    {
        // A temporary name made from the target puts the copy in the target's folder (or inside
        // the target, if that is a folder), so the final rename stays on one file system.
        temporary = iTarget.createTemporaryFile();
    }
    catch (const Exception& e)
    {
        return TryResult{false, e.getErrorCode()};
    }
    ::unlink(temporary.getSystemPath().c_str());
    TryResult r = copyFileOnce(iSource, temporary);
    if (r.fOk)
    {
        // Reopened only to flush, so the data is on disk before the rename shows it under the
        // target's name.
        const int fd = ::open(temporary.getSystemPath().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            r = Internal::failedWithErrno();
        if (fd >= 0)
            ::close(fd);
    }
    if (r.fOk && ::rename(temporary.getSystemPath().c_str(), iTarget.getSystemPath().c_str()) != 0)
        r = Internal::failedWithErrno();
    if (!r.fOk)
    {
        ::unlink(temporary.getSystemPath().c_str());
        return r;
    }
    // The folder is synced so the new name survives a crash before the source is removed. If that
    // unlink fails, both the source and the full copy remain, and the error is returned.
    Internal::syncFolder(iTarget.getParent());
    if (::unlink(iSource.getSystemPath().c_str()) != 0)
        return Internal::failedWithErrno();
    return r;
}

TryResult removeWithRetries(const Path& iPath)
{
    return Internal::runWithRetries(eFileOp_Remove, iPath, Internal::kRetryAnyError,
                                    [&]() -> TryResult
                                    {
                                        const std::string path = iPath.getSystemPath();
                                        struct stat st = {};
                                        // lstat, not stat, so that a link is judged as itself and
                                        // not as its target.
                                        if (::lstat(path.c_str(), &st) != 0)
                                            return Internal::failedWithErrno();
                                        // A symbolic link is removed itself, never what it points to.
                                        if (S_ISDIR(st.st_mode))
                                        {
                                            // Owner read, write and search bits are added to the
                                            // folder first, and the result is ignored. rmdir
                                            // removes only an empty folder; any other case fails
                                            // with errno and goes to the retry rule.
                                            grantUsersAccess(iPath.getFullPath(), true);
                                            if (::rmdir(path.c_str()) != 0)
                                                return Internal::failedWithErrno();
                                        }
                                        else if (::unlink(path.c_str()) != 0)
                                            return Internal::failedWithErrno();
                                        return Internal::succeeded();
                                    });
}

// One listed entry before it becomes a path.
struct Entry
{
    std::u16string fName;
    bool fIsDirectory;
};

bool keepEntry(const std::u16string& iName, bool iIsDirectory, const ListFilter& iFilter)
{
    if ((iFilter.fDirectoriesOnly && !iIsDirectory) || (iFilter.fFilesOnly && iIsDirectory))
        return false;
    // Names from readdir are never empty, so front() always has a character to read.
    if (iFilter.fSkipHidden && iName.front() == u'.')
        return false;
    if (iFilter.fExtension.empty())
        return true;
    const size_t dot = iName.rfind(u'.');
    // A name with no dot is compared whole. For example, "Makefile" matches the extension
    // "Makefile", "a.tar.gz" yields "gz", and ".bashrc" yields "bashrc". Case is ignored.
    const std::u16string extension = dot == std::u16string::npos ? iName : iName.substr(dot + 1);
    return CompareWideNoCase(extension, iFilter.fExtension) == 0;
}

} // namespace

bool Path::exists() const
{
    return statOf(*this).fExists;
}

bool Path::isDirectory() const
{
    const Stat s = statOf(*this);
    return s.fExists && S_ISDIR(s.fStat.st_mode);
}

bool Path::isFile() const
{
    const Stat s = statOf(*this);
    // True for anything that exists and is not a folder, such as a device or a socket.
    return s.fExists && !S_ISDIR(s.fStat.st_mode);
}

// Walks up from iFolder to the first level that exists. It returns an empty path if that level is
// a folder and, when something below it is missing, it can be written and searched. Otherwise it
// returns the level that fails, or the topmost missing level, with the system's reason. For
// example, for /a/b/c where /a is a file, /a/b/c and /a/b are missing, /a gives ENOTDIR, and /a/b
// is returned.
Path findUnmakeableFolder(const Path& iFolder, std::string& oReason)
{
    Path missing;
    for (Path level = iFolder; !level.isEmpty(); level = level.getParent())
    {
        // Without its trailing separator: "file/" is no file to the system.
        std::string plain = level.getSystemPath();
        while (plain.size() > 1 && plain.back() == '/')
            plain.pop_back();
        Stat s;
        s.fExists = ::stat(plain.c_str(), &s.fStat) == 0;
        if (s.fExists)
        {
            int error = 0;
            if (!S_ISDIR(s.fStat.st_mode))
                error = ENOTDIR;
            else if (!missing.isEmpty() && ::access(plain.c_str(), W_OK | X_OK) != 0)
                error = errno;
            if (error == 0)
                return Path();
            oReason = std::strerror(error);
            return missing.isEmpty() ? level : missing;
        }
        missing = level;
        // The root is its own parent, so the walk ends there.
        if (level.getParent().getFullPath() == level.getFullPath())
            break;
    }
    return Path();
}

Info Path::getInfo() const
{
    struct statx st = {};
    // The birth time is requested, but stx_mask reports whether the file system supplied it.
    if (::statx(AT_FDCWD, getSystemPath().c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        throw Exception("Error obtaining file or directory info", OmxErrors::lastError(), *this);

    Info info;
    info.fIsDirectory = S_ISDIR(st.stx_mode);
    info.fLastWriteTime = toFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    info.fLastAccessTime = toFileTime(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    // File systems without a birth time give the last-write time, the nearest time they keep.
    info.fCreationTime = (st.stx_mask & STATX_BTIME) ? toFileTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                                                     : info.fLastWriteTime;
    info.fSize = Int64::fromValue(static_cast<int64_t>(st.stx_size));

    Attributes& a = info.fAttributes;
    // Only the owner's write bit decides read-only.
    a.fReadOnly = (st.stx_mode & S_IWUSR) == 0;
    const std::u16string name = getName();
    a.fHidden = !name.empty() && name.front() == u'.';
    a.fSystemAttributes = (info.fIsDirectory ? Attributes::kDirectory : 0) |
                          (a.fReadOnly ? Attributes::kReadOnly : 0) | (a.fHidden ? Attributes::kHidden : 0);
    // kNormal stands alone, for a writable, visible, non-folder entry with no other bit set.
    if (a.fSystemAttributes == 0)
        a.fSystemAttributes = Attributes::kNormal;
    return info;
}

void Path::list(std::vector<Path>& oEntries, const ListFilter& iFilter) const
{
    DIR* dir = ::opendir(getSystemPath().c_str());
    if (dir == nullptr)
    {
        // A folder that is not there is a missing path, as the system reports it for a listing.
        const uint32_t error = errno == ENOENT ? OmxErrors::kErrPathNotFound : OmxErrors::lastError();
        throw Exception("Error listing file directory", error, *this);
    }

    std::vector<Entry> entries;
    for (;;)
    {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (d == nullptr)
        {
            if (errno != 0)
            {
                const uint32_t error = OmxErrors::lastError();
                ::closedir(dir);
                throw Exception("Error listing file directory", error, *this);
            }
            break;
        }
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        // Names that are not UTF-8, or that hold "\" (read as a separator), cannot be named by a path.
        std::u16string wide;
        if (!TryUTF16FromUTF8(name, wide) || wide.find(u'\\') != std::u16string::npos)
            continue;
        bool isDirectory = d->d_type == DT_DIR;
        // Links and unknown types are resolved with fstatat, which follows links. A link to a
        // folder lists as a folder, and a broken link lists as a file.
        if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN)
        {
            struct stat st = {};
            isDirectory = ::fstatat(::dirfd(dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (keepEntry(wide, isDirectory, iFilter))
            entries.push_back(Entry{wide, isDirectory});
    }
    ::closedir(dir);

    // Sorted so that every scan built on a listing is the same on every machine.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b)
              {
                  const int c = CompareWideNoCase(a.fName, b.fName);
                  // Names equal without case, such as "A" and "a", are then ordered by code unit,
                  // so "A" (0x41) comes before "a" (0x61) and the order is total.
                  return c != 0 ? c < 0 : a.fName < b.fName;
              });
    // A kept name is one part (valid UTF-8, no separator, not "." or ".."), so the child's path is this
    // normal path and the name as they are: nothing to normalise.
    const std::u16string base = getFullPathWithSeparator();
    for (const Entry& e : entries)
        oEntries.push_back(Path(cNormalText{e.fIsDirectory ? base + e.fName + separator() : base + e.fName}));
}

void Path::copyTo(const Path& iTarget) const
{
    // Only sharing violations are retried. A failed attempt has already removed its partial
    // target, so the next O_EXCL create can succeed.
    const TryResult r = Internal::runWithRetries(eFileOp_Copy, *this, Internal::kRetrySharingViolation,
                                                 [&]() { return copyFileOnce(*this, iTarget); });
    if (!r.fOk)
        throw Exception("Error copying directory", r.fError, *this);
}

void Path::moveTo(const Path& iTarget) const
{
    const TryResult r = Internal::runWithRetries(
        eFileOp_Move, *this, Internal::kRetrySharingViolation,
        [&]() -> TryResult
        {
            // Within one file system, rename replaces an existing file target in a single step.
            // EXDEV alone falls back to the copy.
            if (::rename(getSystemPath().c_str(), iTarget.getSystemPath().c_str()) == 0)
            {
                Internal::syncFolder(iTarget.getParent());
                return Internal::succeeded();
            }
            if (errno == EXDEV)
                return moveAcrossVolumes(*this, iTarget);
            return Internal::failedWithErrno();
        });
    if (!r.fOk)
        throw Exception("Error renaming or moving file or directory", r.fError, *this);
}

void Path::createDirectory() const
{
    // Any nonzero error is retried, and an already-exists error counts as success, so creating a
    // folder that is already there does not throw. mkdir makes one level only.
    const Internal::RetryRule rule{false, OmxErrors::kErrAlreadyExists};
    const TryResult r = Internal::runWithRetries(eFileOp_CreateDirectory, *this, rule,
                                                 [&]()
                                                 {
                                                     return ::mkdir(getSystemPath().c_str(), 0755) == 0
                                                                ? Internal::succeeded()
                                                                : Internal::failedWithErrno();
                                                 });
    if (!r.fOk)
        throw Exception("Error creating directory", r.fError, *this);
    // Access is granted with up to kMaxTries pauses; if it still fails, that is ignored.
    for (int i = 0; i < Internal::kMaxTries && !grantUsersAccess(fFullPath, false); ++i)
        Internal::pauseBeforeRetry();
}

bool Path::tryRemove() const
{
    return removeWithRetries(*this).fOk;
}

void Path::remove() const
{
    const TryResult r = removeWithRetries(*this);
    if (!r.fOk)
        throw Exception("Error deleting file or directory", r.fError, *this);
}

Path Path::createTemporaryFile() const
{
    const bool inside = isDirectory();
    const Path folder = inside ? *this : getParent();
    // Up to the first three UTF-16 units of the base name. For example, "report.txt" in a folder
    // gives names like "rep1a2b3c4d.tmp" beside it.
    std::u16string prefix = inside ? std::u16string() : getBaseName().substr(0, 3);
    if (!prefix.empty() && prefix.back() >= 0xD800 && prefix.back() <= 0xDBFF)
        prefix.pop_back(); // never split a surrogate pair

    static std::atomic<uint32_t> sCounter{0};
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Mixes the process id with the clock's nanoseconds, so separate processes start from
    // different numbers.
    const uint32_t number =
        static_cast<uint32_t>(::getpid()) * 2654435761u ^ static_cast<uint32_t>(now.tv_nsec);
    uint32_t error = OmxErrors::kErrSuccess;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        char unique[16];
        // The shared atomic counter, times a fixed odd step, gives each attempt in any thread a
        // different 8-digit hexadecimal name.
        std::snprintf(unique, sizeof unique, "%08x", number + sCounter.fetch_add(1) * 0x9E3779B9u);
        const Path candidate = folder.getChild(prefix + std::u16string(unique, unique + 8) + u".tmp");
        const int fd =
            ::open(candidate.getSystemPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close(fd);
            return candidate;
        }
        error = OmxErrors::lastError();
        // Only a name clash tries again, up to 1000 times. Any other error ends the loop and is
        // thrown, without a path.
        if (error != OmxErrors::kErrAlreadyExists)
            break;
    }
    throw Exception("Error creating temporary file", error);
}

int Path::openHandle(int iFlags, unsigned iMode) const
{
    // O_CLOEXEC is always added. The caller owns the returned descriptor and must close it.
    const int fd = ::open(getSystemPath().c_str(), iFlags | O_CLOEXEC, static_cast<mode_t>(iMode));
    if (fd < 0)
        throw Exception((iFlags & O_CREAT) ? "Error creating file" : "Error opening file",
                        OmxErrors::lastError(), *this);
    return fd;
}

// Only adds owner bits and never removes any. It returns true at once if they are already set, and
// false if the path is missing, cannot be read as a path, or chmod fails.
bool grantUsersAccess(const std::u16string& iPath, bool iFullControl)
{
    try
    {
        const Path path(iPath);
        const Stat s = statOf(path);
        if (!s.fExists)
            return false;
        const bool folder = S_ISDIR(s.fStat.st_mode);
        // Execute only matters for folders: data files must not become runnable.
        const mode_t wanted = S_IRUSR | (folder ? S_IXUSR : 0) | (iFullControl ? S_IWUSR : 0);
        if ((s.fStat.st_mode & wanted) == wanted)
            return true;
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits while the wanted
        // bits are added.
        return ::chmod(path.getSystemPath().c_str(), (s.fStat.st_mode & 07777) | wanted) == 0;
    }
    catch (const Exception&)
    {
        return false;
    }
}

// Scopes nest: each remembers the hooks it replaced and puts them back on destruction, so they
// must end in reverse order.
ScopedFaultHooks::ScopedFaultHooks(FaultHooks iHooks)
    : fHooks(std::move(iHooks)), fPrevious(gFaultHooks.load())
{
    gFaultHooks.store(&fHooks);
}

ScopedFaultHooks::~ScopedFaultHooks()
{
    gFaultHooks.store(fPrevious);
}

namespace Internal
{

TryResult succeeded()
{
    return TryResult{true, OmxErrors::kErrSuccess};
}

TryResult failedWithErrno()
{
    return TryResult{false, OmxErrors::lastError()};
}

void pauseBeforeRetry()
{
    const FaultHooks* hooks = gFaultHooks.load();
    // A test hook receives the pause length instead of the thread sleeping.
    if (hooks != nullptr && hooks->fPause)
        hooks->fPause(kRetryPauseMilliseconds);
    else
        OmxThreads::sleep(kRetryPauseMilliseconds);
}

// Each attempt either takes an injected error from the hook, without calling iTry, or runs iTry.
// Any pause then follows a failure, even the last one. For example, a not-found error under a
// sharing-only rule returns after one attempt and no pause, while repeated sharing violations give
// kMaxTries attempts and kMaxTries pauses.
TryResult runWithRetries(eFileOp iOp, const Path& iPath, const RetryRule& iRule,
                         const std::function<TryResult()>& iTry)
{
    for (int attempt = 1;; ++attempt)
    {
        const FaultHooks* hooks = gFaultHooks.load();
        std::optional<uint32_t> injected;
        if (hooks != nullptr && hooks->fFailTry)
            injected = hooks->fFailTry(iOp, iPath);
        TryResult r = injected ? TryResult{false, *injected} : iTry();
        // A nonzero fCountsAsSuccess turns that one error code into success.
        if (!r.fOk && iRule.fCountsAsSuccess != 0 && r.fError == iRule.fCountsAsSuccess)
            r = succeeded();
        if (r.fOk)
            return r;
        const bool retryable =
            iRule.fOnlySharingViolation ? r.fError == OmxErrors::kErrSharingViolation : r.fError != 0;
        if (!retryable)
            return r;
        pauseBeforeRetry();
        if (attempt == kMaxTries)
            return r;
    }
}

void syncFolder(const Path& iFolder)
{
    // Errors are ignored: the sync is best effort.
    const int fd = ::open(iFolder.getSystemPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace Internal

} // namespace OmxFiles
