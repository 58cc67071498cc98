#pragma once
// One web browser the GUI script placed in the editor: its rectangle, the URL last asked for and the
// script function that decides about each navigation. The editor's browser exists only while the
// window is open. Message thread only.
#include "platform/PlugWrap/iGUI.h"
#include "platform/PlugWrap/iWebBrowser.h"

#include <memory>
#include <string>

class iLuaWithModel;

class cWebBrowserData : public PlugWrap::iWebBrowserEvents
{
public:
    cWebBrowserData(int iX, int iY, int iWidth, int iHeight, std::shared_ptr<iLuaWithModel> iScript,
                    std::string iCallback);
    ~cWebBrowserData() override;

    // Asks the callback (called with the URL as a string value); true unless it answers false. A failing
    // callback shows an alert and lets the page load.
    bool locationChangeRequest(const std::string& iUrl) override;

    // Makes the editor's browser when there is a host GUI and none yet, then sends it to the URL when
    // there is one. Without a host GUI nothing happens.
    void open(PlugWrap::iHostGUI* iHostGUI);
    // Drops the editor's browser; the rectangle and URL stay.
    void close() { fHostBrowser.reset(); }
    void setURL(const std::string& iUrl) { fURL = iUrl; }
    const std::string& getURL() const { return fURL; }
    bool isOpen() const { return fHostBrowser != nullptr; }

private:
    std::shared_ptr<iLuaWithModel> fScript;
    std::string fCallback;
    int fX;
    int fY;
    int fWidth;
    int fHeight;
    std::string fURL;
    std::shared_ptr<PlugWrap::iWebBrowser> fHostBrowser;
};
