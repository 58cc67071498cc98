#include "platform/PlugWrap/JUCE/JuceDisplayPresenters.h"

#include "engine/Gui/GuiPresenter.h"
#include "platform/PlugWrap/JUCE/JuceMessageLoop.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceTextUtils.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace
{
// The alert as JUCE's asynchronous box: a host's idle call is never held in a loop of ours.
class cJuceAlertPresenter : public iAlertPresenter
{
public:
    bool showAlertBox(const std::string& iCaption, const std::string& iText) override
    {
        // Never waited for: the box shows and the call answers at once, like the headless one.
        showAlertBoxAsync(iCaption, iText, [](bool) {});
        return true;
    }
    void showErrorBox(const std::string& iCaption, const std::string& iText) override
    {
        juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                         .withIconType(juce::MessageBoxIconType::WarningIcon)
                                         .withTitle(juce::String::fromUTF8(iCaption.c_str()))
                                         .withMessage(juce::String::fromUTF8(iText.c_str()))
                                         .withButton("OK"),
                                     nullptr);
    }
    bool showAlertBoxAsync(const std::string& iCaption, const std::string& iText,
                           std::function<void(bool)> iClosed) override
    {
        // A host thread that made or deleted an instance in its turn still counts as the message thread
        // for JUCE until another thread's turn claims the loop: the box opens on the thread that drives
        // it, never beside that thread's dispatching.
        if (!cMessageThread::get().actsAsMessageThread() &&
            juce::MessageManager::callAsync([this, iCaption, iText, closed = iClosed]() mutable
                                            { showAlertBoxAsync(iCaption, iText, std::move(closed)); }))
            return true;
        fClosed = std::move(iClosed);
        juce::AlertWindow::showAsync(
            juce::MessageBoxOptions()
                .withIconType(juce::MessageBoxIconType::WarningIcon)
                .withTitle(juce::String::fromUTF8(iCaption.c_str()))
                .withMessage(juce::String::fromUTF8(iText.c_str()))
                .withButton("OK")
                .withButton("Cancel"),
            juce::ModalCallbackFunction::create([this](int iResult) { closed(iResult == 1); }));
        return true;
    }
    // The box, if one is open, closes as if OK was pressed.
    void closeOpenBox()
    {
        if (!fClosed)
            return;
        if (auto* manager = juce::ModalComponentManager::getInstanceWithoutCreating())
            for (int i = manager->getNumModalComponents(); --i >= 0;)
                if (auto* box = dynamic_cast<juce::AlertWindow*>(manager->getModalComponent(i)))
                    box->exitModalState(1);
        closed(true);
    }

private:
    void closed(bool iOk)
    {
        if (auto closed = std::exchange(fClosed, nullptr))
            closed(iOk);
    }
    std::function<void(bool)> fClosed;
};

// One text-edit window: a resizable top-level multi-line field.
class cJuceTextEditWindow : public iTextEditWindow
{
public:
    explicit cJuceTextEditWindow(const std::string& iText)
    {
        fField.setMultiLine(true, false);
        fField.setReturnKeyStartsNewLine(true);
        fField.setScrollbarsShown(true);
        fField.setText(juce::String::fromUTF8(iText.c_str()), false);
        fField.setBounds(30, 100, 1400, 500);
        fField.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable |
                            juce::ComponentPeer::windowAppearsOnTaskbar);
        fField.setVisible(true);
        fField.grabKeyboardFocus();
    }
    bool pumpMessages() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Bounded: a stream of new messages must not keep the dialog from reading its text.
        dispatchPendingMessages(1000);
        return !juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    }
    std::string getText() override { return fField.getText().toStdString(); }

    juce::TextEditor fField{"TextEditDialog"};
};

class cJuceTextEditPresenter : public iTextEditPresenter
{
public:
    std::unique_ptr<iTextEditWindow> openTextEditWindow(const std::string& iText) override
    {
        return std::make_unique<cJuceTextEditWindow>(iText);
    }
};

