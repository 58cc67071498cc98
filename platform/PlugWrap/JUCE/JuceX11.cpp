// JUCE's X headers are private to its GUI module: this file alone asks for them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/PlugWrap/JUCE/JuceX11.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

bool isDisplayAvailable()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == 0)
        return false;
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating())
        if (system->getDisplay() != nullptr)
            return true;
    auto* symbols = juce::X11Symbols::getInstance();
    if (symbols == nullptr)
        return false;
    ::Display* display = symbols->xOpenDisplay(name);
    if (display == nullptr)
        return false;
    symbols->xCloseDisplay(display);
    return true;
}

void reparentToHostWindow(juce::Component& ioComponent, uintptr_t iHostWindow)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = system ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    auto* symbols = juce::X11Symbols::getInstance();
    symbols->xReparentWindow(display, reinterpret_cast<::Window>(ioComponent.getWindowHandle()),
                             static_cast<::Window>(iHostWindow), 0, 0);
    symbols->xFlush(display);
}
