#include "platform/PlugWrap/JUCE/JuceEmbeddedEditor.h"

#include "platform/PlugWrap/JUCE/HostedEffectEditor.h"
#include "platform/PlugWrap/JUCE/JuceDisplayPresenters.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceX11.h"

#include <algorithm>
#include <utility>

JuceEmbeddedEditor::JuceEmbeddedEditor(abcAdapterProcessor& iProcessor, tWrap iWrap)
    : fProcessor(iProcessor), fWrap(std::move(iWrap))
{
}

JuceEmbeddedEditor::~JuceEmbeddedEditor()
{
    close();
}

bool JuceEmbeddedEditor::open(uintptr_t iHostWindow)
{
    if (iHostWindow == 0 || !fProcessor.hasEditor() || !isDisplayAvailable())
        return false;
    // The hand-over comes first, in this thread's turn and outside the adapter's lock, which the
    // library's loop may be waiting for; an editor this one replaces goes after it, so the loop does not
    // move back and forth.
    const cMessageThread::cTurn turn = cMessageThread::get().takeTurn();
    cMessageThread::get().editorOpening();
    // An editor that did not open, by failure or exception, hands the loop back.
    bool opened = false;
    struct cNotOpened
    {
        ~cNotOpened()
        {
            if (!fOpened)
                cMessageThread::get().editorClosed();
        }
        const bool& fOpened;
    } notOpened{opened};
    close();
    {
        const auto lock = fProcessor.lockHost();
        // The processor's one editor is open elsewhere (another view of an instance): it stays there.
        if (fProcessor.getActiveEditor() != nullptr)
            return false;
        installDisplayPresenters();
        std::unique_ptr<juce::AudioProcessorEditor> editor(fProcessor.createEditorIfNeeded());
        if (editor)
        {
            juce::AudioProcessorEditor* const made = editor.get();
            std::unique_ptr<juce::Component> window;
            if (fWrap)
                window = fWrap(std::move(editor));
            else
                window = std::move(editor);
            window->setVisible(false);
            window->addToDesktop(0, reinterpret_cast<void*>(iHostWindow));
            reparentToHostWindow(*window, iHostWindow);
            window->setVisible(true);
            // Wrapper mode: the sibling's editor opens inside this one's window.
            auto* hosted = dynamic_cast<HostedEffectEditor*>(made);
            if (hosted == nullptr || hosted->openSibling())
            {
                fWindow = std::move(window);
                fEditor = made;
                fOpen.store(true);
                opened = true;
            }
        }
    }
    return opened;
}

void JuceEmbeddedEditor::close()
{
    if (!fOpen.load())
        return;
    // Deleted on this thread, in its turn as the message thread (the editor open, host threads drive it).
    const cMessageThread::cTurn turn = cMessageThread::get().takeTurn();
    cMessageThread::get().claimIfHostDriven();
    bool closed = false;
    {
        const auto lock = fProcessor.lockHost();
        closed = fWindow != nullptr;
        fEditor = nullptr;
        fWindow.reset();
        fOpen.store(false);
    }
    if (closed)
        cMessageThread::get().editorClosed();
}

void JuceEmbeddedEditor::idle()
{
    // Another host thread's turn (an instance made or deleted there) defers this idle to the next one.
    const cMessageThread::cTurn turn = cMessageThread::get().tryTakeTurn(cMessageThread::kIdleTurnWait);
    if (!turn.owns())
        return;
    cMessageThread::get().dispatchPending();
    if (!fOpen.load())
        return;
    const auto lock = fProcessor.lockHost();
    if (auto* hosted = dynamic_cast<HostedEffectEditor*>(fEditor))
        hosted->idleSibling();
}

void JuceEmbeddedEditor::getSize(int& oWidth, int& oHeight)
{
    const auto lock = fProcessor.lockHost();
    fProcessor.getEditorSize(oWidth, oHeight);
    oWidth = std::max(oWidth, 0);
    oHeight = std::max(oHeight, 0);
}
