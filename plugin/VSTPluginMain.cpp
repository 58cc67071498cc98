// The plug-in library's single export. Everything else is hidden, and the library's message thread is
// joined when a host unloads it.
#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"

extern "C" __attribute__((visibility("default"))) vst24::AEffect* VSTPluginMain(vst24::tHostCallback iHost)
{
    return createVstEffect(iHost);
}

__attribute__((destructor)) static void unloadPlugin()
{
    shutdownVstMessageThread();
}
