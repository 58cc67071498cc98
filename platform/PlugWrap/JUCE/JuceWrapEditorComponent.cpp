/*
 * Draws the plug's GUI into a cleared image and passes JUCE's mouse, wheel, file-drop and
 * text-field events on to it. Each JUCE callback goes through guarded, which holds the filter's
 * host lock for the call and logs and drops any exception, so nothing leaves into JUCE or the
 * host. The GUI handle and the pop-up field are made by validateGUI on paint and on most events,
 * and every handler checks fGUI afterwards because creation may give none. Web browsers are added
 * as child components, and text edits flow from openTextEditor through the pop-up's reports back
 * to the GUI.
 */
#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"

#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceTextUtils.h"
#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

JuceWrapEditorComponent::JuceWrapEditorComponent(JuceWrapFilter& iProcessor)
    : juce::AudioProcessorEditor(iProcessor), fFilter(iProcessor), fSelf(this)
{
    // A plug that reports a zero or negative size still gets a 1 by 1 component and image, so the
    // image is never empty.
    const int width = std::max(iProcessor.getPlug()->getWidth(), 1);
    const int height = std::max(iProcessor.getPlug()->getHeight(), 1);
    setOpaque(true);
    setSize(width, height);
    // Cleared: where no region lands (a reboot that shrank the plug) shows black, not stale memory.
    fImage = juce::Image(juce::Image::ARGB, width, height, true);
}

JuceWrapEditorComponent::~JuceWrapEditorComponent()
{
    // The filter hears of the deletion before any member is torn down.
    fFilter.editorBeingDeleted(this);
    fOpeningText.clear();
    fPopup.reset();
    fRegions.clear();
    // The handle last: deleting it makes the plug forget this editor, and may close browsers still
    // parented here.
    fGUI.reset();
}

template <class tFunction> void JuceWrapEditorComponent::guarded(const char* iWhere, tFunction&& iFunction)
{
    // The lock lives until the end of this method, so it is still held while an exception is
    // logged.
    const auto lock = fFilter.lockHost();
    // Nothing may leave into JUCE and the host: the event is dropped, the next one tries again.
    try
    {
        iFunction();
    }
    catch (const std::exception& e)
    {
        LogMessage("JuceWrapEditorComponent %s dropped: %s", iWhere, e.what());
    }
    catch (...)
    {
        LogMessage("JuceWrapEditorComponent %s dropped: unknown exception", iWhere);
    }
}

// Returns false while a GUI is already being made, so paints and events that createGUI sets off
// meanwhile are skipped rather than making a second one. A failure clears the flag before it is
// rethrown, so the next event tries again.
bool JuceWrapEditorComponent::validateGUI()
{
    if (fValidating)
        return false;
    fValidating = true;
    try
    {
        if (!fGUI)
        {
            PlugWrap::iGUI* made = fFilter.getPlug()->createGUI(this);
            // A null result leaves fGUI empty, and the next call asks again; the pop-up is remade
            // on each such attempt.
            if (made != fGUI.get())
                fGUI.reset(made);
            fPopup = std::make_unique<PopupTextEditor>(getName(), this);
        }
    }
    catch (const std::exception& e)
    {
        fValidating = false;
        QRV_THROW(std::runtime_error(e.what()));
    }
    catch (...)
    {
        fValidating = false;
        QRV_THROW(std::runtime_error("JuceWrapEditorComponent::validateGUI() Unknown exception"));
    }
    fValidating = false;
    return true;
}

