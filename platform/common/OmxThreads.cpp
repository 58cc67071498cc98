/*
 * Runs bodies on their own threads, signals between threads, sets priorities and reads the clock.
 * A Thread and its running body share one reference-counted state: the body records its OS id,
 * applies any priority already asked for, runs, then marks itself finished and wakes waiters,
 * which waitForFinish and isRunning rely on. kill only cancels a thread that never started, and
 * the destructor detaches a started one. Event is a flag that resets itself when a wait takes it.
 * Errors become exceptions whose text ends in a system-error suffix.
 */
#include "platform/common/OmxThreads.h"

#include "platform/common/SystemErrors.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace OmxThreads
{

Exception::Exception(std::string iMessage, uint32_t iCode) : fMessage(std::move(iMessage)), fCode(iCode) {}

const char* Exception::what() const noexcept
{
    return fMessage.c_str();
}

std::string systemErrorSuffix(uint32_t iCode)
{
    // For example, code 0 gives "", a code with no system text gives " [12345]", and a known code
    // gives " : text [code]" with trailing line breaks removed.
    if (iCode == 0)
        return {};
    std::string suffix;
    std::string text = OmxErrors::errorText(iCode);
    // errorText names numbers it does not know by this fallback; those have no system text.
    if (text != "Unknown error " + std::to_string(iCode))
    {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        suffix = " : " + text;
    }
    return suffix + " [" + std::to_string(iCode) + "]";
}

void throwSystemError(const std::string& iMessage, uint32_t iCode)
{
    throw Exception(iMessage + systemErrorSuffix(iCode), iCode);
}

namespace
{
uint32_t codeOf(const std::system_error& iError)
{
    return OmxErrors::fromErrno(iError.code().value());
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Priorities

ePriority priorityForLevel(int iLevel)
{
    // Computed in long long so 3 * iLevel cannot overflow. For example, level 0 → 30/10 = 3
    // (normal), 4 → 42/10 = 4, 7 → 51/10 = 5, 10 → 60/10 = 6, -6 → 12/10 = 1 and -7 → 9/10 = 0,
    // which falls to idle.
    switch ((3 * static_cast<long long>(iLevel) + 30) / 10)
    {
    case 1:
        return ePriority_Lowest;
    case 2:
        return ePriority_BelowNormal;
    case 3:
        return ePriority_Normal;
    case 4:
        return ePriority_AboveNormal;
    case 5:
        return ePriority_Highest;
    case 6:
        return ePriority_TimeCritical;
    default:
        return ePriority_Idle;
    }
}

namespace
{
// Nice values spaced like the relative priorities of the classes; idle also takes the idle policy.
constexpr int kNiceOf[] = {19, 10, 5, 0, -5, -10, -15};

bool refused(int iErrno)
{
    return iErrno == EPERM || iErrno == EACCES || iErrno == ESRCH;
}

// Best effort: a refusal (no right to raise a priority, thread already gone) is not an error.
void applyPriority(pid_t iTid, ePriority iPriority)
{
    sched_param param{};
    // Both SCHED_IDLE and SCHED_OTHER need sched_priority 0, which the zeroed param gives. On
    // Linux, setpriority with a thread id changes only that thread's nice value.
    if (sched_setscheduler(iTid, iPriority == ePriority_Idle ? SCHED_IDLE : SCHED_OTHER, &param) != 0 &&
        !refused(errno))
        throwSystemError("Error setting thread priority", OmxErrors::lastError());
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(iTid), kNiceOf[iPriority]) != 0 && !refused(errno))
        throwSystemError("Error setting thread priority", OmxErrors::lastError());
}

// What the running thread shares with its object; kept alive by both, so a thread that outlives its
// object never touches freed memory of its own.
struct ThreadState
{
    std::mutex fMutex;
    std::condition_variable fEnded;
    bool fFinished = false;
    pid_t fTid = 0; // the OS thread id while the body runs, else 0
    bool fHasPriority = false;
    ePriority fPriority = ePriority_Normal;
};
} // namespace

// ---------------------------------------------------------------------------------------------------
// Thread

class Thread::Impl
{
public:
    std::thread fThread;
    std::shared_ptr<ThreadState> fState = std::make_shared<ThreadState>();
    std::atomic<bool> fStarted{false};
    bool fKilled = false;
    std::mutex fJoinMutex;

    // The body's own copy of the state keeps it alive after its Thread is gone. The id and
    // priority are handled under the mutex, so a concurrent setPriority either stores its choice
    // before this step, which then applies it, or sees fTid and applies it itself. Priority
    // failures are ignored.
    static void entry(Thread* iThread, std::shared_ptr<ThreadState> iState)
    {
        {
            std::lock_guard<std::mutex> lock(iState->fMutex);
            iState->fTid = gettid();
            if (iState->fHasPriority)
            {
                try
                {
                    applyPriority(iState->fTid, iState->fPriority);
                }
                catch (...)
                {
                }
            }
        }
        try
        {
            iThread->run();
        }
        catch (...)
        {
            // A body that throws ends its thread quietly.
        }
        std::lock_guard<std::mutex> lock(iState->fMutex);
        iState->fTid = 0; // the id may be reused once the thread is gone
        iState->fFinished = true;
        iState->fEnded.notify_all();
    }
};

Thread::Thread() : fImpl(std::make_unique<Impl>()) {}

Thread::~Thread()
{
    // A thread that never started is killed so anyone waiting on it returns.
    if (!fImpl->fStarted)
        kill();
    // A started thread is not waited for; it keeps its own share of the state.
    if (fImpl->fThread.joinable())
        fImpl->fThread.detach();
}

void Thread::start()
{
    // fJoinMutex keeps start, join and kill from running at the same time. A second start returns
    // without doing anything.
    std::lock_guard<std::mutex> lock(fImpl->fJoinMutex);
    if (fImpl->fKilled)
        throwSystemError("Error starting thread", OmxErrors::kErrInvalidHandle);
    if (fImpl->fStarted)
        return;
    try
    {
        fImpl->fThread = std::thread(&Impl::entry, this, fImpl->fState);
    }
    catch (const std::system_error& e)
    {
        throwSystemError("Error starting thread", codeOf(e));
    }
    fImpl->fStarted = true;
}

void Thread::join()
{
    std::lock_guard<std::mutex> lock(fImpl->fJoinMutex);
    if (fImpl->fKilled)
        return;
    // A thread that never started would be waited for forever.
    if (!fImpl->fStarted)
        throwSystemError("Error waiting on thread to finish", OmxErrors::kErrInvalidHandle);
    // A second join returns quietly.
    if (!fImpl->fThread.joinable())
        return; // joined before
    try
    {
        fImpl->fThread.join();
    }
    catch (const std::system_error& e)
    {
        throwSystemError("Error waiting on thread to finish", codeOf(e));
    }
}

bool Thread::waitForFinish(uint32_t iMilliseconds)
{
    ThreadState& state = *fImpl->fState;
    std::unique_lock<std::mutex> lock(state.fMutex);
    auto finished = [&state] { return state.fFinished; };
    if (iMilliseconds == kInfinite)
        state.fEnded.wait(lock, finished);
    else
        state.fEnded.wait_for(lock, std::chrono::milliseconds(iMilliseconds), finished);
    return state.fFinished;
}

bool Thread::isRunning()
{
    // A zero wait only checks the flag, without blocking.
    return fImpl->fStarted && !waitForFinish(0);
}

void Thread::kill()
{
    std::lock_guard<std::mutex> joinLock(fImpl->fJoinMutex);
    ThreadState& state = *fImpl->fState;
    std::lock_guard<std::mutex> lock(state.fMutex);
    if (state.fFinished)
        return;
    // Only a thread that never started can be killed. It is marked finished so waiters wake up,
    // and a later start throws.
    if (fImpl->fStarted)
        throwSystemError("Error killing thread", OmxErrors::kErrNotSupported);
    fImpl->fKilled = true;
    state.fFinished = true;
    state.fEnded.notify_all();
}

void Thread::setPriority(int iLevel)
{
    ThreadState& state = *fImpl->fState;
    std::lock_guard<std::mutex> lock(state.fMutex);
    state.fHasPriority = true;
    state.fPriority = priorityForLevel(iLevel);
    // Before the body runs, the choice is only stored and entry applies it. Afterwards, it is
    // applied at once and may throw.
    if (state.fTid != 0)
        applyPriority(state.fTid, state.fPriority);
}

// ---------------------------------------------------------------------------------------------------
// Event

struct Event::Cell
{
    std::mutex fMutex;
    std::condition_variable fSignal;
    bool fSignalled = false;
};

Event::Event() : fCell(std::make_unique<Cell>()) {}

Event::~Event() = default;

void Event::signal()
{
    try
    {
        std::lock_guard<std::mutex> lock(fCell->fMutex);
        fCell->fSignalled = true;
        // The flag stays set until one wait takes it, so a signal with no waiter is kept. Several
        // signals before a wait count as one, and notify_one wakes a single waiter.
        fCell->fSignal.notify_one();
    }
    catch (const std::system_error& e)
    {
        throwSystemError("Error signaling waitable event", codeOf(e));
    }
}

bool Event::wait(uint32_t iMilliseconds)
{
    try
    {
        std::unique_lock<std::mutex> lock(fCell->fMutex);
        auto signalled = [this] { return fCell->fSignalled; };
        if (iMilliseconds == kInfinite)
            fCell->fSignal.wait(lock, signalled);
        else if (!fCell->fSignal.wait_for(lock, std::chrono::milliseconds(iMilliseconds), signalled))
            return false;
        // The wait that takes the signal clears it, so each signal releases one wait.
        fCell->fSignalled = false;
        return true;
    }
    catch (const std::system_error& e)
    {
        throwSystemError("Error waiting on an event", codeOf(e));
    }
}

// ---------------------------------------------------------------------------------------------------
// Time

void sleep(uint32_t iMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(iMilliseconds));
}

namespace detail
{
std::atomic<LockHook> gLockHook{nullptr};
}

void setLockHook(LockHook iHook)
{
    detail::gLockHook.store(iHook);
}

thread_local constinit bool detail::tRealtime = false;

RealtimeThreadScope::RealtimeThreadScope() : fOuter(detail::tRealtime)
{
    detail::tRealtime = true;
}

RealtimeThreadScope::~RealtimeThreadScope()
{
    // Restores the outer value, so nested scopes end with the state they began with.
    detail::tRealtime = fOuter;
}

void yield()
{
    std::this_thread::yield();
}

uint32_t getTickCount()
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Counts from steady_clock, so changes to the wall clock do not affect it. The 32-bit cast
    // wraps about every 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace OmxThreads
