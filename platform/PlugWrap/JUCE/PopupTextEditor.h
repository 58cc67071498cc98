#pragma once
// The pop-up text field the GUI window asks for: a temporary desktop window over a rectangle of the
// editor, reporting every change and how the edit ended. Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

// The editor's side of the pop-up.
class PopupTextEditorListener
{
public:
    virtual ~PopupTextEditorListener() = default;
    virtual void textChanged(const std::u16string& iText) = 0;
    virtual void textAccepted(const std::u16string& iText) = 0;
    virtual void textEditRejected() = 0;
};

class PopupTextEditor : public juce::TextEditor::Listener, public juce::ComponentListener
{
public:
    // A text field that, reached by input elsewhere while modal, acts as if Return had been pressed.
    class TextEditorModal : public juce::TextEditor
    {
    public:
        explicit TextEditorModal(const juce::String& iName);
        void inputAttemptWhenModal() override;
    };

    PopupTextEditor(const juce::String& iName, PopupTextEditorListener* iListener);
    // A showing field accepts its text first.
    ~PopupTextEditor() override;

    // Over the screen rectangle, holding the text, all of it selected, with the keyboard focus.
    void showOverWithText(int iScreenX, int iScreenY, int iWidth, int iHeight, const std::u16string& iText,
                          bool iMultiLine);
    // Handled as if Return had been pressed.
    void returnAndHide();
    void hide();

    TextEditorModal& getField() { return *fField; }
    bool isShowing() const { return fShowing; }

    void textEditorTextChanged(juce::TextEditor& ioEditor) override;
    void textEditorReturnKeyPressed(juce::TextEditor& ioEditor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& ioEditor) override;
    void textEditorFocusLost(juce::TextEditor& ioEditor) override;

private:
    // The listener hears how the edit ended, once, while showing; then the focus goes back.
    template <class tReport> void endEdit(tReport&& iReport);
    void restoreFocus();
    std::u16string fieldText() const;

    juce::String fName;
    PopupTextEditorListener* fListener;
    std::unique_ptr<TextEditorModal> fField;
    juce::Component::SafePointer<juce::Component> fPreviousFocus;
    juce::Component::SafePointer<juce::Component> fPreviousTopLevel;
    bool fShowing = false;
};
