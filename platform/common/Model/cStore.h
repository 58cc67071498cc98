#pragma once
// The store of one instance: a fixed table of parameter slots, names registered under one mutex,
// listener lists per parameter and the model monitor.
#include "platform/common/PageMemory.h"
#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/Model/cLiveObjectRegistry.h"
#include "platform/common/Model/cObjectSlot.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxThreads.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Model
{

class cStore final : public iStore
{
public:
    explicit cStore(int iNumReservedObjects);
    ~cStore() override;

    int createObject(const char* iName, int iKind) override;
    int lookupId(const char* iName) override;
    int getNumReservedObjects() const override { return fNumReservedObjects; }
    int getNumObjects() const override { return fNumObjects.load(); }
    const char* idToName(int iId) const override;
    bool isString(int iId) const override;

    // The float write and read, setTick and the dispatches are inline up to their out-of-line remainders:
    // this class is final, so a caller that holds the store itself (the engine, the block step, the blocks
    // that run every block) makes no call for them but the remainders'. // [any]
    void setFloat(int iId, float iValue) override
    {
        // setValue for a float, without making a value: meters and clocks write every block, mostly what
        // is there, and the changes among them take this road too. The monitor sees every change and
        // every ignored write on the long one.
        if (isValidId(iId) && !keepsFloat(fSlots[iId], iValue))
            setFloatFurther(iId, iValue);
    }
    // For a writer that runs every block: its parameter's slot, found once (null for an id not handed
    // out; a slot never moves), and whether setFloat of iValue there would return at once, changing and
    // telling nothing (the current value kept, the monitor off): setFloat's own first test, inline, so
    // that an equal write makes no call. // [any]
    const cObjectSlot* findSlot(int iId) const { return isValidId(iId) ? &fSlots[iId] : nullptr; }
    // The same for a writer that runs every block (the clock, the host position): setTickAt and
    // setChangingFloatAt write through it without the id's check and lookup. // [any]
    cObjectSlot* findSlotToWrite(int iId) { return isValidId(iId) ? &fSlots[iId] : nullptr; }
    bool keepsFloat(const cObjectSlot& iSlot, float iValue) const
    {
        return iSlot.keepsFloat(iValue) && !fMonitorOn.load(std::memory_order_relaxed);
    }
    // setFloat for a writer whose value changes nearly every time (the host position, every block): the
    // audio thread's first try inline too, so that such a change makes no call but the listeners'. // [any]
    void setChangingFloat(int iId, float iValue)
    {
        if (isValidId(iId))
            setFloatHere(fSlots[iId], iId, iValue);
    }
    // setChangingFloat through iId's slot, found with findSlotToWrite. // [any]
    void setChangingFloatAt(cObjectSlot& ioSlot, int iId, float iValue) { setFloatHere(ioSlot, iId, iValue); }
    float getFloat(int iId) const override { return isValidId(iId) ? fSlots[iId].readFloat() : 0.0f; }
    void setString(int iId, const void* iData, int iLength) override;
    void getString(int iId, std::string& oText) const override;
    int getBlob(int iId, void* oBuffer, int iMaxBytes) const override;
    int getLength(int iId) const override;

    void addListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                     iObserver* iTarget) override;
    void removeListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId) override;
    bool removeListenerOf(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                          iObserver* iTarget) override;
    int dispatchNotifications(const std::shared_ptr<iObserverHandle>& iHandle) override
    {
        return handleOf(iHandle).dispatch();
    }
    bool hasPendingNotifications(const std::shared_ptr<iObserverHandle>& iHandle) const override;
    void addTickListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                         iObserver* iTarget, const std::atomic<bool>* iWhile = nullptr) override;
    bool removeTickListenerOf(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                              iObserver* iTarget) override;
    bool setTick(int iId, float iValue) override
    {
        return isValidId(iId) && setTickAt(fSlots[iId], iId, iValue);
    }
    // setTick through iId's slot, found with findSlotToWrite. // [audio]
    bool setTickAt(cObjectSlot& ioSlot, int iId, float iValue)
    {
        if (fMonitorOn.load(std::memory_order_relaxed) || !OmxThreads::isRealtimeThread())
            return setTickSlowly(iId, iValue);
        uint64_t old = 0;
        switch (ioSlot.writeFloatOnce(iValue, old))
        {
        case cObjectSlot::eFloatWrite_Kept:
            return false;
        case cObjectSlot::eFloatWrite_Replaced:
            notify(ioSlot, false);
            return true;
        case cObjectSlot::eFloatWrite_Further:
            break;
        }
        return setTickAfterFirstTry(iId, iValue, old);
    }
    uint32_t getNotificationMark(const std::shared_ptr<iObserverHandle>& iHandle) const override
    {
        return handleOf(iHandle).getMark();
    }
    int dispatchNotificationsWithTicks(const std::shared_ptr<iObserverHandle>& iHandle,
                                       uint32_t iMark) override
    {
        return handleOf(iHandle).dispatchWithTicks(iMark);
    }
    // dispatchNotificationsWithTicks of iFirst, then of iSecond, in one call (the block step's two
    // handles every block). // [audio]
    void dispatchBothWithTicks(const std::shared_ptr<iObserverHandle>& iFirst, uint32_t iFirstMark,
                               const std::shared_ptr<iObserverHandle>& iSecond, uint32_t iSecondMark)
    {
        cInternalDataPerObserver& first = handleOf(iFirst);
        cInternalDataPerObserver::dispatchBothWithTicks(first, iFirstMark, handleOf(iSecond), iSecondMark);
    }
    // The handle itself when it is one of this store's own (null otherwise), for a caller that keeps the
    // shared pointer and dispatches it every block: the check made once instead of at each call. // [any]
    cInternalDataPerObserver* findOwnHandle(const std::shared_ptr<iObserverHandle>& iHandle) const
    {
        const iObserverHandle* given = iHandle.get();
        return given && given->getMaker() == this ? static_cast<cInternalDataPerObserver*>(iHandle.get())
                                                  : nullptr;
    }
    std::shared_ptr<iObserverHandle> createObserverHandle(iObserver* iDefaultTarget,
                                                          bool iImmediate) override;

    void setModelMonitor(bool iEnable, const std::vector<std::string>* iFilters) override;
    bool enableModelMonitor(bool iEnable) override;

    cLiveObjectRegistry& getLiveObjects() override { return fLiveObjects; }
    int releaseRetiredValues() override;
    void prefaultQueuesAhead() override;
    int getNumGivenUpWrites() const override { return fGivenUpWrites.load(std::memory_order_relaxed); }

    // Lookup, registering the name when iCreate. Throws std::runtime_error when the store is full; a
    // refused name is not entered.
    int nameToId(const char* iName, bool iCreate); // [any]
    using iStore::nameToId;
    // The one write path.
    void setValue(int iId, const cValue& iValue); // [any]
    // A copy holding its own string reference; whoever drops the last one frees the string, so the
    // audio thread reads through getFloat, getBlob and getLength instead.
    void getValue(int iId, cValue& oValue) const; // [any]
    cValue getValue(int iId) const;               // [any]

    // Removal by the handle itself (its destruction); false when it had no registration on iId.
    bool removeListenerOf(cInternalDataPerObserver& iHandle, int iId); // [any]
    using iStore::removeListenerOf;
    // A deferred handle's making and end, for prefaultQueuesAhead. // [any]
    void listDeferredHandle(cInternalDataPerObserver* iHandle);
    void unlistDeferredHandle(cInternalDataPerObserver* iHandle);

