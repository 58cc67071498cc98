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

bool showEmbeddedChildren(uintptr_t iHostWindow)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = system ? system->getDisplay() : nullptr;
    if (display == nullptr || iHostWindow == 0)
        return false;
    auto* symbols = juce::X11Symbols::getInstance();
    const auto host = static_cast<::Window>(iHostWindow);
    XWindowAttributes hostAttributes = {};
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (symbols->xGetWindowAttributes(display, host, &hostAttributes) == 0 ||
        symbols->xQueryTree(display, host, &root, &parent, &children, &count) == 0)
        return false;
    const ::Atom info = symbols->xInternAtom(display, "_XEMBED_INFO", False);
    bool shown = false;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes = {};
        if (symbols->xGetWindowAttributes(display, children[i], &attributes) == 0)
            continue;
        // A client that sized itself after the embed took it, whose size change the embed did not hear
        // of, would keep its own size; the embedder sizes its client.
        const bool fits = attributes.x == 0 && attributes.y == 0 &&
                          attributes.width == hostAttributes.width &&
                          attributes.height == hostAttributes.height;
        if (!fits)
            symbols->xMoveResizeWindow(display, children[i], 0, 0,
                                       static_cast<unsigned>(hostAttributes.width),
                                       static_cast<unsigned>(hostAttributes.height));
        if (attributes.map_state != IsUnmapped)
        {
            shown = shown || fits;
            continue;
        }
        ::Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool read = symbols->xGetWindowProperty(display, children[i], info, 0, 2, False, info, &type,
                                                      &format, &items, &after, &data) == Success;
        // The second word holds the flags; bit 0 asks to be mapped.
        const bool wantsMap = read && type == info && format == 32 && items >= 2 && data != nullptr &&
                              (reinterpret_cast<const long*>(data)[1] & 1) != 0;
        if (data != nullptr)
            symbols->xFree(data);
        if (wantsMap)
            symbols->xMapWindow(display, children[i]);
    }
    if (children != nullptr)
        symbols->xFree(children);
    symbols->xFlush(display);
    return shown;
}
