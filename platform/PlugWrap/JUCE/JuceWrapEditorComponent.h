#pragma once
// The framework editor: shows the pixels the plug's GUI window draws into its back buffer and passes
// the host window's input on to that window. The window handle is made by the first paint or mouse
// event. Message thread; each JUCE callback holds the effect's lock, as the timer does.
#include "platform/PlugWrap/JUCE/PopupTextEditor.h"
#include "platform/PlugWrap/iGUI.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JuceWrapFilter;

class JuceWrapEditorComponent : public juce::AudioProcessorEditor,
                                public PlugWrap::iHostGUI,
                                public juce::FileDragAndDropTarget,
                                public PopupTextEditorListener
{
public:
    // JUCE's modifier flags of the buttons.
    static constexpr int kLeftFlag = 0x10;
    static constexpr int kRightFlag = 0x20;
    static constexpr int kMiddleFlag = 0x40;
    // JUCE's wheel deltas to the window's: the float nearest -256/90.
    static constexpr float kWheelScale = -2.8444445f;

    explicit JuceWrapEditorComponent(JuceWrapFilter& iProcessor);
    ~JuceWrapEditorComponent() override;

    // Makes the window handle when there is none; false while it is being made (the event is dropped).
    // A failure to make it leaves as std::runtime_error; the next event tries again.
    bool validateGUI();

    void paint(juce::Graphics& ioGraphics) override;
    void mouseMove(const juce::MouseEvent& iEvent) override;
    void mouseDrag(const juce::MouseEvent& iEvent) override;
    void mouseDown(const juce::MouseEvent& iEvent) override;
    void mouseUp(const juce::MouseEvent& iEvent) override;
    void mouseWheelMove(const juce::MouseEvent& iEvent, const juce::MouseWheelDetails& iWheel) override;
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void filesDropped(const juce::StringArray& iFiles, int iX, int iY) override;

    // The events as JUCE delivers them, without the lock and the handler's catch (tests call them).
    void paintClipped(juce::Graphics& ioGraphics, juce::Rectangle<int> iClip);
    void handleMove(int iX, int iY);
    void handleDown(int iX, int iY, int iFlags);
    void handleUp(int iX, int iY, int iFlags);
    void handleWheel(int iX, int iY, float iDeltaX, float iDeltaY);
    void handleFilesDropped(const std::vector<std::u16string>& iFiles, int iX, int iY);

    // PlugWrap::iHostGUI
    void repaint(int iX, int iY, int iWidth, int iHeight) override;
    PlugWrap::iWebBrowser* createWebBrowser(int iX, int iY, int iWidth, int iHeight,
                                            PlugWrap::iWebBrowserEvents* iEvents) override;
    // [any] Off the message thread the field opens there later.
    void showTextEditor(int iX, int iY, int iWidth, int iHeight, const std::u16string& iText, bool iMultiLine,
                        int iMaxLength) override;

    // PopupTextEditorListener
    void textChanged(const std::u16string& iText) override;
    void textAccepted(const std::u16string& iText) override;
    void textEditRejected() override;

    // Copies the regions' pixels into the image, each clipped to it.
    static void copyRegions(const std::vector<cGUIUpdateRegion>& iRegions, juce::Image& ioImage);

    // For tests.
    const juce::Image& getImage() const { return fImage; }
    PlugWrap::iGUI* getWindowHandle() const { return fGUI.get(); }
    PopupTextEditor* getPopup() const { return fPopup.get(); }

private:
    // Runs one JUCE callback's work: a failure is logged and the event dropped.
    template <class tFunction> void guarded(const char* iWhere, tFunction&& iFunction);
    // showTextEditor's work, on the message thread.
    void openTextEditor(int iX, int iY, int iWidth, int iHeight, const std::u16string& iText, bool iMultiLine,
                        int iMaxLength);

    JuceWrapFilter& fFilter;
    bool fValidating = false;
    std::unique_ptr<PlugWrap::iGUI> fGUI;
    juce::Image fImage;
    std::vector<cGUIUpdateRegion> fRegions;
    bool fButtonDown[3] = {false, false, false};
    int fLastX = -1;
    int fLastY = -1;
    std::unique_ptr<PopupTextEditor> fPopup;
    std::u16string fOpeningText;
    // Made on the message thread with the editor, so other threads only copy it.
    const juce::Component::SafePointer<JuceWrapEditorComponent> fSelf;
};
