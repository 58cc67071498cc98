#pragma once
// The AAX adapter over our own interface: the library's effect description, the effect-parameters object
// of each instance over the processor (JuceAAX_Processor), its native procedure and its GUI view
// (JuceAAX_GUI), which hosts the editor as the VST adapter's does.
#include "platform/aax/AaxInterface.h"

#include <functional>

namespace juce
{
class AudioProcessor;
}
class abcAdapterProcessor;

// The plug-in's identity towards an AAX host.
constexpr const char* kAaxEffectId = "com.qrvaudio.brevanicdrums";
constexpr uint32_t kAaxPackageVersion = 0x10507;
constexpr aax::tFourCC kAaxManufacturerId = aax::fourCC("qrvA");
constexpr aax::tFourCC kAaxProductId = aax::fourCC("qaKV");
constexpr aax::tFourCC kAaxNativePluginId = aax::fourCC("uiRT");
// The processor's state chunk.
constexpr aax::tFourCC kAaxStateChunk = aax::fourCC("qaKV");
constexpr const char* kAaxBypassId = "MasterBypassID";
// Custom data: one byte, 1 when the instance booted without its content (an empty shell), else 0.
constexpr aax::tFourCC kAaxBootedWithoutContent = aax::fourCC("qrBC");
// Custom data: the text of what kept the audio script from building its graph (cut to the buffer), none
// when it ran.
constexpr aax::tFourCC kAaxBootError = aax::fourCC("qrBE");

// The library's description call: the effect, its one component (none when the process-wide channel
// counts exceed 8) and, in wrapper mode, the sibling's stems. kResult_NullObject when no descriptor could
// be made. Runs on the library's message thread; no exception leaves it.
aax::tResult describeAaxEffects(aax::cDescriptionCollection& ioCollection);

// The descriptor's GUI factory: a new JuceAAX_GUI, whose view embeds the instance's editor in the host's
// window; the host thread that makes its contents is the message thread while they exist.
aax::cEffectGUI* createAaxEffectGUI();

// A GUI view's tie to its instance: an instance the host deletes first closes its views' contents while
// its processor is whole, and tells them, so none reaches it afterwards.
class iAaxInstanceView
{
public:
    virtual ~iAaxInstanceView() = default;
    // The instance is going: the view deletes its contents and forgets it. On the deleting host thread.
    virtual void instanceClosing() = 0;
};
// The processor of a live instance made by the factory, the view tied to it until disconnectAaxView or the
// instance's end; null, and no tie, for any other (a deleted instance is never reached through the pointer).
abcAdapterProcessor* connectAaxView(aax::cEffectParameters* iParameters, iAaxInstanceView& iView);
void disconnectAaxView(iAaxInstanceView& iView);

// For tests: the processor behind an instance made by the factory, or null.
juce::AudioProcessor* getAaxEffectProcessor(aax::cEffectParameters* iParameters);

// For tests: the factory makes its processor with this function instead of createPluginFilter (an empty
// one restores it); the wrapper type is set around it all the same.
void setAaxProcessorMakerForTests(std::function<juce::AudioProcessor*()> iMaker);
