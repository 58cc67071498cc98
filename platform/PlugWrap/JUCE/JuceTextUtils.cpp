/*
 * Converts text among UTF-16, UTF-8 std::string and juce::String, with UTF-8 as the common step,
 * and starts a file drag out to the operating system from the component under the first dragging
 * mouse source.
 */
#include "platform/PlugWrap/JUCE/JuceTextUtils.h"

#include "platform/common/StringUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

std::string stdStringFromJuce(const std::u16string& iText)
{
    return ConvertToUTF8(iText);
}

std::u16string stdWStringFromJuce(const juce::String& iText)
{
    return WideStringFromUTF8(iText.toStdString());
}

juce::String juceFromStdWString(const std::u16string& iText)
{
    // The UTF-8 temporary lives until the end of this full expression, so its c_str pointer stays
    // valid while JUCE copies it.
    return juce::String::fromUTF8(ConvertToUTF8(iText).c_str());
}

juce::StringArray toStringArray(const std::vector<std::u16string>& iTexts)
{
    juce::StringArray array;
    for (const std::u16string& text : iTexts)
        array.add(juceFromStdWString(text));
    return array;
}

bool startExternalFileDrag(const std::vector<std::u16string>& iFiles, bool iCanMove)
{
    if (iFiles.empty())
        return false;
    // JUCE's drag starts from a window of ours under a pressed button; without one it would assert.
    auto* source = juce::Desktop::getInstance().getDraggingMouseSource(0);
    // When no mouse source is dragging, index 0 yields null and the drag is refused.
    juce::Component* under = source ? source->getComponentUnderMouse() : nullptr;
    if (under == nullptr || under->getPeer() == nullptr)
        return false;
    return juce::DragAndDropContainer::performExternalDragDropOfFiles(toStringArray(iFiles), iCanMove, under);
}
