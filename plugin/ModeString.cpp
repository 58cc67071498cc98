// The mode string of one link of the plug-in library: engine mode's text, or in wrapper mode the file
// name of the sibling engine library. Its own object per link, so no other code knows it when compiled.
#include "platform/PlugWrap/JUCE/PluginFilter.h"

static_assert(sizeof(QRV_MODE_STRING) <= kModeStringSize);
const char gModeString[kModeStringSize] = QRV_MODE_STRING;
