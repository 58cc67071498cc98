#pragma once
// The library's message thread, shared by the host adapters: JUCE's loop on a thread of our own, or on
// the host thread that has an editor open.
#include "engine/Quillo/QuilloShutdown.h"
#include "platform/PlugWrap/JUCE/JuceDisplayPresenters.h"
#include "platform/PlugWrap/JUCE/JuceMessageLoop.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/PlugWrap/JUCE/abcAdapterProcessor.h"
#include "platform/common/LogUtils.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

// JUCE's Linux plug-in message-thread pattern. With no editor open, JUCE's loop runs on a thread of our
// own, started by the first effect and stopped and joined when the last one closes or the library
// unloads. While an editor is open, the host thread that opened it is the message thread: editor calls
// run there and the host's editor idle dispatches what is pending (X events, repaints, timers), since
// hosts open and idle editors from their GUI thread and no host thread waits on one of ours. After the
// last editor closes, the library's thread takes over again.
class cMessageThread
{
public:
    static cMessageThread& get()
    {
        // Never destroyed: the library's unload stops the thread, whatever the order of static teardown.
        static cMessageThread* sThread = new cMessageThread();
        return *sThread;
    }
    // Starts the thread for a new effect, unless host threads drive the loop.
    void start()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        ++fEffects;
        if (fEditors == 0)
            startLocked();
    }
    // The last effect closed: the thread and JUCE's message manager go.
    void effectClosed()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (--fEffects > 0)
            return;
        shutdownQuillo(eQuilloShutdown_Release);
        stopLocked(true);
    }
    // Unload or exit, leaked effects or not. At exit JUCE's statics may be gone already, so only the
    // loop stops; at unload they are still there and JUCE shuts down fully (its timer thread included).
    void stop(bool iStaticsAlive)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        stopLocked(iStaticsAlive);
    }
    // Runs the function on the message thread and waits for it.
    template <class tFunction> void run(tFunction&& iFunction)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            iFunction();
            return;
        }
        juce::MessageManager::getInstance()->callFunctionOnMessageThread(
            [](void* iUser) -> void*
            {
                (*static_cast<tFunction*>(iUser))();
                return nullptr;
            },
            &iFunction);
    }
    // An editor is about to open on the calling host thread: the library's loop stops and this thread
    // becomes the message thread. Called without any effect's lock, since the loop may be waiting for one.
    void editorOpening()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        ++fEditors;
        pauseLocked();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    // An editor closed (or failed to open): after the last one the library's thread takes over.
    void editorClosed()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (--fEditors == 0 && fEffects > 0)
            startLocked();
    }
    // The calling host thread drives the loop while editors are open: makes it the message thread.
    // False when no editor is open (the library's thread runs the loop).
    bool claimForEditor()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fEditors == 0)
            return false;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        return true;
    }
    // The host's editor idle: runs what is pending on the calling thread, bounded so a stream of new
    // messages cannot hold the host's call.
    void dispatchPending()
    {
        if (!claimForEditor())
            return;
        dispatchPendingMessages(kMaxDispatchesPerIdle);
    }
    int getEditorCount()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fEditors;
    }

private:
    static constexpr int kMaxDispatchesPerIdle = 1000;

    void startLocked()
    {
        if (fThread.joinable())
            return;
        std::promise<void> ready;
        auto started = ready.get_future();
        fStopPosted.store(false);
        fLoopStop.store(false);
        fFullShutdown = false;
        fThread = std::thread(
            [this, &ready]
            {
                juce::initialiseJuce_GUI();
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                ready.set_value();
                while (!fLoopStop.load())
                    dispatchOneMessage(true);
                // The loop can end while the stopping thread is still inside JUCE's queue: wait for it
                // to leave before the message manager and its queue go.
                fStopPosted.wait(false);
                // At unload or exit JUCE's statics may be gone already; the last close tears down fully.
                if (fFullShutdown)
                {
                    removeDisplayPresenters();
                    juce::shutdownJuce_GUI();
                }
            });
        started.wait();
    }
    // Ends the thread's loop and joins it; with iFullShutdown JUCE goes too.
    void endLoopLocked(bool iFullShutdown)
    {
        fFullShutdown = iFullShutdown;
        fLoopStop.store(true);
        // Wakes the loop from its wait for events.
        juce::MessageManager::callAsync([] {});
        fStopPosted.store(true);
        fStopPosted.notify_one();
        fThread.join();
    }
    void pauseLocked()
    {
        if (fThread.joinable())
            endLoopLocked(false);
    }
    void stopLocked(bool iFullShutdown)
    {
        if (fThread.joinable())
            endLoopLocked(iFullShutdown);
    }

    std::mutex fMutex;
    std::thread fThread;
    std::atomic<bool> fStopPosted{false}; // set once the stopping thread is out of JUCE's calls
    std::atomic<bool> fLoopStop{false};
    int fEffects = 0;
    int fEditors = 0;
    bool fFullShutdown = false;
};

// A new instance's adapter object, made on the library's message thread over a new processor of the
// framework wrapper type (from iMake, else createPluginFilter): iWrap takes the processor and gives the
// object. Null, with the thread's use given back, when no processor or object could be made; failures
// are logged under iWhere.
template <class tMade, class tWrap>
tMade* makeAdapterInstance(const char* iWhere, int iWrapperType,
                           const std::function<juce::AudioProcessor*()>& iMake, tWrap&& iWrap)
{
    tMade* made = nullptr;
    LogExceptions(iWhere,
                  [&]
                  {
                      cMessageThread::get().start();
                      cMessageThread::get().run(
                          [&]
                          {
                              LogExceptions(iWhere,
                                            [&]
                                            {
                                                std::unique_ptr<juce::AudioProcessor> created;
                                                {
                                                    const cWrapperTypeScope wrapperType(iWrapperType);
                                                    created.reset(iMake ? iMake() : createPluginFilter());
                                                }
                                                // Both modes' processors take the adapter's road.
                                                std::unique_ptr<abcAdapterProcessor> processor(
                                                    dynamic_cast<abcAdapterProcessor*>(created.get()));
                                                if (!processor)
                                                    return;
                                                created.release();
                                                made = iWrap(std::move(processor));
                                            });
                          });
                      if (made == nullptr)
                          cMessageThread::get().effectClosed();
                  });
    return made;
}