// Copies each region's 4-byte pixels into the image, clipped to it; int64 keeps x plus width from
// overflowing. For an image 100 wide, a region at x -3 and 10 wide gives x0 0, width 7 and a
// source start 12 bytes in; one at x 95 and 10 wide gives width 5.
void JuceWrapEditorComponent::copyRegions(const std::vector<cGUIUpdateRegion>& iRegions, juce::Image& ioImage)
{
    const int64_t imageWidth = ioImage.getWidth();
    const int64_t imageHeight = ioImage.getHeight();
    juce::Image::BitmapData data(ioImage, juce::Image::BitmapData::writeOnly);
    for (const cGUIUpdateRegion& region : iRegions)
    {
        const int64_t x0 = std::max<int64_t>(0, region.fX);
        const int64_t y0 = std::max<int64_t>(0, region.fY);
        const int64_t width = std::min<int64_t>(imageWidth, int64_t(region.fX) + region.fWidth) - x0;
        const int64_t height = std::min<int64_t>(imageHeight, int64_t(region.fY) + region.fHeight) - y0;
        if (width < 1 || height < 1 || region.fPixels == nullptr)
            continue;
        // A region reaching left of or above the image starts its copy at the first pixel inside.
        const auto* source = reinterpret_cast<const uint8_t*>(region.fPixels) +
                             (y0 - region.fY) * region.fStride + (x0 - region.fX) * 4;
        for (int64_t row = 0; row < height; ++row)
            std::memcpy(data.getPixelPointer(static_cast<int>(x0), static_cast<int>(y0 + row)),
                        source + row * region.fStride, static_cast<size_t>(width) * 4);
    }
}

void JuceWrapEditorComponent::paint(juce::Graphics& ioGraphics)
{
    // Only the clip JUCE asks for is drawn by the GUI.
    guarded("paint", [&] { paintClipped(ioGraphics, ioGraphics.getClipBounds()); });
}

void JuceWrapEditorComponent::paintClipped(juce::Graphics& ioGraphics, juce::Rectangle<int> iClip)
{
    if (!validateGUI())
        return;
    PlugWrap::iPlug& plug = *fFilter.getPlug();
    // The clip is cut to the plug's current size, which may differ from the image's after a
    // reboot.
    const auto area = iClip.getIntersection({0, 0, plug.getWidth(), plug.getHeight()});
    fRegions.clear();
    if (fGUI)
        fGUI->draw(area.getX(), area.getY(), area.getWidth(), area.getHeight(), fRegions);
    // With no GUI the list is empty and the image is drawn as it stands.
    copyRegions(fRegions, fImage);
    ioGraphics.drawImageAt(fImage, 0, 0);
}

void JuceWrapEditorComponent::handleMove(int iX, int iY)
{
    if (!validateGUI())
        return;
    // A repeat of the last position is not passed on.
    if (iX == fLastX && iY == fLastY)
        return;
    fLastX = iX;
    fLastY = iY;
    if (fGUI)
        fGUI->mouseMove(static_cast<float>(iX), static_cast<float>(iY));
}

namespace
{
// The index of a flag is the button number the GUI gets: 0 left, 1 right, 2 middle.
constexpr int kButtonFlags[3] = {JuceWrapEditorComponent::kLeftFlag, JuceWrapEditorComponent::kRightFlag,
                                 JuceWrapEditorComponent::kMiddleFlag};
constexpr int kAnyButton = JuceWrapEditorComponent::kLeftFlag | JuceWrapEditorComponent::kRightFlag |
                           JuceWrapEditorComponent::kMiddleFlag;
} // namespace

void JuceWrapEditorComponent::handleDown(int iX, int iY, int iFlags)
{
    handleMove(iX, iY);
    // Validated after the move: handleMove returns early when validateGUI refuses, so it is asked
    // again here.
    if (!validateGUI())
        return;
    // Without a button, or a window to press it in, there is nothing to press (and releasing first would
    // find nothing either, and come back here).
    if ((iFlags & kAnyButton) == 0 || !fGUI)
        return;
    // An open field is accepted and hidden before the press reaches the GUI.
    if (fPopup && fPopup->getField().isVisible())
        fPopup->returnAndHide();
    // Presses only the first held button that is not already down, one per call.
    for (int button = 0; button < 3; ++button)
        if ((iFlags & kButtonFlags[button]) && !fButtonDown[button])
        {
            fButtonDown[button] = true;
            if (fGUI)
                fGUI->mouseDown(static_cast<float>(iX), static_cast<float>(iY), button);
            return;
        }
    // Every held button is already down (a press without its release): the first is released,
    // which clears its flag, and this call presses it again. With left held and already down, the
    // GUI sees mouseUp then mouseDown for button 0.
    handleUp(iX, iY, iFlags);
    handleDown(iX, iY, iFlags);
}

