#pragma once
// Lets many observers hear one parameter through a single store registration: each watched id has a
// list of (user id, target) entries, called newest first with their own user ids.
#include "platform/common/PageMemory.h"
#include "platform/common/Model/iStore.h"

#include <cstdint>
#include <memory>

namespace Model
{

class cObserverAllowMultipleListeners : public iObserver
{
public:
    cObserverAllowMultipleListeners() = default;
    // Removes every store registration it made.
    ~cObserverAllowMultipleListeners() override;
    cObserverAllowMultipleListeners(const cObserverAllowMultipleListeners&) = delete;
    cObserverAllowMultipleListeners& operator=(const cObserverAllowMultipleListeners&) = delete;

    // All iMaxSize entries are made here; adding and removing never allocate.
    void init(const std::shared_ptr<iStore>& iStore, const std::shared_ptr<iObserverHandle>& iHandle,
              int iMaxSize);

    // Throws std::runtime_error when full or when iId is not a parameter of the store.
    void addListener(int iId, int iUserId, iObserver* iTarget);
    // Removes the newest entry with that user id and target; throws when there is none.
    void removeListener(int iId, int iUserId, iObserver* iTarget);

    // Calls id's entries, newest first. Entries removed meanwhile (by an entry's own call) are
    // skipped and unlinked once the outermost call is over; ids out of range are ignored.
    void objectChanged(int iId, int iUserId) override;

    int getNumUsed() const { return fUsed; }

private:
    struct cEntry
    {
        int32_t fUserId = 0;
        iObserver* fTarget = nullptr;
        cEntry* fNext = nullptr;
        int32_t fId = -1;
        bool fRemoved = false;
    };

    void clear();
    // Unlinks the entry; when its id has no entries left, the store registration goes too, except on
    // the audio thread (removal takes the store's registration lock): there it stays, idle, for the
    // next entry of that id or the fan-out's end.
    void unlink(cEntry* ioEntry);
    void sweepRemoved();

    tPrefaultedArray<cEntry> fEntries;
    tPrefaultedArray<cEntry*> fFreeEntries; // a stack: entries 0 .. fUsed - 1 are taken
    tPrefaultedArray<cEntry*> fHeads;       // one per possible id, newest entry first
    tPrefaultedArray<bool> fKeptRegistered; // per id: no entries, store registration kept
    int fNumHeads = 0;
    int fMaximum = 0;
    int fUsed = 0;
    std::shared_ptr<iStore> fStore;
    std::shared_ptr<iObserverHandle> fHandle;
    // Removals made while entries are being called wait here until the outermost call returns.
    tPrefaultedArray<cEntry*> fRemovedEntries;
    int fNumRemoved = 0;
    int fCallDepth = 0;
};

} // namespace Model
