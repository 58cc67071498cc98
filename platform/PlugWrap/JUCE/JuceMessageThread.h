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
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// JUCE's Linux plug-in message-thread pattern. With no editor open, JUCE's loop runs on a thread of our
// own, started by the first effect and stopped and joined when the last one closes or the library
// unloads. While an editor is open, host threads drive the loop: the host's editor idle dispatches what
// is pending (X events, repaints, timers), and a host thread that creates or deletes an instance does it
// itself, since the host's GUI thread may be waiting for that very thread. After the last editor closes,
// the library's thread takes over again.
//
// One thread at a time acts as the message thread: a host thread takes a turn (the dispatch lock, which
// the library's own thread never takes) for every call that touches JUCE's loop or an editor, and the
// hand-over between the library's thread and host threads happens only inside a turn. The host's idle
// waits a little for a turn and otherwise leaves its dispatch to the next idle.
class cMessageThread
{
public:
    // A host thread's turn as the message thread; re-entrant. Empty on the library's own thread, which
    // is the message thread whenever it runs.
    class cTurn
    {
    public:
        cTurn() = default;
        cTurn(cTurn&&) = default;
        cTurn& operator=(cTurn&&) = delete;
        ~cTurn()
        {
            if (fLock.owns_lock())
                --sTurnsHeld;
        }
        bool owns() const { return fOwns; }

    private:
        friend class cMessageThread;
        std::unique_lock<std::recursive_mutex> fLock;
        bool fOwns = true;
    };

    static cMessageThread& get()
    {
        // Never destroyed: the library's unload stops the thread, whatever the order of static teardown.
        static cMessageThread* sThread = new cMessageThread();
        return *sThread;
    }
    // Waits for the calling thread's turn. The lock order is: the turn, then the adapter's lock.
    cTurn takeTurn()
    {
        cTurn turn;
        if (!isLoopThread())
        {
            turn.fLock = std::unique_lock<std::recursive_mutex>(fDispatch);
            ++sTurnsHeld;
        }
        return turn;
    }
    // As takeTurn, for at most iWait; the turn does not own it when another host thread kept it.
    cTurn tryTakeTurn(std::chrono::milliseconds iWait)
    {
        cTurn turn;
        if (isLoopThread())
            return turn;
        // Polled rather than a timed lock, which ThreadSanitizer does not follow.
        const auto end = std::chrono::steady_clock::now() + iWait;
        std::unique_lock<std::recursive_mutex> lock(fDispatch, std::try_to_lock);
        while (!lock.owns_lock() && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.try_lock();
        }
        turn.fOwns = lock.owns_lock();
        turn.fLock = std::move(lock);
        if (turn.fOwns)
            ++sTurnsHeld;
        return turn;
    }
    // The calling thread acts as the message thread now: it is the library's own, or a host thread in
    // its turn while host threads drive the loop. JUCE's own answer also stays true for a host thread
    // whose turn has ended, until the next turn's thread claims the loop.
    bool actsAsMessageThread()
    {
        if (isLoopThread())
            return true;
        if (sTurnsHeld == 0)
            return false;
        std::lock_guard<std::mutex> lock(fMutex);
        return fEditors > 0;
    }
    // The calling thread may run message-thread code (an editor's, a folder chooser's): it acts as the
    // message thread, or no loop of ours runs (a processor used in process) and it is JUCE's. Asked by a
    // host thread under its effect's lock, so it takes no lock of ours: an editor opening holds one while
    // it waits for the loop to end, and the loop may be waiting for that effect's lock.
    bool mayRunMessageThreadCode()
    {
        if (actsAsMessageThread())
            return true;
        return fEffects.load() == 0 && fEditors.load() == 0 &&
               juce::MessageManager::existsAndIsCurrentThread();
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
    // Runs the function as the message thread. While host threads drive the loop it runs on the calling
    // thread in its turn; otherwise the library's thread runs it, and the turn held meanwhile keeps the
    // loop from moving to a host thread, so the function cannot be left waiting in a queue nobody reads.
    template <class tFunction> void run(tFunction&& iFunction)
    {
        const cTurn turn = takeTurn();
        if (isLoopThread() || claimIfHostDriven())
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
    // An editor is about to open on the calling host thread, in its turn: the library's loop stops and
    // this thread becomes the message thread. Called without any effect's lock, since the loop may be
    // waiting for one.
    void editorOpening()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        ++fEditors;
        pauseLocked();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    // An editor closed (or failed to open), in the calling thread's turn: after the last one the
    // library's thread takes over.
    void editorClosed()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (--fEditors == 0 && fEffects > 0)
            startLocked();
    }
    // In the calling thread's turn: while host threads drive the loop, makes it the message thread.
    // False when the library's thread runs the loop.
    bool claimIfHostDriven()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fEditors == 0)
            return false;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        return true;
    }
    // The host's editor idle: runs what is pending on the calling thread, bounded so a stream of new
    // messages cannot hold the host's call. A turn the idle did not get within its wait is left to the
    // next idle: another host thread is creating or deleting an instance, and may be what the host's
    // GUI thread waits for.
    void dispatchPending()
    {
        const cTurn turn = tryTakeTurn(kIdleTurnWait);
        if (!turn.owns() || !claimIfHostDriven())
            return;
        dispatchPendingMessages(kMaxDispatchesPerIdle);
    }
    int getEditorCount()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fEditors;
    }

    static constexpr std::chrono::milliseconds kIdleTurnWait{10};

private:
    static constexpr int kMaxDispatchesPerIdle = 1000;

    bool isLoopThread() const { return fLoopThread.load() == std::this_thread::get_id(); }

    void startLocked()
    {
        if (fThread.joinable())
            return;
        // An atomic flag rather than a promise, whose inline code reads the C++ runtime's thread-locals
        // (see the TLS model in the top CMakeLists.txt); a member, so the loop's notify never outlives it.
        fLoopReady.store(false);
        fStopPosted.store(false);
        fLoopStop.store(false);
        fFullShutdown = false;
        fThread = std::thread(
            [this]
            {
                fLoopThread.store(std::this_thread::get_id());
                juce::initialiseJuce_GUI();
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                fLoopReady.store(true);
                fLoopReady.notify_one();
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
                fLoopThread.store(std::thread::id());
            });
        fLoopReady.wait(false);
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

    // The turn of the host thread that acts as the message thread, and how deep the calling thread is in it.
    std::recursive_mutex fDispatch;
    static inline thread_local int sTurnsHeld = 0;
    std::mutex fMutex;
    std::thread fThread;
    std::atomic<std::thread::id> fLoopThread{};
    std::atomic<bool> fLoopReady{false};  // set once the loop's thread is the message thread
    std::atomic<bool> fStopPosted{false}; // set once the stopping thread is out of JUCE's calls
    std::atomic<bool> fLoopStop{false};
    // Changed under fMutex; atomic for mayRunMessageThreadCode, which reads them without it.
    std::atomic<int> fEffects{0};
    std::atomic<int> fEditors{0};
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
