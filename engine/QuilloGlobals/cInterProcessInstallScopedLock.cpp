/*
 * Holds one of kNumSlots machine-wide named locks, trying slots from 0 upward without waiting.
 */
#include "engine/QuilloGlobals/cInterProcessInstallScopedLock.h"
#include "engine/QuilloResources/cInterProcessLock.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

cInterProcessInstallScopedLock::cInterProcessInstallScopedLock() = default;

cInterProcessInstallScopedLock::~cInterProcessInstallScopedLock() = default;

void cInterProcessInstallScopedLock::take()
{
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        // Slot 7 is named "QRV_Process/07". Each failed slot's lock object is dropped when the
        // next one replaces it.
        fLock = std::make_unique<cInterProcessLock>(StringPrintf("QRV_Process/%02d", slot));
        if (fLock->enter(0))
        {
            fSlot = slot;
            QRV_TRACE("Took cInterProcessInstallScopedLock %d", slot);
            return;
        }
    }
    fLock.reset();
    fSlot = -1;
}

void cInterProcessInstallScopedLock::release()
{
    fLock.reset();
    fSlot = -1;
}
