/*
 * Builds the host-side editor that hosts the sibling effect's editor: make sizes it to the
 * sibling's rectangle, openSibling attaches the sibling's editor to this component's native
 * window, and fOpen keeps idle calls and the single close to when the sibling is open.
 */
#include "platform/PlugWrap/JUCE/HostedEffectEditor.h"

std::unique_ptr<HostedEffectEditor> HostedEffectEditor::make(juce::AudioProcessor& iProcessor,
                                                             const vst24::cHostedEffect& iSibling)
{
    int width = 0, height = 0;
    if (!iSibling.hasEditor() || !iSibling.editGetRect(width, height))
        return nullptr;
    return std::unique_ptr<HostedEffectEditor>(new HostedEffectEditor(iProcessor, iSibling, width, height));
}

HostedEffectEditor::HostedEffectEditor(juce::AudioProcessor& iProcessor, const vst24::cHostedEffect& iSibling,
                                       int iWidth, int iHeight)
    : juce::AudioProcessorEditor(iProcessor), fSibling(iSibling)
{
    setOpaque(true);
    setSize(iWidth, iHeight);
}

HostedEffectEditor::~HostedEffectEditor()
{
    closeSibling();
    processor.editorBeingDeleted(this);
}

bool HostedEffectEditor::openSibling()
{
    if (fOpen)
        return true;
    // The handle is 0 until the component is on the desktop.
    const auto window = reinterpret_cast<uintptr_t>(getWindowHandle());
    if (window == 0)
        return false;
    fOpen = fSibling.editOpen(window);
    return fOpen;
}

void HostedEffectEditor::idleSibling()
{
    if (fOpen)
        fSibling.editIdle();
}

void HostedEffectEditor::closeSibling()
{
    if (!fOpen)
        return;
    // Cleared first, so a repeated close, as from the destructor, does not reach the sibling
    // again.
    fOpen = false;
    fSibling.editClose();
}

void HostedEffectEditor::paint(juce::Graphics& ioGraphics)
{
    // The component is marked opaque, so every pixel must be filled.
    ioGraphics.fillAll(juce::Colours::black);
}
