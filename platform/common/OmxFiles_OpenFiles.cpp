// Open files with positioned reads and writes, and the safe-save file.
#include "platform/common/OmxFiles.h"
#include "platform/common/OmxFiles_Internal.h"
#include "platform/common/SystemErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OmxFiles
{

namespace
{

// Opens a file for reading; a folder is refused as the system refuses to open one as a file.
std::unique_ptr<ReadOnlyFile::Impl> openForReading(const Path& iPath)
{
    auto impl = std::make_unique<ReadOnlyFile::Impl>(iPath, iPath.openHandle(O_RDONLY));
    struct stat st = {};
    if (::fstat(impl->fHandle, &st) != 0)
        throw Exception("Error opening file", OmxErrors::lastError(), iPath);
    if (S_ISDIR(st.st_mode))
        throw Exception("Error opening file", OmxErrors::kErrAccessDenied, iPath);
    return impl;
}

// Creates the temporary file beside the target and opens it anew for reading and writing.
std::unique_ptr<ReadOnlyFile::Impl> openTemporary(const Path& iTarget, const Attributes& iAttributes)
{
    const Path temporary = iTarget.createTemporaryFile();
    try
    {
        auto impl =
            std::make_unique<ReadOnlyFile::Impl>(temporary, temporary.openHandle(O_RDWR | O_CREAT | O_TRUNC));
        // The handle keeps its write access, so the file can be made read-only at once.
        struct stat st = {};
        if (iAttributes.fReadOnly &&
            (::fstat(impl->fHandle, &st) != 0 || ::fchmod(impl->fHandle, st.st_mode & 07555) != 0))
            throw Exception("Error creating file", OmxErrors::lastError(), temporary);
        return impl;
    }
    catch (...)
    {
        temporary.tryRemove();
        throw;
    }
}

} // namespace

bool ReadOnlyFile::Impl::closeHandle()
{
    if (fHandle < 0)
        return true;
    const bool ok = ::close(fHandle) == 0;
    fHandle = -1;
    return ok;
}

ReadOnlyFile::ReadOnlyFile(const Path& iPath, bool /*iShareWrite*/) : fImpl(openForReading(iPath)) {}

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Impl> iImpl) : fImpl(std::move(iImpl)) {}

ReadOnlyFile::~ReadOnlyFile() = default;

const Path& ReadOnlyFile::getPath() const
{
    return fImpl->fPath;
}

Int64 ReadOnlyFile::getSize() const
{
    struct stat st = {};
    if (::fstat(fImpl->fHandle, &st) != 0)
        throw Exception("Error obtaining size of file", OmxErrors::lastError(), fImpl->fPath);
    return Int64::fromValue(static_cast<int64_t>(st.st_size));
}

uint32_t ReadOnlyFile::readSome(Int64 iOffset, uint32_t iSize, void* oBuffer) const
{
    char* out = static_cast<char*>(oBuffer);
    uint32_t done = 0;
    while (done < iSize)
    {
        const ssize_t got = ::pread(fImpl->fHandle, out + done, iSize - done, iOffset.getValue() + done);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            throw Exception("Error reading from file", OmxErrors::lastError(), fImpl->fPath);
        }
        done += static_cast<uint32_t>(got);
    }
    return done;
}

void ReadOnlyFile::read(Int64 iOffset, uint32_t iSize, void* oBuffer) const
{
    if (readSome(iOffset, iSize, oBuffer) != iSize)
        throw Exception("Error reading from file", OmxErrors::kErrHandleEof, fImpl->fPath);
}

void ReadWriteFile::write(Int64 iOffset, uint32_t iSize, const void* iBuffer)
{
    const char* in = static_cast<const char*>(iBuffer);
    uint32_t done = 0;
    while (done < iSize)
    {
        const ssize_t put = ::pwrite(fImpl->fHandle, in + done, iSize - done, iOffset.getValue() + done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            const uint32_t error = put < 0 ? OmxErrors::lastError() : OmxErrors::kErrDiskFull;
            throw Exception("Error writing to file", error, fImpl->fPath);
        }
        done += static_cast<uint32_t>(put);
    }
}

ExchangingFile::ExchangingFile(const Path& iTarget, const Attributes& iAttributes)
    : ReadWriteFile(openTemporary(iTarget, iAttributes)), fTarget(iTarget), fTemporary(fImpl->fPath)
{
}

ExchangingFile::~ExchangingFile()
{
    if (isCommitted())
        return;
    fImpl->closeHandle();
    fTemporary.tryRemove();
}

void ExchangingFile::commit()
{
    if (isCommitted())
        return;
    // Everything is on disk before the target is touched, so a crash leaves the old or the new file whole.
    if (!fFlushed)
    {
        if (fImpl->fHandle < 0)
            throw Exception("Error committing file", OmxErrors::kErrInvalidHandle, fTarget);
        if (::fsync(fImpl->fHandle) != 0)
            throw Exception("Error committing file", OmxErrors::lastError(), fTarget);
        // A failed close may have lost data: the handle is gone and the file is never committed.
        if (!fImpl->closeHandle())
            throw Exception("Error committing file", OmxErrors::lastError(), fTarget);
        fFlushed = true;
    }
    const Internal::TryResult r = Internal::runWithRetries(
        eFileOp_Commit, fTarget, Internal::kRetrySharingViolation,
        [&]()
        {
            return ::rename(fTemporary.getSystemPath().c_str(), fTarget.getSystemPath().c_str()) == 0
                       ? Internal::succeeded()
                       : Internal::failedWithErrno();
        });
    if (!r.fOk)
        throw Exception("Error committing file", r.fError, fTarget);
    Internal::syncFolder(fTarget.getParent());

    const Path target = fTarget;
    fTarget = Path();
    fTemporary = Path();
    fImpl = openForReading(target);
}

} // namespace OmxFiles
