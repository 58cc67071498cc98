#pragma once
// What the parts of the file layer share: the open-file record, the text conversion at the system
// boundary and the retry runner. Not for use outside platform/common/OmxFiles*.cpp.
#include "platform/common/OmxFiles.h"

#include <functional>
#include <string>

namespace OmxFiles
{

struct ReadOnlyFile::Impl
{
    Path fPath;
    int fHandle = -1;

    Impl(Path iPath, int iHandle) : fPath(std::move(iPath)), fHandle(iHandle) {}
    ~Impl() { closeHandle(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Closes the handle; returns false when the system reported an error (data may not have been written).
    bool closeHandle();
};

namespace Internal
{

// The outcome of one try of a file operation: fError is the system error number of a failure.
struct TryResult
{
    bool fOk;
    uint32_t fError;
};

TryResult succeeded();
// A failure with the error number of the calling thread's errno.
TryResult failedWithErrno();

// How a retried operation treats a failed try.
struct RetryRule
{
    // Only a sharing violation is tried again; otherwise every error but 0 is.
    bool fOnlySharingViolation;
    // An error number that counts as success (0 for none).
    uint32_t fCountsAsSuccess;
};

constexpr RetryRule kRetrySharingViolation{true, 0};
constexpr RetryRule kRetryAnyError{false, 0};

constexpr int kMaxTries = 8;
constexpr uint32_t kRetryPauseMilliseconds = 100;

// Runs up to kMaxTries tries, pausing after every failed try that may be retried (the last one too),
// and returns the result of the last try. Fault hooks may fail a try before it runs.
TryResult runWithRetries(eFileOp iOp, const Path& iPath, const RetryRule& iRule,
                         const std::function<TryResult()>& iTry);

// The pause between tries (100 ms unless the fault hooks replace it).
void pauseBeforeRetry();

// Flushes a folder's entries (after a rename) so the new name is on disk; failures are ignored.
void syncFolder(const Path& iFolder);

} // namespace Internal

} // namespace OmxFiles
