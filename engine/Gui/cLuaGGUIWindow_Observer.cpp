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
        fDrawPass->switchMeasuring();
        break;
    default:
        break;
    }
}

void cLuaGGUIWindow::reloadBackground()
{
    fDrawPass->setBackgroundBitmap(-1);
    try
    {
        fDrawPass->setBackgroundBitmap(loadBitmap("app", fMainBackground.get(), true));
    }
    catch (...)
    {
        reportCurrentGUIException("cLuaGGUIWindow objectChanged caught exception: ",
                                  "cLuaGGUIWindow objectChanged caught unknown exception");
    }
}
