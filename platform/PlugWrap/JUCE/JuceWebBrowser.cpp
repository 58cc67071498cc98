#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"

JuceWebBrowser::JuceWebBrowser(PlugWrap::iWebBrowserEvents* iEvents) : fEvents(iEvents)
{
    setOpaque(true);
}

JuceWebBrowser::~JuceWebBrowser() = default;

bool JuceWebBrowser::pageAboutToLoad(const std::string& iUrl)
{
    return fEvents == nullptr || fEvents->locationChangeRequest(iUrl);
}

void JuceWebBrowser::goToURL(const std::string& iUrl)
{
    if (!pageAboutToLoad(iUrl))
        return;
    fURL = iUrl;
    repaint();
}

void JuceWebBrowser::paint(juce::Graphics& ioGraphics)
{
    ioGraphics.fillAll(juce::Colours::white);
    ioGraphics.setColour(juce::Colours::black);
    ioGraphics.drawFittedText(juce::String::fromUTF8(fURL.c_str()), getLocalBounds().reduced(4),
                              juce::Justification::topLeft, 3);
}
