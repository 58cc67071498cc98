// What the tools' outputs must not replace.
#include "tools/tool_common/ToolCommon.h"

#include <sys/stat.h>

namespace
{
// The folder an output path lands in, as a path stat can take.
std::string folderOfOutput(const std::string& iPath)
{
    const size_t slash = iPath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : iPath.substr(0, slash);
}
} // namespace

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