void JuceWrapEditorComponent::handleUp(int iX, int iY, int iFlags)
{
    handleMove(iX, iY);
    if (!validateGUI())
        return;
    // Only the first button in the flags, in left, right, middle order, is released.
    const int* found = std::find_if(std::begin(kButtonFlags), std::end(kButtonFlags),
                                    [iFlags](int iFlag) { return (iFlags & iFlag) != 0; });
    if (found == std::end(kButtonFlags))
        return;
    const int button = static_cast<int>(found - std::begin(kButtonFlags));
    if (!fGUI)
        return;
    // A release with no press seen is preceded by a press, so the GUI always gets a down before
    // each up.
    if (!fButtonDown[button])
        fGUI->mouseDown(static_cast<float>(iX), static_cast<float>(iY), button);
    fButtonDown[button] = false;
    fGUI->mouseUp(static_cast<float>(iX), static_cast<float>(iY), button);
}

void JuceWrapEditorComponent::handleWheel(int iX, int iY, float iDeltaX, float iDeltaY)
{
    if (!validateGUI())
        return;
    // The wheel's deltas are scaled by kWheelScale before the GUI sees them.
    handleMove(iX, iY);
    if (fGUI)
        fGUI->mouseWheelMove(static_cast<float>(iX), static_cast<float>(iY), iDeltaX * kWheelScale,
                             iDeltaY * kWheelScale);
}

void JuceWrapEditorComponent::handleFilesDropped(const std::vector<std::u16string>& iFiles, int iX, int iY)
{
    // No validateGUI here: a drop before the GUI exists is ignored.
    if (fGUI)
        fGUI->filesDropped(static_cast<float>(iX), static_cast<float>(iY), iFiles);
}

void JuceWrapEditorComponent::mouseMove(const juce::MouseEvent& iEvent)
{
    guarded("mouseMove", [&] { handleMove(iEvent.x, iEvent.y); });
}

void JuceWrapEditorComponent::mouseDrag(const juce::MouseEvent& iEvent)
{
    guarded("mouseDrag", [&] { handleMove(iEvent.x, iEvent.y); });
}

void JuceWrapEditorComponent::mouseDown(const juce::MouseEvent& iEvent)
{
    guarded("mouseDown", [&] { handleDown(iEvent.x, iEvent.y, iEvent.mods.getRawFlags()); });
}

void JuceWrapEditorComponent::mouseUp(const juce::MouseEvent& iEvent)
{
    guarded("mouseUp", [&] { handleUp(iEvent.x, iEvent.y, iEvent.mods.getRawFlags()); });
}

void JuceWrapEditorComponent::mouseWheelMove(const juce::MouseEvent& iEvent,
                                             const juce::MouseWheelDetails& iWheel)
{
    guarded("mouseWheelMove", [&] { handleWheel(iEvent.x, iEvent.y, iWheel.deltaX, iWheel.deltaY); });
}

void JuceWrapEditorComponent::filesDropped(const juce::StringArray& iFiles, int iX, int iY)
{
    guarded("filesDropped",
            [&]
            {
                std::vector<std::u16string> paths;
                // Each path is converted to the UTF-16 string the GUI takes.
                for (const juce::String& file : iFiles)
                    paths.push_back(stdWStringFromJuce(file));
                handleFilesDropped(paths, iX, iY);
            });
}

void JuceWrapEditorComponent::repaint(int iX, int iY, int iWidth, int iHeight)
{
    // Qualified, so the call reaches the component's repaint and not this override.
    juce::Component::repaint(iX, iY, iWidth, iHeight);
}

