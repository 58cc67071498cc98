/*
 * Defines the program's exceptions: an xZRException stores its text, logs it once when
 * constructed, and what() returns it.
 */
#include "platform/common/ZRExceptions.h"

#include "platform/common/LogUtils.h"

xZRException::xZRException(const char* iMessage) : xZRException(std::string(iMessage)) {}

xZRException::xZRException(const std::string& iMessage) : fMessage(iMessage)
{
    LogMessage("Exception: %s", fMessage.c_str());
}

xZRException::~xZRException() = default;

const char* xZRException::what() const noexcept
{
    return fMessage.c_str();
}

xEOFException::xEOFException() : std::runtime_error("End of file error") {}
