/*
 * Keeps the editor's web browsers in a list whose positions are the indexes the script sees, and
 * maps the four browser procedures onto append, open, close and goToURL. The script and host GUI
 * are held as references to the window's own members, so each open uses whatever host GUI the
 * window holds at that moment. openAll and closeAll repeat open and close over every browser when
 * the editor attaches or detaches.
 */
#include "engine/Gui/cGUIBrowsers.h"

#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/cWebBrowserData.h"

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

cGUIBrowsers::cGUIBrowsers(cGUIProcedures& iProcedures, const std::shared_ptr<iLuaWithModel>& iScript,
                           PlugWrap::iHostGUI* const& iHostGUI)
    : fProcedures(iProcedures), fScript(iScript), fHostGUI(iHostGUI)
{
}

cGUIBrowsers::~cGUIBrowsers() = default;

void cGUIBrowsers::registerProcedures()
{
    using tArgs = const cProcArgs&;
    auto add = [this](const char* iName, cGUIProcedures::tArgsProcedure iBody)
    { fProcedures.add(iName, std::move(iBody)); };

    add("createWebBrowser",
        [this](tArgs a, LuaValueList& oResults)
        {
            // The fifth argument, the callback name, may be left out and is then empty.
            const int x = a.integer(1), y = a.integer(2), w = a.integer(3), h = a.integer(4);
            const std::string callback = a.string(5, std::string());
            oResults.push_back(LuaValue(append(x, y, w, h, callback)));
        });
    add("openWebBrowser",
        [this](tArgs a, LuaValueList&)
        {
            // A false result means the index was never returned by createWebBrowser, and the
            // script gets noSuchEntry.
            if (!open(a.integer(1)))
                throw noSuchEntry("web browser", a.integer(1));
        });
    add("closeWebBrowser",
        [this](tArgs a, LuaValueList&)
        {
            if (!close(a.integer(1)))
                throw noSuchEntry("web browser", a.integer(1));
        });
    add("goToURL",
        [this](tArgs a, LuaValueList&)
        {
            const int index = a.integer(1);
            if (!goToURL(index, a.string(2)))
                throw noSuchEntry("web browser", index);
        });
}

int cGUIBrowsers::append(int iX, int iY, int iWidth, int iHeight, const std::string& iCallback)
{
    fWebBrowsers.push_back(std::make_shared<cWebBrowserData>(iX, iY, iWidth, iHeight, fScript, iCallback));
    // A new browser is opened at once with the current host GUI; its index is its position, the
    // list size minus one.
    fWebBrowsers.back()->open(fHostGUI);
    return static_cast<int>(fWebBrowsers.size()) - 1;
}

cWebBrowserData* cGUIBrowsers::find(int iIndex)
{
    if (iIndex < 0 || iIndex >= static_cast<int>(fWebBrowsers.size()))
        return nullptr;
    return fWebBrowsers[static_cast<size_t>(iIndex)].get();
}

bool cGUIBrowsers::open(int iIndex)
{
    cWebBrowserData* browser = find(iIndex);
    if (browser)
        browser->open(fHostGUI);
    return browser != nullptr;
}

bool cGUIBrowsers::close(int iIndex)
{
    cWebBrowserData* browser = find(iIndex);
    if (browser)
        browser->close();
    return browser != nullptr;
}

bool cGUIBrowsers::goToURL(int iIndex, const std::string& iUrl)
{
    cWebBrowserData* browser = find(iIndex);
    if (!browser)
        return false;
    // Setting the URL is followed by an open, so a closed browser is reopened when it navigates.
    browser->setURL(iUrl);
    browser->open(fHostGUI);
    return true;
}

void cGUIBrowsers::openAll()
{
    for (auto& browser : fWebBrowsers)
        browser->open(fHostGUI);
}

void cGUIBrowsers::closeAll()
{
    for (auto& browser : fWebBrowsers)
        browser->close();
}
