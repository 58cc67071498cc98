#pragma once
// Wrapper mode's editor: a plain component of the sibling effect's editor size. Once the adapter has put
// it on the desktop as a child of the host's window, its own X window becomes the parent of the
// sibling's editor; the host's editor idle and close are passed on to the sibling. Message thread.
#include "platform/vst24/cHostedEffect.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class HostedEffectEditor : public juce::AudioProcessorEditor
{
public:
    // Null when the sibling has no editor or no usable rectangle.
    static std::unique_ptr<HostedEffectEditor> make(juce::AudioProcessor& iProcessor,
                                                    const vst24::cHostedEffect& iSibling);
    // Closes the sibling's editor first, while this component's window still holds it.
    ~HostedEffectEditor() override;

    // Opens the sibling's editor in this component's window; false when this is not on the desktop yet
    // or the sibling did not open.
    bool openSibling();
    void idleSibling();
    void closeSibling();

    void paint(juce::Graphics& ioGraphics) override;

private:
    HostedEffectEditor(juce::AudioProcessor& iProcessor, const vst24::cHostedEffect& iSibling, int iWidth,
                       int iHeight);

    const vst24::cHostedEffect& fSibling;
    bool fOpen = false;
};
