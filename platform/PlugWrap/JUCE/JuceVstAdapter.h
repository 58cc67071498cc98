#pragma once
// The VST 2.4 adapter: one effect record per plug-in instance over the engine processor, its dispatcher,
// processing and parameter entries, and the message thread the library runs its timers on.
#include "platform/vst24/VstInterface.h"

#include <cstddef>

namespace juce
{
class AudioProcessor;
}

// The plug-in's identity.
constexpr int32_t kVstUniqueId = 0x71614b56; // 'qaKV'
constexpr int32_t kVstVersionOfPlug = 219842;
constexpr const char* kVstEffectName = "Brevanic Drums";
constexpr const char* kVstVendor = "QRV Audio";
// A canDo of our own: 1 when the instance booted without its content (an empty shell a host can still
// scan), -1 when it has it. Other hosts never ask it.
constexpr const char* kCanDoBootedWithoutContent = "qrvBootedWithoutContent";
// Likewise 1 when it found no kit to play (it stays silent).
constexpr const char* kCanDoBootedWithoutKit = "qrvBootedWithoutKit";
// Likewise 1 when its audio script failed before building the graph (the library has logged why).
constexpr const char* kCanDoBootFailed = "qrvBootFailed";

// The effect for the host, or null when the host answers version 0 or no processor could be made.
// No exception leaves it.
vst24::AEffect* createVstEffect(vst24::tHostCallback iHost);

// Stops and joins the library's message thread once no effect is open; the library's unload calls it.
void shutdownVstMessageThread();
// For a host that exits with effects it never closed, without unloading the library (a scanner does): at
// exit the message thread stops and JUCE shuts down before the statics they use are destroyed. Called
// after the first effect was made; at an unload the handler runs after the library's own shutdown and
// finds nothing left to stop.
void armVstExitShutdown();

// For tests: the processor behind an effect, and the bytes of chunk memory the effect still holds.
juce::AudioProcessor* getVstEffectProcessor(vst24::AEffect* iEffect);
size_t getVstChunkBytesHeld(vst24::AEffect* iEffect);
