#pragma once
// Native objects handed over through parameters: a blob carries 64-bit handles (slot and
// generation), never addresses. A handle resolves only while its object is registered and only to
// the kind it was registered as, so bytes written by a script can never become a pointer.
#include "platform/common/OmxThreads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Model
{

class cLiveObjectRegistry
{
public:
    using tHandle = uint64_t;
    // Never returned by add.
    static constexpr tHandle kNoHandle = 0;

    explicit cLiveObjectRegistry(int iCapacity);
    cLiveObjectRegistry(const cLiveObjectRegistry&) = delete;
    cLiveObjectRegistry& operator=(const cLiveObjectRegistry&) = delete;

    // Registers a live object of a kind chosen by its owner (a four-character code, say). Throws
    // std::runtime_error when every slot is taken or the object is null.
    tHandle add(void* iObject, uint32_t iKind); // [any]
    // The handle stops resolving at once; false when it was not live. The owner frees the object
    // only after its readers have let go of it (their acknowledgement parameter says so).
    bool remove(tHandle iHandle); // [any]
    // The object, or null for a forged, stale or wrong-kind handle. Lock-free; [audio] safe.
    void* resolve(tHandle iHandle, uint32_t iKind) const;                     // [any]
    template <typename T> T* resolveAs(tHandle iHandle, uint32_t iKind) const // [any]
    {
        return static_cast<T*>(resolve(iHandle, iKind));
    }

    int getCapacity() const { return fCapacity; }
    int getNumLive() const; // [any]

private:
    struct cSlot
    {
        // Odd while an object is registered; each add and remove moves it on.
        std::atomic<uint32_t> fGeneration{0};
        std::atomic<void*> fObject{nullptr};
        std::atomic<uint32_t> fKind{0};
    };

    int fCapacity;
    std::unique_ptr<cSlot[]> fSlots;
    mutable OmxThreads::Mutex fMutex; // guards fFree
    std::vector<int> fFree;
};

} // namespace Model
