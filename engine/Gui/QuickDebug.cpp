/*
 * Four process-wide lock-free slots, each a float and a text pointer; an index outside 0..3 reads
 * as 0 or "" and is ignored when set.
 */
#include "engine/Gui/QuickDebug.h"

#include <atomic>

namespace
{
std::atomic<float> gValues[kNumQuickDebugSlots] = {};
std::atomic<const char*> gTexts[kNumQuickDebugSlots] = {};

bool valid(int iSlot)
{
    return iSlot >= 0 && iSlot < kNumQuickDebugSlots;
}
} // namespace

float getQuickDebugValue(int iSlot)
{
    return valid(iSlot) ? gValues[iSlot].load(std::memory_order_relaxed) : 0.0f;
}

void setQuickDebugValue(int iSlot, float iValue)
{
    if (valid(iSlot))
        gValues[iSlot].store(iValue, std::memory_order_relaxed);
}

const char* getQuickDebugText(int iSlot)
{
    // Acquire pairs with the release store in setQuickDebugText, so a text built before its
    // pointer was set is seen whole.
    const char* text = valid(iSlot) ? gTexts[iSlot].load(std::memory_order_acquire) : nullptr;
    return text ? text : "";
}

void setQuickDebugText(int iSlot, const char* iText)
{
    if (valid(iSlot))
        gTexts[iSlot].store(iText, std::memory_order_release);
}
