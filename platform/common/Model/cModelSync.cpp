/*
 * Keeps relation-spec handlers in step with store parameters. init must run first: it makes a
 * non-deferred observer handle for this object and gives the store to the listener set and to each
 * handler. hookRelationSpecParam gives a spec parameter a free handler slot and listens to it with
 * that slot as the user id. objectChanged then reads the blob into a NUL-terminated buffer for
 * that slot's handler, and doSync dispatches until a pass delivers nothing.
 */
#include "platform/common/Model/cModelSync.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/xRelationSpecError.h"

#include <string>

void cModelSync::init(const std::shared_ptr<Model::iStore>& iStore)
{
    fStore = iStore;
    fHandle = fStore->createObserverHandle(this, false);
    fListeners.init(fStore, fHandle, kMaxListenerEntries);
    for (cRelationSpecHandler& handler : fRelationSpecs)
        handler.setStore(fStore);
}

void cModelSync::hookRelationSpecParam(int iSpecId)
{
    if (iSpecId < 0 || iSpecId >= fStore->getNumObjects())
        QRV_THROW(xRelationSpecError("hookRelationSpecParam() invalid id " + std::to_string(iSpecId)));
    int slot = -1;
    // An id already hooked returns without change; otherwise the lowest slot whose spec id is -1
    // is used.
    for (int i = 0; i < kNumRelationSpecs; ++i)
    {
        if (fRelationSpecs[i].getSpecId() == iSpecId)
            return;
        if (slot == -1 && fRelationSpecs[i].getSpecId() == -1)
            slot = i;
    }
    if (slot == -1)
        QRV_THROW(xRelationSpecError("hookRelationSpecParam() NO MORE SLOTS fRelationSpecs"));
    fListeners.addListener(iSpecId, slot, this);
    fRelationSpecs[slot].setSpecId(iSpecId);
    // The current blob is parsed at once, without waiting for the parameter to change.
    objectChanged(iSpecId, slot);
}

void cModelSync::objectChanged(int iId, int iUserId)
{
    int length = fStore->getBlob(iId, fSpecBuffer, kSpecBufferBytes);
    if (length >= kSpecBufferBytes)
    {
        QRV_THROW("cModelSync : relationSpec too long");
        length = kSpecBufferBytes - 1; // parse what fits, never past the buffer
    }
    // A negative length leaves an empty string.
    fSpecBuffer[length > 0 ? length : 0] = 0;
    if (iUserId < 0 || iUserId >= kNumRelationSpecs)
    {
        QRV_THROW("cModelSync : invalid userId");
        return;
    }
    fRelationSpecs[iUserId].relationSpecUpdated(fSpecBuffer, fListeners);
}

void cModelSync::doSync()
{
    // A delivery may change parameters and queue more notifications, so dispatching repeats, up to
    // kMaxSyncPasses times.
    for (int pass = 0; pass < kMaxSyncPasses; ++pass)
    {
        if (fStore->dispatchNotifications(fHandle) == 0)
            return;
    }
    QRV_THROW("cModelSync::doSync() stuck in loop?");
}
