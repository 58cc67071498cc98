#pragma once
// One parameter of a store: two value versions claimed and released with atomic counters, so values
// are read and published without a lock, and the parameter's two listener lists.
#include "platform/common/Model/cValue.h"
#include "platform/common/OmxThreads.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Model
{

struct cNotificationItem;

class cObjectSlot
{
public:
    cObjectSlot();

    // A copy of the current value holding its own string reference.
    cValue read() const;     // [any]
    float readFloat() const; // [any]
    // Calls iUse with the current version held (not copied), and returns its result.
    template <typename F> auto withCurrent(F&& iUse) const // [any]
    {
        int version = acquire();
        struct cRelease
        {
            const cObjectSlot* fSlot;
            int fVersion;
            ~cRelease() { fSlot->release(fVersion); }
        } release{this, version};
        return iUse(fVersions[version]);
    }
    // Makes iValue current. Waits (yielding) only while both versions are referenced.
    void publish(const cValue& iValue); // [any]

    // Null entries are holes left by removals. The deferred list is guarded by fListMutex, which is
    // only ever held briefly and never around another lock but a handle's; the immediate list by
    // the store's delivery mutex, inside which immediate observers run.
    OmxThreads::Mutex fListMutex;
    std::vector<cNotificationItem*> fImmediateListeners;
    std::vector<cNotificationItem*> fDeferredListeners;
    // Entries of each list, changed under its lock and read without it, so that a setter takes
    // only the locks of the lists that have entries (none for an unobserved parameter).
    std::atomic<int32_t> fNumImmediate{0};
    std::atomic<int32_t> fNumDeferred{0};

private:
    // Holds a reader reference on the current version and returns its index.
    int acquire() const;
    // Drops one reference; the last one frees the version.
    void release(int iVersion) const;

    mutable cValue fVersions[2];
    // 0 free; 1 claimed (being written or freed); n >= 2 published with n - 1 references.
    mutable std::atomic<int32_t> fVersionStates[2];
    std::atomic<int32_t> fCurrent{0};
    std::atomic<int32_t> fLastWritten{0};
};

} // namespace Model
