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

// A pusher pre-empted between its reservation and its commit, on a ring made elsewhere (one inside the
// object under test): later pushers wait behind it, or give up, until it publishes.
template <typename T> class HeldPush
{
    // Reaches the ring's two halves of push on any ring.
    struct Halves : cLockFreeFifo<T>
    {
        static constexpr auto kReserve = &Halves::reserveWrite;
        static constexpr auto kPublish = &Halves::publishWrite;
    };

public:
    explicit HeldPush(cLockFreeFifo<T>& ioRing) : fRing(ioRing)
    {
        fHeld = (fRing.*Halves::kReserve)(1, fStart) == 1;
    }
    HeldPush(const HeldPush&) = delete;
    HeldPush& operator=(const HeldPush&) = delete;

    bool isHeld() const { return fHeld; }
    // Writes the item into the held slot and commits it.
    void publish(const T& iItem)
    {
        if (fHeld)
            (fRing.*Halves::kPublish)(fStart, 1, &iItem);
        fHeld = false;
    }

private:
    cLockFreeFifo<T>& fRing;
    uint32_t fStart = 0;
    bool fHeld = false;
};

// Close below the 2^32 wrap of the ring's counters.
constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 5;

} // namespace LockFreeTest
