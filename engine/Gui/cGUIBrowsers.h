#pragma once
// The web browsers the GUI script places in the editor, and their procedures "createWebBrowser",
// "openWebBrowser", "closeWebBrowser" and "goToURL". Indexes only grow; a browser's editor part exists
// only while the window is open. Message thread only.
#include <memory>
#include <string>
#include <vector>

class cGUIProcedures;
class cWebBrowserData;
class iLuaWithModel;
namespace PlugWrap
{
class iHostGUI;
}

class cGUIBrowsers
{
public:
    // The script and the host GUI are the window's, read when a browser is made or opened.
    cGUIBrowsers(cGUIProcedures& iProcedures, const std::shared_ptr<iLuaWithModel>& iScript,
                 PlugWrap::iHostGUI* const& iHostGUI);
    ~cGUIBrowsers();
    cGUIBrowsers(const cGUIBrowsers&) = delete;
    cGUIBrowsers& operator=(const cGUIBrowsers&) = delete;

    void registerProcedures();

    // The list operations the procedures call; false for an index no creating call returned.
    int append(int iX, int iY, int iWidth, int iHeight, const std::string& iCallback);
    bool open(int iIndex);
    bool close(int iIndex);
    bool goToURL(int iIndex, const std::string& iUrl);
    // The editor attaches and detaches.
    void openAll();
    void closeAll();
    void clear() { fWebBrowsers.clear(); }
    const std::vector<std::shared_ptr<cWebBrowserData>>& get() const { return fWebBrowsers; }

private:
    cWebBrowserData* find(int iIndex);

    cGUIProcedures& fProcedures;
    const std::shared_ptr<iLuaWithModel>& fScript;
    PlugWrap::iHostGUI* const& fHostGUI;
    std::vector<std::shared_ptr<cWebBrowserData>> fWebBrowsers;
};
