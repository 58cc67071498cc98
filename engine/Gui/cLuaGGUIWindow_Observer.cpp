// The parameters the window observes itself: the echoes of its hand-overs to the audio thread, the
// background bitmap and the measuring switch.
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/cGUIHandOver.h"
#include "engine/Gui/reportGUIError.h"
#include "platform/common/LogUtils.h"

void cLuaGGUIWindow::objectChanged(int iId, int iUserId)
{
    switch (iUserId)
    {
    case eWindowUserId_SampleEcho:
        fHandOver->updateSamplePublishers(iId);
        break;
    case eWindowUserId_RootEcho:
        fHandOver->echoRoot(iId);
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
