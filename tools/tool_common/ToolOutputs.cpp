// How the tools' outputs reach the disk, and what they must not replace.
#include "tools/tool_common/ToolCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace
{
#ifdef QRV_TOOL_WRITE_SEAM
// Builds with tests: QRV_TOOL_FAIL_WRITE=N makes the Nth write of the process fail as on a full disk,
// which a test cannot make (it may run as root, on a disk with room).
bool failsAsOnAFullDisk()
{
    static const long failing = []
    {
        const char* text = std::getenv("QRV_TOOL_FAIL_WRITE");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    static std::atomic<long> writes{0};
    return failing > 0 && ++writes == failing;
}
#else
constexpr bool failsAsOnAFullDisk()
{
    return false;
}
#endif
} // namespace

bool WriteToolBytes(int iFd, const void* iBytes, size_t iCount, int64_t iOffset)
{
    if (failsAsOnAFullDisk())
    {
        errno = ENOSPC;
        return false;
    }
    const auto* at = static_cast<const char*>(iBytes);
    while (iCount > 0)
    {
        const ssize_t written = iOffset < 0 ? ::write(iFd, at, iCount) : ::pwrite(iFd, at, iCount, iOffset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            if (written == 0)
                errno = EIO;
            return false;
        }
        at += written;
        iCount -= size_t(written);
        if (iOffset >= 0)
            iOffset += written;
    }
    return true;
}

void cToolInputs::addFile(const std::string& iPath, const std::string& iWhat)
{
    add(iPath, iWhat, false);
}

void cToolInputs::addFolder(const std::string& iPath, const std::string& iWhat)
{
    add(iPath, iWhat, true);
}

void cToolInputs::add(const std::string& iPath, const std::string& iWhat, bool iFolder)
{
    struct stat info = {};
    if (::stat(iPath.c_str(), &info) == 0)
        fInputs.push_back({uint64_t(info.st_dev), uint64_t(info.st_ino), iWhat, iFolder});
}

namespace
{
// A descriptor of a folder reached by openat steps, closed when it goes.
class cFolderStep
{
public:
    explicit cFolderStep(int iFd = -1) : fFd(iFd) {}
    cFolderStep(const cFolderStep&) = delete;
    cFolderStep& operator=(const cFolderStep&) = delete;
    ~cFolderStep()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    // Steps to iName in the folder (".." its physical parent; a link is followed); false with errno.
    bool step(const char* iName)
    {
        const int next = ::openat(fFd, iName, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return false;
        ::close(fFd);
        fFd = next;
        return true;
    }
    int fd() const { return fFd; }

private:
    int fFd;
};
} // namespace

bool cToolInputs::checkOutput(const std::string& iOutput, std::string& oError) const
{
    if (!CheckToolOutputPath(iOutput, oError))
        return false;
    // True with the message when oInfo is one of the inputs of its kind.
    const auto isInput = [&](const struct stat& iInfo, bool iFolder)
    {
        for (const cInput& input : fInputs)
            if (input.fFolder == iFolder && uint64_t(iInfo.st_dev) == input.fDevice &&
                uint64_t(iInfo.st_ino) == input.fInode)
            {
                oError = "cannot write " + iOutput + ": it is " + input.fWhat;
                return true;
            }
        return false;
    };
    // The folder the output lands in, reached one name at a time: no spelling is too long or too deep to
    // follow, and links and ".." are resolved by the system. Folders not there yet are made by the writer,
    // so a ".." after one of them only leaves it again.
    cFolderStep folder(
        ::open(!iOutput.empty() && iOutput[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd() < 0)
        return true;
    const size_t slash = iOutput.find_last_of('/');
    const size_t leafAt = slash == std::string::npos ? 0 : slash + 1;
    size_t missing = 0;
    for (size_t start = 0, end; start < leafAt; start = end + 1)
    {
        end = iOutput.find('/', start);
        const std::string name = iOutput.substr(start, end - start);
        if (name.empty() || name == ".")
            continue;
        if (missing > 0)
            missing = name == ".." ? missing - 1 : missing + 1;
        else if (!folder.step(name.c_str()))
        {
            if (errno != ENOENT)
                return true; // not a folder, or not reachable: the write says why
            missing = 1;
        }
    }
    struct stat info = {};
    if (missing == 0 && ::fstatat(folder.fd(), iOutput.c_str() + leafAt, &info, 0) == 0 &&
        isInput(info, false))
        return false;
    // Up the folders it lands in to the root, which is its own parent.
    for (struct stat below = {};; below = info)
    {
        if (::fstat(folder.fd(), &info) != 0)
            return true;
        if (isInput(info, true))
            return false;
        if (below.st_ino != 0 && info.st_dev == below.st_dev && info.st_ino == below.st_ino)
            return true;
        if (!folder.step(".."))
            return true;
    }
}

std::string OutermostMissingToolFolder(const std::string& iFolder)
{
    std::error_code error;
    std::filesystem::path missing;
    for (std::filesystem::path at = std::filesystem::absolute(iFolder, error).lexically_normal();
         !error && !at.empty() && !std::filesystem::exists(at, error); at = at.parent_path())
    {
        if (at == at.parent_path())
            break;
        missing = at;
    }
    return missing.string();
}

namespace
{
// iPath and iName joined for a message, as the user spelled the first.
std::string shownIn(const std::string& iPath, const std::string& iName)
{
    return iPath.empty() || iPath.back() == '/' ? iPath + iName : iPath + "/" + iName;
}

// Moves each entry of iFrom onto its namesake in iTo, into folders that are there already.
bool moveEntriesInto(const std::filesystem::path& iFrom, const std::filesystem::path& iTo,
                     const std::string& iShown, std::string& oError)
{
    std::error_code error;
    std::vector<std::filesystem::path> names;
    for (std::filesystem::directory_iterator entry(iFrom, error), end; !error && entry != end;
         entry.increment(error))
        names.push_back(entry->path().filename());
    std::sort(names.begin(), names.end());
    for (const std::filesystem::path& name : names)
    {
        const std::string shown = shownIn(iShown, name.string());
        if (std::filesystem::is_directory(std::filesystem::symlink_status(iFrom / name)) &&
            std::filesystem::is_directory(std::filesystem::symlink_status(iTo / name)))
        {
            if (!moveEntriesInto(iFrom / name, iTo / name, shown, oError))
                return false;
            continue;
        }
        if (::rename((iFrom / name).c_str(), (iTo / name).c_str()) != 0)
        {
            oError = "cannot write " + shown + ": " + std::strerror(errno);
            return false;
        }
    }
    if (error)
        oError = "cannot write " + iShown + ": " + error.message();
    return !error;
}
} // namespace

cToolOutputFolder::~cToolOutputFolder()
{
    discard();
}

bool cToolOutputFolder::open(const std::string& iTarget, std::string& oError)
{
    discard();
    std::error_code error;
    std::filesystem::path place = std::filesystem::absolute(iTarget, error).lexically_normal();
    if (place.filename().empty())
        place = place.parent_path();
    if (error || place == place.root_path())
    {
        oError = iTarget + ": cannot be an output folder";
        return false;
    }
    if (std::filesystem::exists(place, error))
    {
        if (!std::filesystem::is_directory(place, error))
        {
            oError = iTarget + ": not a folder";
            return false;
        }
        // Made beside the folder a link leads to, so its files move in by a rename.
        place = std::filesystem::canonical(place, error);
    }
    const std::filesystem::path parent = place.parent_path();
    fTarget = iTarget;
    fPlace = place.string();
    // A signal removes the parents this makes with all they hold, else the folder beside the target.
    fMade = OutermostMissingToolFolder(parent.string());
    if (!fMade.empty())
        fSlot = RegisterToolTemporaryFolder(fMade);
    std::filesystem::create_directories(parent, error);
    // Appended, not "." + name: GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
    std::string leaf = ".";
    leaf += place.filename().string();
    leaf += ".partial-XXXXXX";
    std::string pattern = (parent / leaf).string();
    if (error || !::mkdtemp(pattern.data()))
    {
        oError = "cannot make a folder beside " + iTarget + ": " +
                 (error ? error.message() : std::string(std::strerror(errno)));
        discard();
        return false;
    }
    fFolder = pattern;
    if (fMade.empty())
        fSlot = RegisterToolTemporaryFolder(fFolder);
    // The permissions a plain create would give, not mkdtemp's owner-only ones.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ::chmod(fFolder.c_str(), 0777 & ~mask);
    return true;
}

bool cToolOutputFolder::write(const std::string& iName, const void* iBytes, size_t iCount,
                              std::string& oError)
{
    const std::string shown = shownIn(fTarget, iName);
    if (fFolder.empty())
    {
        oError = "cannot write " + shown + ": " + std::strerror(EBADF);
        return false;
    }
    const std::filesystem::path file = std::filesystem::path(fFolder) / iName;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
    {
        oError = "cannot write " + shown + ": " + error.message();
        return false;
    }
    return WriteToolFile(file.string(), iBytes, iCount, oError, shown);
}

bool cToolOutputFolder::commit(std::string& oError)
{
    if (fFolder.empty())
    {
        oError = "cannot write " + fTarget + ": " + std::strerror(EBADF);
        return false;
    }
    std::error_code error;
    if (!std::filesystem::exists(fPlace, error))
    {
        if (::rename(fFolder.c_str(), fPlace.c_str()) != 0)
        {
            oError = "cannot write " + fTarget + ": " + std::strerror(errno);
            return false;
        }
    }
    else if (!moveEntriesInto(fFolder, fPlace, fTarget, oError))
        return false;
    else
        std::filesystem::remove_all(fFolder, error);
    // All of it is in place: nothing is left to remove, by a signal either.
    UnregisterToolTemporaryFolder(fSlot);
    fSlot = -1;
    fFolder.clear();
    fMade.clear();
    return true;
}

void cToolOutputFolder::discard()
{
    std::error_code error;
    if (!fFolder.empty())
        std::filesystem::remove_all(fFolder, error);
    if (!fMade.empty())
        std::filesystem::remove_all(fMade, error);
    UnregisterToolTemporaryFolder(fSlot);
    fSlot = -1;
    fFolder.clear();
    fMade.clear();
}
