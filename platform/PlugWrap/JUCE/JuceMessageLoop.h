#pragma once
// JUCE's Linux event loop, driven from our side: by the library's own message thread and, while an
// editor is open, by the host thread that calls the editor's idle; and how the adapters keep exceptions
// from the host.
#include "platform/common/LogUtils.h"

#include <exception>

namespace juce
{
// Runs one pending message or event; false when none was waiting (with returnIfNoPendingMessages), else
// it waits for one. Defined by JUCE's Linux messaging.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

// One message or event on the calling thread, which must be the message thread; iWait waits for one when
// none is pending. A failure escaping a callback is logged, never left to end the loop. False when
// nothing was pending.
bool dispatchOneMessage(bool iWait);
// What is pending, at most iMax messages or events, so a stream of new ones cannot hold the caller.
void dispatchPendingMessages(int iMax);

// Runs the function; an exception that leaves it is logged as "iWhere exception: what" and goes no
// further: nothing may leave an adapter's entry into the host. // [any]
template <class tFunction> void LogExceptions(const char* iWhere, tFunction&& iFunction)
{
    try
    {
        iFunction();
    }
    catch (const std::exception& e)
    {
        LogMessage("%s exception: %s", iWhere, e.what());
    }
    catch (...)
    {
        LogMessage("%s unknown exception", iWhere);
    }
}
