/*
 * Opens a regular file read-only, serves positioned reads of its bytes, and builds a sample entry
 * whose open callback creates such a stream when it is called. The constructor throws if the file
 * cannot be opened or is not a regular file, and the destructor closes the descriptor.
 */
#include "platform/audio/KVSampler/iAESampleStream.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

cAEFileSampleStream::cAEFileSampleStream(const std::string& iPath, const std::string& iName)
{
    fFile = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // Directories and devices are rejected like failed opens; a descriptor that was opened is
    // closed before the throw so it does not leak.
    if (fFile < 0 || ::fstat(fFile, &info) != 0 || !S_ISREG(info.st_mode))
    {
        if (fFile >= 0)
            ::close(fFile);
        QRV_THROW(xZRException("Could not open file (" + iName + ")"));
    }
    // The size is taken once at open, so later growth of the file is not seen.
    fSize = info.st_size;
}

cAEFileSampleStream::~cAEFileSampleStream()
{
    ::close(fFile);
}

int cAEFileSampleStream::readAt(int64_t iPosition, int iCount, void* oBuffer)
{
    // A negative position or a count of zero or less reads nothing and returns 0.
    if (iPosition < 0 || iCount <= 0)
        return 0;
    int done = 0;
    while (done < iCount)
    {
        const ssize_t n = ::pread(fFile, static_cast<char*>(oBuffer) + done, size_t(iCount - done),
                                  off_t(iPosition + done));
        // An interrupted pread is retried; an error or end of file (n == 0) stops the loop and
        // returns the bytes read so far, so the result can be short.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += int(n);
    }
    return done;
}

cAESampleEntry AEFileSampleEntry(const std::string& iPath)
{
    cAESampleEntry entry;
    const size_t slash = iPath.rfind('/');
    // The name is the text after the last slash: "/kits/a/kick.wav" gives "kick.wav"; a path
    // without a slash is used whole.
    entry.fName = slash == std::string::npos ? iPath : iPath.substr(slash + 1);
    entry.fHoldingPath = WideStringFromUTF8(iPath);
    // Path and name are captured by value, so the entry can open streams after iPath is gone; each
    // call opens a new descriptor.
    entry.fOpen = [iPath, name = entry.fName]() -> std::shared_ptr<iAESampleStream>
    { return std::make_shared<cAEFileSampleStream>(iPath, name); };
    return entry;
}
