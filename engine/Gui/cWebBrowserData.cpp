/*
 * Keeps one script-placed browser's rectangle, URL and callback name, and bridges the host's
 * browser and the script. open makes the host browser from the rectangle and points it at the
 * stored URL. Each navigation the host reports comes back through locationChangeRequest, which
 * asks the script's callback whether to allow it. The host browser is held by a shared pointer and
 * dropped on close or destruction.
 */
#include "engine/Gui/cWebBrowserData.h"

#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/QuilloGlobals/cLuaWithModelSharedProc.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <new>

cWebBrowserData::cWebBrowserData(int iX, int iY, int iWidth, int iHeight,
                                 std::shared_ptr<iLuaWithModel> iScript, std::string iCallback)
    : fScript(std::move(iScript)), fCallback(std::move(iCallback)), fX(iX), fY(iY), fWidth(iWidth),
      fHeight(iHeight)
{
}

cWebBrowserData::~cWebBrowserData()
{
    // Drops this object's hold on the host browser, which has this object as its event receiver,
    // before the script and callback name it calls into are destroyed.
    fHostBrowser.reset();
}

bool cWebBrowserData::locationChangeRequest(const std::string& iUrl)
{
    QRV_TRACE("locationChangeRequest: %s", iUrl.c_str());
    // With no callback name, every navigation is allowed without touching the script.
    if (fCallback.empty())
        return true;
    try
    {
        // The URL is handed over as a value: no Lua text is built from it.
        const Diluculum::LuaValue answer =
            cLuaWithModelSharedProc::callGlobalWithText(*fScript, fCallback, iUrl);
        // Only a boolean answer decides. A nil, number or string answer, even the string "false",
        // falls through and lets the page load.
        if (answer.type() == LUA_TBOOLEAN)
            return answer.asBoolean();
    }
    catch (const std::bad_alloc& e)
    {
        ShowAlert(GetGeneralErrorMessage(true) +
                  "cWebBrowserData::locationChangeRequest: exception: " + e.what());
    }
    catch (const std::exception& e)
    {
        ShowAlert(GetGeneralErrorMessage(false) +
                  "cWebBrowserData::locationChangeRequest: exception: " + e.what());
    }
    catch (...)
    {
        ShowAlert(GetGeneralErrorMessage(false) + "cWebBrowserData::locationChangeRequest:unknown exception");
    }
    // Reached after any failure or a non-boolean answer.
    return true;
}

void cWebBrowserData::open(PlugWrap::iHostGUI* iHostGUI)
{
    if (!iHostGUI)
        return;
    // An existing browser is kept, so a second open only sends it to the URL again.
    if (!fHostBrowser)
        fHostBrowser.reset(iHostGUI->createWebBrowser(fX, fY, fWidth, fHeight, this));
    // The host may return no browser; then the URL is kept for a later open.
    if (fHostBrowser && !fURL.empty())
        fHostBrowser->goToURL(fURL);
}
