#pragma once
// A web browser child of the editor; deleting it removes it from the editor.
#include <string>

namespace PlugWrap
{
class iWebBrowser
{
public:
    virtual void goToURL(const std::string& iUrl) = 0;
    virtual ~iWebBrowser() = default;
};

// What the plug-in side hears of a browser it asked for.
class iWebBrowserEvents
{
public:
    // True lets the browser go there.
    virtual bool locationChangeRequest(const std::string& iUrl) = 0;
    virtual ~iWebBrowserEvents() = default;
};
} // namespace PlugWrap
