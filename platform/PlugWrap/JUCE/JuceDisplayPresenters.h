#pragma once
// The alert box, text-edit window and key state on JUCE, for while a display is in use. Message thread:
// installed when an editor first opens on a display, removed before JUCE's message manager goes.
void installDisplayPresenters();
// Closes a box still open (it counts as OK, so later alerts still show) and restores the headless
// presenters.
void removeDisplayPresenters();
