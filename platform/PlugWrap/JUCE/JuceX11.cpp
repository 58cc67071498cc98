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
    // Before any window code, so JUCE's window system does not exist yet and nothing else holds the
    // symbols: loaded for the test and let go again.
    auto* symbols = juce::X11Symbols::getInstance();
    ::Display* display = symbols->loadAllSymbols() ? symbols->xOpenDisplay(name) : nullptr;
    if (display != nullptr)
        symbols->xCloseDisplay(display);
    juce::X11Symbols::deleteInstance();
    return display != nullptr;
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
