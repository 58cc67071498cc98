#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "platform/PlugWrap/JUCE/JuceEmbeddedEditor.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/abcAdapterProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace AAXClasses
{
// The effect's GUI view: the instance's editor, in its content wrapper, as a child of the host's window.
// While the contents exist host threads drive the loop, each in its turn, and the view's idle runs it,
// as with the VST adapter's editor.
class JuceAAX_GUI : public aax::cEffectGUI, private iAaxInstanceView
{
public:
    // What goes on the desktop inside the host's window: it owns the editor and takes its size, so the
    // window in the host's follows an editor the plug resizes.
    class ContentWrapperComponent : public juce::Component
    {
    public:
        explicit ContentWrapperComponent(std::unique_ptr<juce::AudioProcessorEditor> iEditor)
            : fEditor(std::move(iEditor))
        {
            setOpaque(true);
            addAndMakeVisible(*fEditor);
            fEditor->setTopLeftPosition(0, 0);
            setSize(fEditor->getWidth(), fEditor->getHeight());
        }
        // The editor goes first, while its parent is still whole.
        ~ContentWrapperComponent() override
        {
            removeChildComponent(fEditor.get());
            fEditor.reset();
        }
        // Shows only where a shrinking editor has not yet shrunk the window.
        void paint(juce::Graphics& ioGraphics) override { ioGraphics.fillAll(juce::Colours::black); }
        void childBoundsChanged(juce::Component* iChild) override
        {
            if (iChild == fEditor.get())
                setSize(fEditor->getWidth(), fEditor->getHeight());
        }

    private:
        std::unique_ptr<juce::AudioProcessorEditor> fEditor;
    };

    // The host deletes the contents before the view; any still there go here.
    ~JuceAAX_GUI() override
    {
        const cMessageThread::cTurn turn = cMessageThread::get().takeTurn();
        disconnectAaxView(*this);
        deleteEditor("JuceAAX_GUI::~JuceAAX_GUI");
    }

    // Without a display nothing of JUCE's window code runs and the call fails.
    aax::tResult createViewContents(uintptr_t iParentWindow) override
    {
        if (iParentWindow == 0)
            return aax::kResult_InvalidArgument;
        return guarded("JuceAAX_GUI::createViewContents",
                       [this, iParentWindow]
                       {
                           JuceEmbeddedEditor* editor = embeddedEditor();
                           if (editor == nullptr)
                               return aax::kResult_NullObject;
                           return editor->open(iParentWindow) ? aax::kResult_Success : aax::kResult_Failed;
                       });
    }

    // The plug's size, with or without contents or a display: a host sizes its window before it asks
    // for the contents.
    aax::tResult getViewSize(int32_t& oWidth, int32_t& oHeight) override
    {
        return guarded("JuceAAX_GUI::getViewSize",
                       [this, &oWidth, &oHeight]
                       {
                           JuceEmbeddedEditor* editor = embeddedEditor();
                           if (editor == nullptr)
                               return aax::kResult_NullObject;
                           int width = 0, height = 0;
                           editor->getSize(width, height);
                           oWidth = width;
                           oHeight = height;
                           return aax::kResult_Success;
                       });
    }

    aax::tResult deleteViewContents() override
    {
        return guarded("JuceAAX_GUI::deleteViewContents",
                       [this]
                       {
                           if (fEditor)
                               fEditor->close();
                           return aax::kResult_Success;
                       });
    }

    // Left to the next idle while another host thread has its turn (an instance made or deleted there).
    aax::tResult idle() override
    {
        const cMessageThread::cTurn turn = cMessageThread::get().tryTakeTurn(cMessageThread::kIdleTurnWait);
        if (!turn.owns())
            return aax::kResult_Success;
        return guarded("JuceAAX_GUI::idle",
                       [this]
                       {
                           if (fEditor)
                               fEditor->idle();
                           return aax::kResult_Success;
                       });
    }

private:
    void instanceClosing() override
    {
        deleteEditor("JuceAAX_GUI::instanceClosing");
        fInstanceGone = true;
    }
    // The contents, if any, and the embedded editor with its hold on the processor.
    void deleteEditor(const char* iWhere)
    {
        guarded(iWhere,
                [this]
                {
                    if (fEditor)
                        fEditor->close();
                    fEditor.reset();
                    return aax::kResult_Success;
                });
    }

    // The embedded editor of the instance this view was initialised with; null before initialisation,
    // for an instance that is not the adapter's or once the instance is gone.
    JuceEmbeddedEditor* embeddedEditor()
    {
        if (!fEditor && !fInstanceGone)
        {
            abcAdapterProcessor* processor = connectAaxView(effectParameters(), *this);
            if (processor == nullptr)
                return nullptr;
            fEditor = std::make_unique<JuceEmbeddedEditor>(
                *processor,
                [](std::unique_ptr<juce::AudioProcessorEditor> iEditor) -> std::unique_ptr<juce::Component>
                { return std::make_unique<ContentWrapperComponent>(std::move(iEditor)); });
        }
        return fEditor.get();
    }

    // In the calling thread's turn as the message thread, which also keeps the contents and the instance's
    // going (on whichever host thread deletes it) from crossing. No exception leaves towards the host. The
    // editor's calls take the adapter's lock themselves, after any hand-over of the message loop.
    template <class tFunction> static aax::tResult guarded(const char* iWhere, tFunction&& iFunction)
    {
        const cMessageThread::cTurn turn = cMessageThread::get().takeTurn();
        aax::tResult result = aax::kResult_Failed;
        LogExceptions(iWhere, [&] { result = iFunction(); });
        return result;
    }

    std::unique_ptr<JuceEmbeddedEditor> fEditor;
    bool fInstanceGone = false;
};
} // namespace AAXClasses

aax::cEffectGUI* createAaxEffectGUI()
{
    return new AAXClasses::JuceAAX_GUI();
}
