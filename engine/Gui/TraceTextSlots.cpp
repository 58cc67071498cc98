/*
 * Copies each log line into one of nine double-buffered slots chosen in turn by a shared counter,
 * and reads a slot's published version back as a string. Writers and readers coordinate only
 * through each version's count and the slot's published index. A writer claims the free version,
 * fills it, marks it published, swaps the index and then drops the old version's publish mark.
 */
#include "engine/Gui/TraceTextSlots.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace
{
// Count per version: 0 free, 1 being written, 2 or more published (or still read after its
// replacement) with count - 2 readers.
struct cTraceTextSlot
{
    char fText[2][kTraceTextBytes] = {};
    // Version 0 starts published with no readers, so a read before any write gets an empty text.
    std::atomic<uint32_t> fCount[2] = {2, 0};
    std::atomic<int> fPublished{0};
};

cTraceTextSlot gSlots[kNumTraceTextSlots];
std::atomic<uint32_t> gNextSlot{0};

int acquireForReading(cTraceTextSlot& ioSlot)
{
    for (;;)
    {
        const int version = ioSlot.fPublished.load(std::memory_order_acquire);
        uint32_t count = ioSlot.fCount[version].load(std::memory_order_acquire);
        if (count >= 2 &&
            ioSlot.fCount[version].compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return version;
        std::this_thread::yield();
    }
}

void release(cTraceTextSlot& ioSlot, int iVersion)
{
    // Example: a replaced version with one reader drops from 3 to 2 when the writer releases it,
    // and the reader's later release sees 2 and frees it. A published version with readers never
    // reaches the store.
    if (ioSlot.fCount[iVersion].fetch_sub(1, std::memory_order_acq_rel) == 2)
        ioSlot.fCount[iVersion].store(0, std::memory_order_release);
}
} // namespace

void traceOutputHook(const char* iLine, void*)
{
    const uint32_t k = gNextSlot.fetch_add(1, std::memory_order_relaxed) + 1;
    cTraceTextSlot& slot = gSlots[(k - 1) % kNumTraceTextSlots];
    int version = 0;
    for (;;)
    {
        version = 1 - slot.fPublished.load(std::memory_order_acquire);
        uint32_t expected = 0;
        if (slot.fCount[version].compare_exchange_weak(expected, 1, std::memory_order_acq_rel))
            break;
        std::this_thread::yield();
    }
    // A null line counts as empty; a longer line keeps its first 4095 bytes.
    const size_t length = iLine ? strnlen(iLine, kTraceTextBytes - 1) : 0;
    if (length)
        std::memcpy(slot.fText[version], iLine, length);
    slot.fText[version][length] = 0;
    slot.fCount[version].store(2, std::memory_order_release);
    const int old = slot.fPublished.exchange(version, std::memory_order_acq_rel);
    release(slot, old);
}

uint32_t getTraceTextLineCount()
{
    return gNextSlot.load(std::memory_order_acquire);
}

std::string readTraceTextSlot(int iSlot)
{
    if (iSlot < 0 || iSlot >= kNumTraceTextSlots)
        return std::string();
    cTraceTextSlot& slot = gSlots[iSlot];
    const int version = acquireForReading(slot);
    char copy[kTraceTextBytes];
    // The whole buffer is copied and the slot released before the string is built, so the version
    // is held only for the copy.
    std::memcpy(copy, slot.fText[version], kTraceTextBytes);
    release(slot, version);
    copy[kTraceTextBytes - 1] = 0;
    return std::string(copy);
}

void resetTraceTextSlots()
{
    for (int i = 0; i < kNumTraceTextSlots; ++i)
        traceOutputHook("", nullptr);
    gNextSlot.store(0);
}
