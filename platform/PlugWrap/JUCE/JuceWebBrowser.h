#pragma once
// The editor's web browser child. No browser engine is built in, so it is a plain child over its
// rectangle that shows the address it holds; an address is taken only when the plug-in side allows it,
// as a real browser asks before each page load. Message thread.
#include "platform/PlugWrap/iWebBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

class JuceWebBrowser : public juce::Component, public PlugWrap::iWebBrowser
{
public:
    // iEvents is not owned and may be null (then every address is allowed).
    explicit JuceWebBrowser(PlugWrap::iWebBrowserEvents* iEvents);
    ~JuceWebBrowser() override;

    void goToURL(const std::string& iUrl) override;
    void paint(juce::Graphics& ioGraphics) override;

    // Before a page load: whether to go there.
    bool pageAboutToLoad(const std::string& iUrl);
    const std::string& getURL() const { return fURL; }

private:
    PlugWrap::iWebBrowserEvents* fEvents;
    std::string fURL;
};
