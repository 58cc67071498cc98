#pragma once
// The system error numbers the file, thread and resource layers report. Their values are the ones
// stored and shown by the rest of the program; errno is mapped to them in one place only.
#include <cstdint>
#include <string>

namespace OmxErrors
{

constexpr uint32_t kErrSuccess = 0;
constexpr uint32_t kErrInvalidFunction = 1;
constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrPathNotFound = 3;
constexpr uint32_t kErrTooManyOpenFiles = 4;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrInvalidHandle = 6;
constexpr uint32_t kErrNotEnoughMemory = 8;
constexpr uint32_t kErrNotSameDevice = 17;
constexpr uint32_t kErrNoMoreFiles = 18;
constexpr uint32_t kErrWriteProtect = 19;
constexpr uint32_t kErrSharingViolation = 32;
constexpr uint32_t kErrLockViolation = 33;
constexpr uint32_t kErrHandleEof = 38;
constexpr uint32_t kErrNotSupported = 50;
constexpr uint32_t kErrFileExists = 80;
constexpr uint32_t kErrInvalidParameter = 87;
constexpr uint32_t kErrBrokenPipe = 109;
constexpr uint32_t kErrDiskFull = 112;
constexpr uint32_t kErrInvalidName = 123;
constexpr uint32_t kErrDirNotEmpty = 145;
constexpr uint32_t kErrBusy = 170;
constexpr uint32_t kErrAlreadyExists = 183;
constexpr uint32_t kErrFilenameTooLong = 206;
constexpr uint32_t kErrFileTooLarge = 223;
constexpr uint32_t kErrDirectory = 267;
constexpr uint32_t kErrNoUnicodeTranslation = 1113;
constexpr uint32_t kErrNoAssociation = 1155;
constexpr uint32_t kErrCancelled = 1223;

// The error number for an errno value; unknown values map to kErrInvalidFunction.
uint32_t fromErrno(int iErrno);

// The error number for the calling thread's current errno.
uint32_t lastError();

// A readable text for an error number, from strerror of the errno it stands for.
std::string errorText(uint32_t iError);

} // namespace OmxErrors
