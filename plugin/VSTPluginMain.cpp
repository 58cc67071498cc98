// The plug-in library's single export. Everything else is hidden, and the library's message thread is
// joined when a host unloads it.
#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"
#include "platform/common/LogConsole.h"
#include "platform/common/LogUtils.h"

extern "C" __attribute__((visibility("default"))) vst24::AEffect* VSTPluginMain(vst24::tHostCallback iHost)
{
    vst24::AEffect* effect = createVstEffect(iHost);
    armVstExitShutdown();
    return effect;
}

// A host's scanner reads its answer from standard output: the library's lines go to its log file, or to
// standard error before one is named.
__attribute__((constructor)) static void loadPlugin()
{
    SetLogOnStandardError(true);
    SetLogConsoleOnlyWithoutFile(true);
}

__attribute__((destructor)) static void unloadPlugin()
{
    shutdownVstMessageThread();
}
