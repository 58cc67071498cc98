#pragma once
#include <string>

// The alert of an exception caught by catch (...): the general error text, then iContext and the
// exception's text (out of memory with the memory form of the general text), or iUnknown for anything
// that is not a standard exception. Posted when raised off the message thread, never waited for; on a
// thread that queues its log (the audio thread) queued without allocating.
void alertCurrentException(const char* iContext, const char* iUnknown); // [any]

// Inside a catch: the text of the exception being handled, "unknown exception" for one that is not a
// standard exception. // [any]
std::string currentExceptionText();
