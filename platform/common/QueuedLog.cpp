#include "platform/common/QueuedLog.h"

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

namespace
{
// Room for the longest log line and its terminator, and for an alert's context and detail.
constexpr size_t kRecordText = 4120;
constexpr uint32_t kRecords = 128; // a power of two
constexpr uint32_t kMask = kRecords - 1;
// Slots that lines leave free for alerts, so a flood of trace lines cannot crowd out a failure's alert.
constexpr int32_t kAlertRoom = 8;

enum eKind : uint8_t
{
    eKind_Line,
    eKind_Alert,
};

// A bounded ring of many producers and consumers in which nobody waits for anybody: each slot carries a
// sequence number that says whose turn it is. A producer claims the next counter only when its slot is
// free (otherwise the ring is full and it gives up), writes, then hands the slot to the consumer of that
// counter; a consumer that finds the next slot not yet handed over stops and comes back at its next
// drain. Counters run modulo 2^32 and are compared by signed differences.
struct cRecord
{
    // The slot's sequence less its index, so that all-zero storage is the initial state (slot i holds i).
    std::atomic<uint32_t> fSequence{0};
    eKind fKind = eKind_Line;
    eAlertPrefix fPrefix = eAlertPrefix_None;
    char fText[kRecordText] = {};
};

struct cRing
{
    alignas(64) std::atomic<uint32_t> fWrite{0};
    alignas(64) std::atomic<uint32_t> fRead{0};
    alignas(64) std::atomic<uint64_t> fDropped{0};
    std::atomic<uint64_t> fDroppedReported{0};
    cRecord fRecords[kRecords];
};

// Zero storage before any code runs and trivially destroyed: usable from any static initialiser or
// destructor, and no first-use guard on the audio thread.
constinit cRing gRing;

uint32_t sequenceOf(const cRecord& iRecord, uint32_t iIndex)
{
    return iRecord.fSequence.load(std::memory_order_acquire) + iIndex;
}

void setSequence(cRecord& ioRecord, uint32_t iIndex, uint32_t iSequence)
{
    ioRecord.fSequence.store(iSequence - iIndex, std::memory_order_release);
}

// Appends at most the room left of iText at oText + ioLength.
void append(char* oText, size_t& ioLength, const char* iText)
{
    const size_t room = kRecordText - 1 - ioLength;
    const size_t length = std::min(room, std::strlen(iText));
    std::memcpy(oText + ioLength, iText, length);
    ioLength += length;
}

// Claims the next counter of ioCounter once its slot's sequence has reached that counter plus iAhead (0
// for a producer: the slot is free; 1 for a consumer: the slot is handed over); false when it has not.
// Retries only when another thread claimed the counter first.
bool claim(std::atomic<uint32_t>& ioCounter, uint32_t iAhead, uint32_t& oPosition)
{
    uint32_t position = ioCounter.load(std::memory_order_relaxed);
    for (;;)
    {
        const uint32_t index = position & kMask;
        const int32_t lag =
            static_cast<int32_t>(sequenceOf(gRing.fRecords[index], index) - (position + iAhead));
        if (lag < 0)
            return false;
        if (lag == 0 && ioCounter.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
        {
            oPosition = position;
            return true;
        }
        if (lag > 0)
            position = ioCounter.load(std::memory_order_relaxed);
    }
}

bool push(eKind iKind, eAlertPrefix iPrefix, const char* iFirst, const char* iSecond)
{
    const int32_t used = static_cast<int32_t>(gRing.fWrite.load(std::memory_order_relaxed) -
                                              gRing.fRead.load(std::memory_order_relaxed));
    uint32_t position = 0;
    if ((iKind == eKind_Line && used >= static_cast<int32_t>(kRecords) - kAlertRoom) ||
        !claim(gRing.fWrite, 0, position))
    {
        gRing.fDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const uint32_t index = position & kMask;
    cRecord& record = gRing.fRecords[index];
    record.fKind = iKind;
    record.fPrefix = iPrefix;
    size_t length = 0;
    append(record.fText, length, iFirst);
    append(record.fText, length, iSecond);
    record.fText[length] = 0;
    setSequence(record, index, position + 1);
    return true;
}

// Takes the oldest handed-over record into the out fields; false when there is none yet.
bool pop(eKind& oKind, eAlertPrefix& oPrefix, std::string& oText)
{
    uint32_t position = 0;
    if (!claim(gRing.fRead, 1, position))
        return false;
    const uint32_t index = position & kMask;
    cRecord& record = gRing.fRecords[index];
    oKind = record.fKind;
    oPrefix = record.fPrefix;
    oText.assign(record.fText);
    setSequence(record, index, position + kRecords);
    return true;
}

thread_local int tQueuedDepth = 0;
} // namespace

cQueuedLogScope::cQueuedLogScope()
{
    ++tQueuedDepth;
}

cQueuedLogScope::~cQueuedLogScope()
{
    --tQueuedDepth;
}

bool IsLogQueuedOnThisThread()
{
    return tQueuedDepth > 0;
}

bool QueueLogLine(const char* iLine)
{
    return push(eKind_Line, eAlertPrefix_None, iLine, "");
}

bool QueueAlert(eAlertPrefix iPrefix, const char* iContext, const char* iDetail)
{
    return push(eKind_Alert, iPrefix, iContext, iDetail);
}

int DrainQueuedLog()
{
    // Draining runs on the message thread, whose own lines and alerts are written at once.
    const int outerDepth = tQueuedDepth;
    tQueuedDepth = 0;
    int taken = 0;
    eKind kind = eKind_Line;
    eAlertPrefix prefix = eAlertPrefix_None;
    std::string text;
    while (pop(kind, prefix, text))
    {
        ++taken;
        if (kind == eKind_Line)
            WriteFinishedLogLine(text.c_str());
        else if (prefix == eAlertPrefix_None)
            ShowAlert(text);
        else
            ShowAlert(GetGeneralErrorMessage(prefix == eAlertPrefix_OutOfMemory) + text);
    }
    const uint64_t dropped = gRing.fDropped.load(std::memory_order_relaxed);
    const uint64_t reported = gRing.fDroppedReported.exchange(dropped);
    if (dropped != reported)
        LogMessage("Audio thread log: %llu lines or alerts dropped, the queue was full",
                   static_cast<unsigned long long>(dropped - reported));
    tQueuedDepth = outerDepth;
    return taken;
}

uint64_t GetQueuedLogDropCount()
{
    return gRing.fDropped.load(std::memory_order_relaxed);
}
