// The parameters the window observes itself: the echoes of its hand-overs to the audio thread, the
// background bitmap and the measuring switch.
#include "engine/Gui/cLuaGGUIWindow.h"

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
        updateSamplePublishers(iId);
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

void cLuaGGUIWindow::reloadBackground()
{
    const auto found = fProcedures.find("loadBitmap");
    if (found == fProcedures.end())
    {
        QRV_TRACE("cLuaGGUIWindow: no loadBitmap yet, background %s not loaded", fMainBackground.get());
        fBackgroundBitmap = -1;
        return;
    }
    Diluculum::LuaValueList params{Diluculum::LuaValue(0), Diluculum::LuaValue("app"),
                                   Diluculum::LuaValue(fMainBackground.get()), Diluculum::LuaValue(true)};
    Diluculum::LuaValueList results;
    found->second(params, results);
    fBackgroundBitmap = results.empty() ? -1 : static_cast<int>(results[0].asNumber());
}

void cLuaGGUIWindow::switchMeasuring()
{
    const bool on = fStore->getFloat(fMeasurePerformanceId) != 0.0f;
    fDrawCounter.setEnabled(on);
    fMouseCounter.setEnabled(on);
}
