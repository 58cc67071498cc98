#pragma once
// The store's calls that run every block, made straight to our own store, whose inline parts then need no
// call at all, and through the interface to any other (a test's store that steps in).
#include "platform/common/Model/cStore.h"

#include <memory>

namespace Model
{

class cStoreCalls
{
public:
    cStoreCalls() = default;
    // Not owned: the caller keeps the store alive while it uses these.
    explicit cStoreCalls(iStore* iStore) : fAny(iStore), fOwn(dynamic_cast<cStore*>(iStore)) {}

    // As iStore's. // [any]
    float getFloat(int iId) const { return fOwn ? fOwn->getFloat(iId) : fAny->getFloat(iId); }
    // For a reader that runs every block: iId's slot in our own store, found once (null through the
    // interface, or for an id not handed out), and getFloat(iId) read through it. // [any]
    const cObjectSlot* findSlot(int iId) const { return fOwn ? fOwn->findSlot(iId) : nullptr; }
    float getFloat(const cObjectSlot* iSlot, int iId) const
    {
        return iSlot ? iSlot->readFloat() : getFloat(iId);
    }
    void setFloat(int iId, float iValue) const
    {
        if (fOwn)
            fOwn->setFloat(iId, iValue);
        else
            fAny->setFloat(iId, iValue);
    }
    // setFloat of a value that changes nearly every time (cStore::setChangingFloat).
    void setChangingFloat(int iId, float iValue) const
    {
        if (fOwn)
            fOwn->setChangingFloat(iId, iValue);
        else
            fAny->setFloat(iId, iValue);
    }
    // For a writer that runs every block: iId's slot in our own store to write through, found once (null
    // through the interface, or for an id not handed out). // [any]
    cObjectSlot* findSlotToWrite(int iId) const { return fOwn ? fOwn->findSlotToWrite(iId) : nullptr; }
    // setChangingFloat(iId) through iSlot, iId's slot from findSlotToWrite.
    void setChangingFloat(cObjectSlot* iSlot, int iId, float iValue) const
    {
        if (iSlot)
            fOwn->setChangingFloatAt(*iSlot, iId, iValue);
        else
            setChangingFloat(iId, iValue);
    }
    // As iStore's; with iSlot (from findSlotToWrite) written through it. // [audio]
    bool setTick(int iId, float iValue) const
    {
        return fOwn ? fOwn->setTick(iId, iValue) : fAny->setTick(iId, iValue);
    }
    bool setTick(cObjectSlot* iSlot, int iId, float iValue) const
    {
        return iSlot ? fOwn->setTickAt(*iSlot, iId, iValue) : setTick(iId, iValue);
    }
    uint32_t getNotificationMark(const std::shared_ptr<iObserverHandle>& iHandle) const
    {
        return fOwn ? fOwn->getNotificationMark(iHandle) : fAny->getNotificationMark(iHandle);
    }
    // dispatchNotificationsWithTicks of iFirst, then of iSecond. // [audio]
    void dispatchBothWithTicks(const std::shared_ptr<iObserverHandle>& iFirst, uint32_t iFirstMark,
                               const std::shared_ptr<iObserverHandle>& iSecond, uint32_t iSecondMark) const
    {
        if (fOwn)
            return fOwn->dispatchBothWithTicks(iFirst, iFirstMark, iSecond, iSecondMark);
        fAny->dispatchNotificationsWithTicks(iFirst, iFirstMark);
        fAny->dispatchNotificationsWithTicks(iSecond, iSecondMark);
    }
    // cStore::findOwnHandle of our own store; null through the interface. // [any]
    cInternalDataPerObserver* findOwnHandle(const std::shared_ptr<iObserverHandle>& iHandle) const
    {
        return fOwn ? fOwn->findOwnHandle(iHandle) : nullptr;
    }
    // As iStore's. // [any]
    int dispatchNotifications(const std::shared_ptr<iObserverHandle>& iHandle) const
    {
        return fOwn ? fOwn->dispatchNotifications(iHandle) : fAny->dispatchNotifications(iHandle);
    }

private:
    iStore* fAny = nullptr;
    cStore* fOwn = nullptr;
};

} // namespace Model
