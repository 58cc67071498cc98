// The parameters the window observes itself: the echoes of its hand-overs to the audio thread, the
// background bitmap and the measuring switch.
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/reportGUIError.h"
#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/common/LogUtils.h"

namespace
{
enum eWindowUserId
{
    eWindowUserId_SampleEcho = 0,
    eWindowUserId_RootEcho = 1,
    eWindowUserId_Background = 2,
    eWindowUserId_Measure = 3,
};
} // namespace

void cLuaGGUIWindow::objectChanged(int iId, int iUserId)
{
    switch (iUserId)
    {
    case eWindowUserId_SampleEcho:
        echo(fSampleHandoffs, iId, false);
        break;
    case eWindowUserId_RootEcho:
        echo(fRootHandoffs, iId, true);
        break;
    case eWindowUserId_Background:
        reloadBackground();
        break;
    case eWindowUserId_Measure:
        switchMeasuring();
        break;
    default:
        break;
    }
}

cModelHandoffSlot& cLuaGGUIWindow::lookupHandoff(int iUserId, int iCounterId, int iBlobId)
{
    tModelHandoffTable& table = iUserId == eWindowUserId_RootEcho ? fRootHandoffs : fSampleHandoffs;
    const auto found = table.find(iCounterId);
    if (found != table.end())
        return found->second;
    cModelHandoffSlot& slot = table[iCounterId];
    slot.fBlobId = iBlobId;
    fStore->addListener(fHandleE, iCounterId, iUserId, nullptr);
    return slot;
}

void cLuaGGUIWindow::echo(tModelHandoffTable& ioTable, int iCounterId, bool iReflect)
{
    cModelHandoffSlot& slot = ioTable[iCounterId];
    if (!slot.fPending)
        return;
    slot.fPending = false;
    if (iReflect)
        if (auto* root = static_cast<std::shared_ptr<Block::iBlock>*>(slot.fObjects[slot.fIndex].get()))
            Block::writeBlockReflectionCSV(*root, fStore);
    slot.fIndex = 1 - slot.fIndex;
    releaseHandoffObject(slot, static_cast<int>(slot.fIndex));
    // Announcing the queued object belongs to the procedures that hand objects over; until one is
    // registered the queued object waits.
}

void cLuaGGUIWindow::releaseHandoffObject(cModelHandoffSlot& ioSlot, int iIndex)
{
    if (ioSlot.fHandles[iIndex])
        fStore->getLiveObjects().remove(ioSlot.fHandles[iIndex]);
    ioSlot.fHandles[iIndex] = 0;
    ioSlot.fObjects[iIndex].reset();
}

void cLuaGGUIWindow::withdrawHandoffs(tModelHandoffTable& ioTable, int iUserId)
{
    if (!fStore)
        return;
    for (auto& entry : ioTable)
    {
        if (fHandleE)
            fStore->removeListenerOf(fHandleE, entry.first, iUserId, nullptr);
        for (Model::cLiveObjectRegistry::tHandle& handle : entry.second.fHandles)
        {
            if (handle)
                fStore->getLiveObjects().remove(handle);
            handle = 0;
        }
    }
}

void cLuaGGUIWindow::reloadBackground()
{
    fBackgroundBitmap = -1;
    try
    {
        fBackgroundBitmap = loadBitmap("app", fMainBackground.get(), true);
    }
    catch (...)
    {
        reportCurrentGUIException("cLuaGGUIWindow objectChanged caught exception: ",
                                  "cLuaGGUIWindow objectChanged caught unknown exception");
    }
}

void cLuaGGUIWindow::switchMeasuring()
{
    const bool on = fStore->getFloat(fMeasurePerformanceId) != 0.0f;
    fDrawCounter.setEnabled(on);
    fMouseCounter.setEnabled(on);
}