PlugWrap::iWebBrowser* JuceWrapEditorComponent::createWebBrowser(int iX, int iY, int iWidth, int iHeight,
                                                                 PlugWrap::iWebBrowserEvents* iEvents)
{
    // The browser's reports come from a timer: under the lock, nothing leaves; a browser the editor outlived
    // asks without it.
    juce::Component::SafePointer<JuceWrapEditorComponent> editor(this);
    // The guard runs the browser's question under guarded while this editor exists; a SafePointer
    // turns null once the editor is deleted, and then the question runs directly.
    auto* browser = new JuceWebBrowser(iEvents,
                                       [editor](const std::function<void()>& iAsk)
                                       {
                                           if (editor != nullptr)
                                               editor->guarded("locationChangeRequest", iAsk);
                                           else
                                               iAsk();
                                       });
    browser->setBounds(iX, iY, iWidth, iHeight);
    addAndMakeVisible(browser);
    // Brought above the editor's other children without taking keyboard focus.
    browser->toFront(false);
    // Only an editor on the screen shows pages; off it the browser shows the address.
    if (getPeer() != nullptr)
        browser->startPageView(JuceWebBrowser::helperPath());
    return browser;
}

void JuceWrapEditorComponent::showTextEditor(int iX, int iY, int iWidth, int iHeight,
                                             const std::u16string& iText, bool iMultiLine, int iMaxLength)
{
    // The text, position and limits are copied into the posted call, and fSelf is checked when it
    // runs, so an editor deleted in between opens nothing.
    if (!cMessageThread::get().mayRunMessageThreadCode())
    {
        // A face's reaction to a host's state call runs on the host's thread: the field opens on the
        // message thread, unless the editor is gone by then.
        const bool posted = juce::MessageManager::callAsync(
            [editor = fSelf, iX, iY, iWidth, iHeight, iText, iMultiLine, iMaxLength]
            {
                if (editor != nullptr)
                    editor->guarded(
                        "showTextEditor", [&]
                        { editor->openTextEditor(iX, iY, iWidth, iHeight, iText, iMultiLine, iMaxLength); });
            });
        // With no message loop to take the call, the field is not opened and one line is logged.
        if (!posted)
            LogMessage("createTextEditor: called off the message thread with no message loop, not opened");
        return;
    }
    openTextEditor(iX, iY, iWidth, iHeight, iText, iMultiLine, iMaxLength);
}

void JuceWrapEditorComponent::openTextEditor(int iX, int iY, int iWidth, int iHeight,
                                             const std::u16string& iText, bool iMultiLine, int iMaxLength)
{
    // Kept so that a rejected edit can give the GUI back the text it opened with.
    fOpeningText = iText;
    // A positive limit cuts the shown text: 5 turns "abcdefgh" into "abcde"; zero or less shows it
    // whole.
    const std::u16string shown = iMaxLength > 0 ? iText.substr(0, static_cast<size_t>(iMaxLength)) : iText;
    // The GUI hears the opening text as not final before the field shows.
    if (fGUI)
        fGUI->setTextEditorState(shown, false);
    if (!fPopup)
        return;
    // A limit of zero or less becomes 0, which JUCE takes as no limit.
    fPopup->getField().setInputRestrictions(std::max(iMaxLength, 0), {});
    const auto screen = getScreenPosition();
    // The field is placed in screen coordinates, so the editor's offset on the screen is added.
    fPopup->showOverWithText(iX + screen.x, iY + screen.y, iWidth, iHeight, shown, iMultiLine);
}

// The pop-up's reports come from JUCE's key and focus callbacks: under the lock, nothing leaves.
void JuceWrapEditorComponent::textChanged(const std::u16string& iText)
{
    // Each keystroke is passed on as not final.
    guarded("textChanged",
            [&]
            {
                if (fGUI)
                    fGUI->setTextEditorState(iText, false);
            });
}

void JuceWrapEditorComponent::textAccepted(const std::u16string& iText)
{
    guarded("textAccepted",
            [&]
            {
                // Accepted text is passed on as final; the field is hidden after the lock is
                // released.
                if (fGUI)
                    fGUI->setTextEditorState(iText, true);
            });
    if (fPopup)
        fPopup->hide();
}

void JuceWrapEditorComponent::textEditRejected()
{
    // Traced as UTF-8 before the GUI is told.
    QRV_TRACE("PopupTextEditor::textEditRejected %s", ConvertToUTF8(fOpeningText).c_str());
    guarded("textEditRejected",
            [&]
            {
                // The text the field opened with goes back as final, undoing any change the GUI
                // was shown while typing.
                if (fGUI)
                    fGUI->setTextEditorState(fOpeningText, true);
            });
    if (fPopup)
        fPopup->hide();
}
