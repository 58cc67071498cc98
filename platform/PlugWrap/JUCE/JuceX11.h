#pragma once
// The few X11 calls the editor needs beyond JUCE's component layer, through JUCE's run-time X symbols:
// the library itself links no X library and touches none of it without a display.
#include <cstdint>

namespace juce
{
class Component;
}

// True when $DISPLAY names a display that accepts a connection. Unset or empty counts as none (JUCE
// itself would fall back to ":0.0"). Opens no window and starts none of JUCE's window code. // [any]
bool isDisplayAvailable();

// Makes the component's desktop window a child of the host's X11 window at (0, 0) and flushes, so the
// host's moves and resizes that follow find it attached. Message thread.
void reparentToHostWindow(juce::Component& ioComponent, uintptr_t iHostWindow);

// Gives each child of the host window the host's size and maps each whose XEmbed info asks to be mapped
// but that is not: an embedder that missed the child's creation leaves it hidden for good, and one that
// missed its client's own resize leaves it at the client's size. True when a child of the host is mapped
// at the host's size. Message thread.
bool showEmbeddedChildren(uintptr_t iHostWindow);
