#pragma once
// A processor's editor embedded in a host's X11 window, as both host adapters open, idle and close it,
// with the hand-over of the message loop to the host's GUI thread while an editor is open.
#include "platform/PlugWrap/JUCE/abcAdapterProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class JuceEmbeddedEditor
{
public:
    // What goes on the desktop inside the host's window: the editor itself, or a component holding it.
    using tWrap =
        std::function<std::unique_ptr<juce::Component>(std::unique_ptr<juce::AudioProcessorEditor>)>;

    // The processor's host lock is held while the editor is made and deleted. Without iWrap the editor
    // itself goes on the desktop.
    explicit JuceEmbeddedEditor(abcAdapterProcessor& iProcessor, tWrap iWrap = {});
    // The host closes the editor before the effect; one still open goes here.
    ~JuceEmbeddedEditor();
    JuceEmbeddedEditor(const JuceEmbeddedEditor&) = delete;
    JuceEmbeddedEditor& operator=(const JuceEmbeddedEditor&) = delete;

    // The editor as a child of the host's window at the plug's size; a second open replaces the first.
    // False while the processor's editor is open through another JuceEmbeddedEditor.
    // Without a display nothing of JUCE's window code runs and the answer is false. Host threads drive
    // the loop, each in its turn, until the last editor closes. Called without the adapter's lock.
    bool open(uintptr_t iHostWindow);
    // Deletes the editor, if there is one; the last editor hands the loop back to the library's thread.
    // Called without the adapter's lock.
    void close();
    // The host's editor idle: what is pending on the message loop, and in wrapper mode the sibling's idle;
    // nothing while another host thread has its turn as the message thread.
    void idle();
    // The size a host makes its window: the plug's in engine mode, the sibling's editor in wrapper mode.
    // Answered with or without a display, under the adapter's lock.
    void getSize(int& oWidth, int& oHeight);
    bool isOpen() const { return fOpen.load(); }
    // The open editor, or null. Message thread.
    juce::AudioProcessorEditor* getEditor() const { return fEditor; }

private:
    abcAdapterProcessor& fProcessor;
    const tWrap fWrap;
    // What is on the desktop (the editor or its wrapper) and the editor in it; under the adapter's lock.
    std::unique_ptr<juce::Component> fWindow;
    juce::AudioProcessorEditor* fEditor = nullptr;
    std::atomic<bool> fOpen{false};
};