private:
    bool isValidId(int iId) const { return iId >= 0 && iId < fNumObjects.load(); }
    // Removes the first registration of the handle on iId that iMatches accepts.
    template <class tMatch>
    bool removeMatching(cInternalDataPerObserver& iHandle, int iId, int iUserId, const tMatch& iMatches);
    // Inline: the audio thread's dispatches call it many times a block, mostly to find nothing queued.
    cInternalDataPerObserver& handleOf(const std::shared_ptr<iObserverHandle>& iHandle) const
    {
        // Only this store's own handles carry its address, so the tag stands for a type check as well.
        const iObserverHandle* given = iHandle.get();
        if (!given || given->getMaker() != this)
            refuseHandle();
        return *static_cast<cInternalDataPerObserver*>(iHandle.get());
    }
    // Throws std::runtime_error.
    [[noreturn]] static void refuseHandle();
    // Lists a registration of iTarget (null: the handle's default) on iId.
    void addRegistration(cInternalDataPerObserver& iHandle, int iId, int iUserId, iObserver* iTarget,
                         bool iFanOut);
    // Calls the immediate listeners and queues the deferred ones (the tick fan-outs only when iFanOuts).
    // Inline up to the counts: the clock's write every block finds only fan-outs, which it passes over.
    void notify(int iId, bool iFanOuts = true) { notify(fSlots[iId], iFanOuts); }
    void notify(const cObjectSlot& iSlot, bool iFanOuts = true)
    {
        const bool immediate = iSlot.fNumImmediate.load() > 0;
        const bool deferred =
            (iFanOuts ? iSlot.fNumDeferred.load() : iSlot.fNumDeferredBesidesFanOuts.load()) > 0;
        if (immediate || deferred)
            notifyListeners(iSlot, immediate, deferred, iFanOuts);
    }
    [[gnu::noinline]] static void notifyListeners(const cObjectSlot& iSlot, bool iImmediate, bool iDeferred,
                                                  bool iFanOuts);
    // setFloat past its equal write: the publish and notification of a change. The audio thread's
    // common case (no monitor, a float replaced at the first try) makes no call but the listeners'.
    [[gnu::noinline]] void setFloatFurther(int iId, float iValue) { setFloatHere(fSlots[iId], iId, iValue); }
    // Its body, inline in setChangingFloat as well; ioSlot is iId's.
    [[gnu::always_inline]] void setFloatHere(cObjectSlot& ioSlot, int iId, float iValue)
    {
        if (fMonitorOn.load(std::memory_order_relaxed) || !OmxThreads::isRealtimeThread())
            return setFloatSlowly(iId, iValue);
        uint64_t old = 0;
        switch (ioSlot.writeFloatOnce(iValue, old))
        {
        case cObjectSlot::eFloatWrite_Kept:
            return;
        case cObjectSlot::eFloatWrite_Replaced:
            return notify(ioSlot);
        case cObjectSlot::eFloatWrite_Further:
            break;
        }
        setFloatAfterFirstTry(iId, iValue, old);
    }
    // setFloatFurther's other cases: the monitor's road, another thread's write, or the audio thread's
    // write after writeFloatOnce left it with iOld.
    [[gnu::noinline]] void setFloatSlowly(int iId, float iValue);
    [[gnu::noinline]] void setFloatAfterFirstTry(int iId, float iValue, uint64_t iOld);
    // setTick past the audio thread's common case, as setFloatSlowly and setFloatAfterFirstTry.
    [[gnu::noinline]] bool setTickSlowly(int iId, float iValue);
    [[gnu::noinline]] bool setTickAfterFirstTry(int iId, float iValue, uint64_t iOld);
    // After a publish: notifies, or counts the write the audio thread gave up.
    void changed(int iId, bool iPublished)
    {
        if (iPublished)
            notify(iId);
        else
            fGivenUpWrites.fetch_add(1, std::memory_order_relaxed);
    }

    // Monitor (cStore_Monitor.cpp).
    bool monitorCovers(int iId) const;
    void monitorChange(int iId, const cValue& iNew, const cValue& iOld) const;
    void monitorIgnoredWrite(int iId, const cValue& iNew, const cValue& iOld) const;
    void monitorListener(bool iAdded, int iId, const cInternalDataPerObserver& iHandle, int iUserId) const;

    // Declared before the slots, so it outlives them: nothing is parked once they go.
    cRetiredStrings fRetiredStrings;
    std::atomic<int32_t> fGivenUpWrites{0};
    tPrefaultedArray<cObjectSlot> fSlots;
    std::atomic<int32_t> fNumObjects{0};
    mutable OmxThreads::Mutex fNamesMutex; // guards fNameTable and the index's writes
    std::atomic<bool> fMonitorOn{false};
    mutable OmxThreads::Mutex fMonitorMutex; // guards the cache and the filters
    mutable std::shared_ptr<std::map<int, bool>> fMonitorMatchCache;
    std::shared_ptr<std::vector<std::string>> fMonitorFilters;
    std::vector<std::shared_ptr<std::string>> fNameTable;
    int fNumReservedObjects;
    // Finds a name without a lock, so the audio thread may look names up: an open-addressing table of
    // ids (-1: empty) keyed by the names in fNameTable, at least twice the reserved count, filled under
    // fNamesMutex. Names are never removed, and fNameTable never grows past its reservation.
    tPrefaultedArray<std::atomic<int32_t>> fNameIndex;
    uint32_t fNameIndexMask = 0;
    int findName(std::string_view iName) const; // [any]
    void indexName(int iId);                    // fNamesMutex held
    cLiveObjectRegistry fLiveObjects;
    // The idle turns one at a time, and the handles they visit. A handle is prefaulted outside
    // fHandlesMutex, so that making a handle (on the audio thread too, a block the audio script adds)
    // never waits for a prefault; its end waits while it is the one being prefaulted.
    OmxThreads::Mutex fIdleTurnMutex;
    OmxThreads::Mutex fHandlesMutex; // guards fDeferredHandles and fPrefaulting
    std::vector<cInternalDataPerObserver*> fDeferredHandles;
    cInternalDataPerObserver* fPrefaulting = nullptr;
};

} // namespace Model
