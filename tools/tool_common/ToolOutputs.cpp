// How the tools' outputs reach the disk, and what they must not replace.
#include "tools/tool_common/ToolCommon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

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

// The folder an output path lands in, as a path stat can take.
std::string folderOfOutput(const std::string& iPath)
{
    const size_t slash = iPath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : iPath.substr(0, slash);
}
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

bool cToolInputs::checkOutput(const std::string& iOutput, std::string& oError) const
{
    if (!CheckToolOutputPath(iOutput, oError))
        return false;
    // True with the message when the file or folder at iPath is one of the inputs of its kind.
    const auto isInput = [&](const std::string& iPath, bool iFolder, struct stat& oInfo)
    {
        oInfo = {};
        if (::stat(iPath.c_str(), &oInfo) != 0)
            return false;
        for (const cInput& input : fInputs)
            if (input.fFolder == iFolder && uint64_t(oInfo.st_dev) == input.fDevice &&
                uint64_t(oInfo.st_ino) == input.fInode)
            {
                oError = "cannot write " + iOutput + ": it is " + input.fWhat;
                return true;
            }
        return false;
    };
    struct stat info = {};
    if (isInput(iOutput, false, info))
        return false;
    // The folders the output lands in, up to the root: ".." is resolved by the system, so links count.
    std::string folder = folderOfOutput(iOutput);
    struct stat below = {};
    for (int depth = 0; depth < 256; ++depth, below = info, folder += "/..")
    {
        if (isInput(folder, true, info))
            return false;
        if (info.st_ino == 0 || (depth > 0 && info.st_dev == below.st_dev && info.st_ino == below.st_ino))
            break; // not there, or the root, which is its own parent
    }
    return true;
}
