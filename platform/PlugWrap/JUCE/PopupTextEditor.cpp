/*
 * Shows one text field in a temporary desktop window and reports the edit to a listener.
 * showOverWithText loads the text without a change notification, remembers what had the focus and
 * its window, and sets fShowing last. Every edit goes to textChanged. Return, Escape, focus loss,
 * a click elsewhere while modal, returnAndHide or destruction each end the edit. endEdit reports
 * the outcome at most once and then gives the focus back. hide only takes the window away and
 * reports nothing.
 */
#include "platform/PlugWrap/JUCE/PopupTextEditor.h"

#include "platform/PlugWrap/JUCE/JuceTextUtils.h"
#include "platform/common/LogUtils.h"

#include <utility>

namespace
{
// The field's text for a trace line.
std::string traceText(const juce::TextEditor& iField)
{
    return iField.getText().toStdString();
}
} // namespace

PopupTextEditor::TextEditorModal::TextEditorModal(const juce::String& iName) : juce::TextEditor(iName, 0) {}

void PopupTextEditor::TextEditorModal::inputAttemptWhenModal()
{
    if (isCurrentlyModal())
    {
        exitModalState(0);
        // As the Return key: the field's listeners hear it.
        keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    }
}

PopupTextEditor::PopupTextEditor(const juce::String& iName, PopupTextEditorListener* iListener)
    : fName(iName), fListener(iListener), fField(std::make_unique<TextEditorModal>(iName))
{
    fField->addListener(this);
    fField->addComponentListener(this);
}

PopupTextEditor::~PopupTextEditor()
{
    // While showing, destruction counts as accepting the text.
    if (fShowing && fListener)
        fListener->textAccepted(fieldText());
    // The listeners go before the field does, so nothing the field does while it is destroyed
    // reaches this half-destroyed object.
    fField->removeListener(this);
    fField->removeComponentListener(this);
    fField.reset();
}

std::u16string PopupTextEditor::fieldText() const
{
    return stdWStringFromJuce(fField->getText());
}

void PopupTextEditor::showOverWithText(int iScreenX, int iScreenY, int iWidth, int iHeight,
                                       const std::u16string& iText, bool iMultiLine)
{
    QRV_TRACE("PopupTextEditor::showOverWithText %s", traceText(*fField).c_str());
    // dontSendNotification keeps the initial text from reaching the listener as a change.
    fField->setText(juceFromStdWString(iText), juce::dontSendNotification);
    // Both are SafePointers, so restoreFocus skips any component deleted while the field was up.
    fPreviousFocus = juce::Component::getCurrentlyFocusedComponent();
    fPreviousTopLevel = fPreviousFocus ? fPreviousFocus->getTopLevelComponent() : nullptr;
    fField->setWantsKeyboardFocus(true);
    fField->setAlwaysOnTop(true);
    fField->setBounds(iScreenX, iScreenY, iWidth, iHeight);
    fField->setMultiLine(iMultiLine, true);
    fField->selectAll();
    fField->setVisible(true);
    fField->grabKeyboardFocus();
    fField->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    fField->grabKeyboardFocus();
    // This is set only after setup, so an end of edit triggered by the focus moves above finds it
    // false and reports nothing.
    fShowing = true;
    QRV_TRACE("PopupTextEditor::showOverWithText end %s", traceText(*fField).c_str());
}

void PopupTextEditor::returnAndHide()
{
    QRV_TRACE("PopupTextEditor::returnAndHide %s", traceText(*fField).c_str());
    // This takes the same road as Return, so it reports acceptance only while showing and never
    // more than once.
    textEditorReturnKeyPressed(*fField);
}

void PopupTextEditor::hide()
{
    fField->setVisible(false);
    if (fField->isOnDesktop())
        fField->removeFromDesktop();
}

void PopupTextEditor::textEditorTextChanged(juce::TextEditor& ioEditor)
{
    QRV_TRACE("PopupTextEditor::textEditorTextChanged %s", traceText(ioEditor).c_str());
    // This is not limited to showing: any text change reaches the listener.
    if (fListener)
        fListener->textChanged(fieldText());
}

void PopupTextEditor::textEditorReturnKeyPressed(juce::TextEditor& ioEditor)
{
    QRV_TRACE("PopupTextEditor::textEditorReturnKeyPressed %s", traceText(ioEditor).c_str());
    // The report runs only when endEdit finds both fShowing and fListener set, so the lambda never
    // calls through a null listener.
    endEdit([this] { fListener->textAccepted(fieldText()); });
}

void PopupTextEditor::textEditorEscapeKeyPressed(juce::TextEditor& ioEditor)
{
    QRV_TRACE("PopupTextEditor::textEditorEscapeKeyPressed %s", traceText(ioEditor).c_str());
    endEdit([this] { fListener->textEditRejected(); });
}

void PopupTextEditor::textEditorFocusLost(juce::TextEditor& ioEditor)
{
    QRV_TRACE("PopupTextEditor::textEditorFocusLost %s", traceText(ioEditor).c_str());
    endEdit([this] { fListener->textAccepted(fieldText()); });
}

template <class tReport> void PopupTextEditor::endEdit(tReport&& iReport)
{
    // Showing ends before the listener hides the field: the focus lost on the way reports nothing twice.
    const bool showing = std::exchange(fShowing, false);
    if (showing && fListener)
        iReport();
    restoreFocus();
}

void PopupTextEditor::restoreFocus()
{
    // The old window comes to the front first, then the exact component that had the focus takes
    // it back.
    if (fPreviousTopLevel)
    {
        fPreviousTopLevel->toFront(true);
        fPreviousTopLevel->grabKeyboardFocus();
    }
    if (fPreviousFocus)
        fPreviousFocus->grabKeyboardFocus();
    fShowing = false;
}
