/*
 * Maps errno values to the program's error numbers and back through one table scanned front to
 * back. fromErrno takes the first pair with that errno. errorText takes the first pair with that
 * number and asks strerror for its errno's text. Numbers with no errno get fixed texts or an
 * "Unknown error" text.
 */
#include "platform/common/SystemErrors.h"

#include <cerrno>
#include <cstring>

namespace OmxErrors
{

namespace
{
struct ErrnoPair
{
    int fErrno;
    uint32_t fError;
};

// First match wins in both directions, so the preferred errno for a number comes first.
constexpr ErrnoPair kPairs[] = {
    {0, kErrSuccess},
    {ENOENT, kErrFileNotFound},
    {ENOTDIR, kErrPathNotFound},
    {EMFILE, kErrTooManyOpenFiles},
    {ENFILE, kErrTooManyOpenFiles},
    {EACCES, kErrAccessDenied},
    {EPERM, kErrAccessDenied},
    {EBADF, kErrInvalidHandle},
    {ENOMEM, kErrNotEnoughMemory},
    {EXDEV, kErrNotSameDevice},
    {EROFS, kErrWriteProtect},
    {ETXTBSY, kErrSharingViolation},
    {EWOULDBLOCK, kErrLockViolation},
    {ENOSYS, kErrNotSupported},
    {EOPNOTSUPP, kErrNotSupported},
    {EEXIST, kErrAlreadyExists},
    {EINVAL, kErrInvalidParameter},
    {EPIPE, kErrBrokenPipe},
    {ENOSPC, kErrDiskFull},
    {EDQUOT, kErrDiskFull},
    {EILSEQ, kErrNoUnicodeTranslation},
    {ENOTEMPTY, kErrDirNotEmpty},
    {EBUSY, kErrBusy},
    {ENAMETOOLONG, kErrFilenameTooLong},
    {EFBIG, kErrFileTooLarge},
    {EISDIR, kErrDirectory},
    {ECANCELED, kErrCancelled},
};
} // namespace

uint32_t fromErrno(int iErrno)
{
    for (const ErrnoPair& p : kPairs)
        if (p.fErrno == iErrno)
            return p.fError;
    // Any errno absent from the table, such as EIO, gives kErrInvalidFunction.
    return kErrInvalidFunction;
}

uint32_t lastError()
{
    return fromErrno(errno);
}

std::string errorText(uint32_t iError)
{
    if (iError == kErrHandleEof)
        return "Reached the end of the file";
    if (iError == kErrNoMoreFiles)
        return "There are no more files";
    // kErrAccessDenied yields strerror(EACCES), from its first pair, and kErrSuccess yields
    // "Success".
    for (const ErrnoPair& p : kPairs)
        if (p.fError == iError)
            return p.fErrno == 0 ? std::string("Success") : std::string(std::strerror(p.fErrno));
    return "Unknown error " + std::to_string(iError);
}

} // namespace OmxErrors
