#pragma once
// One parameter of a store: two value versions claimed and released with atomic counters, so values
// are read and published without a lock, and the parameter's two listener lists.
#include "platform/common/Model/ListenerLists.h"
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

    // Setters walk both lists without a lock; registrations change them under fListMutex, which no
    // setter takes. fWalkers counts the walks under way, so a removal can wait until no walk still
    // holds the removed registration before it frees it.
    OmxThreads::Mutex fListMutex;
    cListenerList<cNotificationItem> fImmediateListeners;
    cListenerList<cNotificationItem> fDeferredListeners;
    // Entries of each list, changed under fListMutex and read without it, so that a setter walks only
    // the lists that have entries (none for an unobserved parameter).
    std::atomic<int32_t> fNumImmediate{0};
    std::atomic<int32_t> fNumDeferred{0};
    std::atomic<int32_t> fWalkers{0};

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