class cJuceKeyStatePresenter : public iKeyStatePresenter
{
public:
    bool isKeyDown(eKey iKey) override
    {
        switch (iKey)
        {
        case eKey_Shift:
            return juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown();
        case eKey_Control:
            return juce::ModifierKeys::getCurrentModifiersRealtime().isCtrlDown();
        case eKey_Escape:
            return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::escapeKey);
        }
        return false;
    }
};

// The GUI procedures' desktop: JUCE's own folder chooser and the operating system's file drag.
class cJuceGUIPresenter : public iGUIPresenter
{
public:
    // The procedure answers with the folder: the chooser runs asynchronously and this call pumps the
    // message thread until it closes, as the text-edit window does.
    std::string chooseFolder(const std::string& iTitle, const std::string& iStartFolder) override
    {
        if (refusedOffMessageThread("chooseFolder", "answered as a cancel"))
            return "";
        juce::FileChooser chooser(juce::String::fromUTF8(iTitle.c_str()),
                                  juce::File(juce::String::fromUTF8(iStartFolder.c_str())), {}, false);
        bool closed = false;
        std::string chosen;
        chooser.launchAsync(juce::FileBrowserComponent::openMode |
                                juce::FileBrowserComponent::canSelectDirectories,
                            [&](const juce::FileChooser& iChooser)
                            {
                                if (iChooser.getResult() != juce::File())
                                    chosen = iChooser.getResult().getFullPathName().toStdString();
                                closed = true;
                            });
        while (!closed && !juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        {
            if (!dispatchOneMessage(false))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return chosen;
    }
    bool startExternalFileDrag(const std::vector<std::u16string>& iPaths, bool iCanMove) override
    {
        if (refusedOffMessageThread("performExternalDragDropOfFiles", "no drag started"))
            return false;
        return ::startExternalFileDrag(iPaths, iCanMove);
    }
    // The message loop serves the host and every instance: it is not a script's to stop.
    void quitMessageLoop() override { LogMessage("lua quit: the message loop is not ours to stop"); }

private:
    // A face's reaction to a host's state call runs on the host's thread, where a desktop dialog or drag
    // cannot start (its answer is awaited there): refused with one line.
    static bool refusedOffMessageThread(const char* iProcedure, const char* iOutcome)
    {
        if (cMessageThread::get().mayRunMessageThreadCode())
            return false;
        LogMessage("%s: called off the message thread (a host's state call), %s", iProcedure, iOutcome);
        return true;
    }
};

// Never destroyed: at exit the library's thread may still be running the GUI's idle, which asks them
// (only the full shutdown, with that thread stopped, removes them).
struct cPresenters
{
    std::unique_ptr<cJuceAlertPresenter> fAlerts;
    std::unique_ptr<cJuceGUIPresenter> fGUI;
    std::unique_ptr<cJuceTextEditPresenter> fTextEdit;
    std::unique_ptr<cJuceKeyStatePresenter> fKeys;
};
cPresenters& presenters()
{
    static cPresenters* sPresenters = new cPresenters();
    return *sPresenters;
}
} // namespace

void installDisplayPresenters()
{
    cPresenters& held = presenters();
    if (held.fAlerts)
        return;
    held.fAlerts = std::make_unique<cJuceAlertPresenter>();
    held.fTextEdit = std::make_unique<cJuceTextEditPresenter>();
    held.fKeys = std::make_unique<cJuceKeyStatePresenter>();
    held.fGUI = std::make_unique<cJuceGUIPresenter>();
    SetGUIPresenter(held.fGUI.get());
    SetAlertPresenter(held.fAlerts.get());
    SetTextEditPresenter(held.fTextEdit.get());
    SetKeyStatePresenter(held.fKeys.get());
}

void removeDisplayPresenters()
{
    cPresenters& held = presenters();
    if (!held.fAlerts)
        return;
    SetAlertPresenter(nullptr);
    SetTextEditPresenter(nullptr);
    SetKeyStatePresenter(nullptr);
    SetGUIPresenter(nullptr);
    held.fAlerts->closeOpenBox();
    held.fAlerts.reset();
    held.fTextEdit.reset();
    held.fKeys.reset();
    held.fGUI.reset();
}
