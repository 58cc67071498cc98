#pragma once

// Records and a ring with chosen start counters, shared by the single-thread and the race tests of the
// lock-free ring.
#include "platform/common/LockFree.h"

#include <cstdint>

namespace LockFreeTest
{

// An 8-byte record like the MIDI scratch pad's events: who pushed it and its running number.
struct Item
{
    uint32_t fProducer;
    uint32_t fSeq;
    bool operator==(const Item&) const = default;
};

// Opens the ring's counters at a chosen start, so a test can run it across the 2^32 wrap.
template <typename T> class StartedFifo : public cLockFreeFifo<T>
{
public:
    StartedFifo(int iCapacity, uint32_t iStart) : cLockFreeFifo<T>(iCapacity, iStart) {}
    using cLockFreeFifo<T>::reserveWrite;
    using cLockFreeFifo<T>::publishWrite;
};

// A ring made untouched, its slots visible.
template <typename T> class UntouchedFifo : public cLockFreeFifo<T>
{
public:
    explicit UntouchedFifo(int iCapacity)
        : cLockFreeFifo<T>(iCapacity, typename cLockFreeFifo<T>::cUntouched{})
    {
    }
    using cLockFreeFifo<T>::slots;
};

// Close below the 2^32 wrap of the ring's counters.
constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 5;

} // namespace LockFreeTest
