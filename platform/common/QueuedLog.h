#pragma once
// The audio thread's road to the log and the alert box. While a cQueuedLogScope is open on a thread, the
// lines it logs and the alerts it raises are not written there (no file, stdout, lock or allocation):
// they go into one process-wide lock-free ring, and the message thread writes and shows them, in order,
// when it drains the ring. A full ring drops the record and counts it; no thread ever waits for another.
#include <cstdint>

// Routes this thread's log lines and alerts into the ring while it lives; scopes nest. // [audio]
class cQueuedLogScope
{
public:
    cQueuedLogScope();
    ~cQueuedLogScope();
    cQueuedLogScope(const cQueuedLogScope&) = delete;
    cQueuedLogScope& operator=(const cQueuedLogScope&) = delete;
};

// True while a cQueuedLogScope is open on the calling thread. // [any]
bool IsLogQueuedOnThisThread();

// What an alert's text begins with when the message thread shows it.
enum eAlertPrefix
{
    eAlertPrefix_None,
    eAlertPrefix_GeneralError, // GetGeneralErrorMessage(false)
    eAlertPrefix_OutOfMemory,  // GetGeneralErrorMessage(true)
};

// A finished log line (prefix, indentation, text and "\n"); false when the ring was full. // [any]
bool QueueLogLine(const char* iLine);
// An alert whose text is the prefix, then iContext and iDetail; false when the ring was full. // [any]
bool QueueAlert(eAlertPrefix iPrefix, const char* iContext, const char* iDetail);

// Writes the queued lines to the log's sinks and shows the queued alerts (ShowAlert), oldest first, and
// logs how many records a full ring dropped since the last drain. Returns the records taken. Message
// thread.
int DrainQueuedLog();

// Records dropped on a full ring since the process started. // [any]
uint64_t GetQueuedLogDropCount();
