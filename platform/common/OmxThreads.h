#pragma once
// Threads, re-entrant mutexes, auto-reset events and 32-bit atomics: the program's synchronisation
// primitives over the C++ standard library.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace OmxThreads
{

// A failure of the thread layer: the finished text and the system (or run-time) error number.
class Exception : public std::exception
{
public:
    Exception(std::string iMessage, uint32_t iCode);

    const char* what() const noexcept override;
    uint32_t getCode() const noexcept { return fCode; }

private:
    std::string fMessage;
    uint32_t fCode;
};

// " : <system text> [<code>]", or " [<code>]" when the system has no text for the code, or "" for
// code 0. The file layer appends the same suffix to its own messages.
std::string systemErrorSuffix(uint32_t iCode);

// Throws Exception with iMessage followed by systemErrorSuffix(iCode). Logs nothing.
[[noreturn]] void throwSystemError(const std::string& iMessage, uint32_t iCode);

// Wait without a time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The body of a thread.
class Runnable
{
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

// Thread priority classes; setPriority maps its level onto them.
enum ePriority
{
    ePriority_Idle,
    ePriority_Lowest,
    ePriority_BelowNormal,
    ePriority_Normal,
    ePriority_AboveNormal,
    ePriority_Highest,
    ePriority_TimeCritical,
};

// The priority class of a level: (3 * level + 30) / 10 truncated, 1..6 from lowest to time-critical,
// every other value idle.
ePriority priorityForLevel(int iLevel);

// A worker thread: derive and override run. The OS thread is created by start, so nothing runs before.
class Thread : public Runnable
{
public:
    Thread();
    // Does not wait for a started thread: its owner stops it and joins first.
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void run() override {}

    // Creates and runs the thread; a second call does nothing.
    void start();
    void join();
    // True when the thread has ended within the time.
    bool waitForFinish(uint32_t iMilliseconds);
    bool isRunning();
    // Only a thread that was never started can be ended from outside: it will never run. A running
    // thread cannot be terminated safely here, so that throws.
    void kill();
    // Level −10..10, 0 normal. Best effort: a priority the system refuses is kept silently.
    void setPriority(int iLevel);

    class Impl;

private:
    std::unique_ptr<Impl> fImpl;
};

// Called before every blocking Mutex::lock when installed (null: none). A seam for debugging: the test
// support installs one that fails a lock taken where the thread must never wait.
using LockHook = void (*)();
void setLockHook(LockHook iHook); // [any]
namespace detail
{
extern std::atomic<LockHook> gLockHook;
}

// A re-entrant mutex: its owner may lock it again and must unlock as often.
class Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() // [any]
    {
        if (LockHook hook = detail::gLockHook.load(std::memory_order_relaxed))
            hook();
        fMutex.lock();
    }
    void unlock() { fMutex.unlock(); } // [any]
    // Takes the mutex only when it is free or already ours; the one form allowed on the audio thread.
    bool tryLock() { return fMutex.try_lock(); } // [any]

private:
    std::recursive_mutex fMutex;
};

// Holds a Mutex for its own lifetime.
class MutexLock
{
public:
    explicit MutexLock(Mutex& iMutex) : fMutex(&iMutex) { fMutex->lock(); }
    ~MutexLock() { fMutex->unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* fMutex;
};

// An unnamed auto-reset event, initially not signalled.
class Event
{
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Sets the event; one waiter takes it and the event resets itself.
    void signal(); // [any]
    // True when the event was signalled within the time (kInfinite: no limit); takes the signal.
    bool wait(uint32_t iMilliseconds); // [any]

private:
    struct Cell;
    std::unique_ptr<Cell> fCell;
};

template <typename T>
concept Int32 = std::is_integral_v<T> && sizeof(T) == 4;

// Sequentially consistent read-modify-write operations on 32-bit words. Sums wrap modulo 2^32.

template <Int32 T> T atomicAdd(std::atomic<T>& ioValue, T iDelta) // [any]
{
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(ioValue.fetch_add(iDelta)) + static_cast<U>(iDelta));
}

template <Int32 T> T atomicIncrement(std::atomic<T>& ioValue) // [any]
{
    return atomicAdd(ioValue, T(1));
}

template <Int32 T> T atomicDecrement(std::atomic<T>& ioValue) // [any]
{
    return atomicAdd(ioValue, T(-1));
}

// Returns the previous value.
template <Int32 T> T atomicExchange(std::atomic<T>& ioValue, T iValue) // [any]
{
    return ioValue.exchange(iValue);
}

// A store with a full barrier; returns the stored value.
template <Int32 T> T atomicStore(std::atomic<T>& ioValue, T iValue) // [any]
{
    ioValue.exchange(iValue);
    return iValue;
}

// Returns the previous pointer.
template <typename T> T* atomicExchangePointer(std::atomic<T*>& ioPointer, T* iPointer) // [any]
{
    return ioPointer.exchange(iPointer);
}

// True when the word held iExpected and now holds iDesired; otherwise the word is unchanged.
template <Int32 T> bool atomicCompareAndSwap(std::atomic<T>& ioValue, T iExpected, T iDesired) // [any]
{
    return ioValue.compare_exchange_strong(iExpected, iDesired);
}

// Marks the calling thread as one that must never wait for another thread (the audio thread) for the
// scope's lifetime; code shared with other threads asks isRealtimeThread to take its non-waiting path.
class RealtimeThreadScope
{
public:
    RealtimeThreadScope();
    ~RealtimeThreadScope();
    RealtimeThreadScope(const RealtimeThreadScope&) = delete;
    RealtimeThreadScope& operator=(const RealtimeThreadScope&) = delete;

private:
    bool fOuter;
};
namespace detail
{
// Defined in OmxThreads.cpp; constant-initialised, so reading it needs no call.
extern thread_local constinit bool tRealtime;
} // namespace detail
// Inline: the store's writes and the block handles' pushes ask on every change.
inline bool isRealtimeThread() // [any]
{
    return detail::tRealtime;
}
// An address no other living thread shares, read without a call (std::this_thread::get_id calls into
// the C library): the store's dispatches mark themselves with it every block. // [any]
inline const void* currentThreadTag()
{
    return &detail::tRealtime;
}

void sleep(uint32_t iMilliseconds); // [any]
// Gives the rest of the time slice to another ready thread; every spinning loop calls it.
void yield(); // [any]
// Milliseconds since system start (the monotonic clock), wrapping at 2^32.
uint32_t getTickCount(); // [any]

} // namespace OmxThreads
