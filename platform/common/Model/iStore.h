#pragma once
// The parameter model store of one instance: named float and string (blob) parameters with lock-free
// values, observers with immediate or deferred delivery, and the model monitor.
//
// Parameter ids are handed out from 0 in registration order and never reused; -1 means absent. A
// store of capacity N holds at most N - 1 parameters. An id that this store did not hand out reads as
// the float 0 or the empty text, and writes to it are ignored.
//
// Threads: every operation may be called from any thread. Value reads and writes take no lock and
// allocate nothing for floats, and neither does the listener step of a setter: it walks the
// parameter's lists without a lock, calling immediate observers on the setter's thread and queueing
// deferred ones (the queue is lock-free), so a setter never waits for another thread's observers nor
// for a registration. Immediate observers of one parameter may thus run on two threads at once. A
// value read never waits nor frees; a write on the audio thread never waits nor frees either: where it
// would have to, it gives up and is counted (getNumGivenUpWrites).
//
// Registration and removal take the parameter's list mutex, then the observer handle's mutex, with the
// names mutex, the monitor mutex and the log lock taken last. A removal returns only once no setter
// or dispatch on another thread can still call the removed observer: it waits for the walks under way
// on that parameter and, for a deferred registration, for a dispatch of its handle running on another
// thread. An observer may set any parameter (its own included), register or remove listeners and
// dispatch deferred handles; it must not wait for a thread that is removing a registration of the
// parameter it is told about, or of the handle it is dispatched by.
#include "platform/common/Model/iObserver.h"
#include "platform/common/Model/iObserverHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Model
{

class cLiveObjectRegistry;

// Kinds for createObject.
enum eObjectKind
{
    eObjectKind_Float = 0,
    eObjectKind_String = 1,
};

class iStore
{
public:
    // Registers the name (or finds it). A string parameter is set to the empty C text (one zero
    // byte), also when it existed; a new float reads 0. Throws std::runtime_error when full.
    virtual int createObject(const char* iName, int iKind) = 0; // [any]
    // -1 when the name is not registered; registers nothing.
    virtual int lookupId(const char* iName) = 0; // [any]
    // lookupId under its second name; both are in use.
    int nameToId(const char* iName) { return lookupId(iName); } // [any]
    virtual int getNumReservedObjects() const = 0;              // [any]
    // Ids 0 .. getNumObjects() - 1 are fully registered.
    virtual int getNumObjects() const = 0; // [any]
    // Valid for the store's life; "" for an id not handed out.
    virtual const char* idToName(int iId) const = 0; // [any]
    virtual bool isString(int iId) const = 0;        // [any]

    // Writes publish a new value and notify listeners unless it equals the current one. A NaN on
    // either side of a float comparison counts as equal, so a parameter holding NaN ignores every
    // later setFloat until a string is set (the model monitor logs each ignored write).
    virtual void setFloat(int iId, float iValue) = 0; // [any]
    // 0 for a string value.
    virtual float getFloat(int iId) const = 0; // [any]
    // iLength -1: iData is a C text, stored with its terminating zero. Otherwise exactly iLength
    // bytes (0 with a null pointer gives an empty value).
    virtual void setString(int iId, const void* iData, int iLength) = 0; // [any]
    // The bytes up to the first zero byte; "" for a float value.
    virtual void getString(int iId, std::string& oText) const = 0; // [any]
    // Bytes copied, at most iMaxBytes; 0 for a float value.
    virtual int getBlob(int iId, void* oBuffer, int iMaxBytes) const = 0; // [any]
    // Byte count of a string value; 0 for a float value.
    virtual int getLength(int iId) const = 0; // [any]

    // Registers iTarget (null: the handle's default target) for changes of iId, reported with iUserId.
    // Throws std::runtime_error when the handle already holds 8192 registrations or iId is invalid.
    virtual void addListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                             iObserver* iTarget) = 0; // [any]
    // Removes the first registration of the handle on iId (deferred list first); none: nothing.
    // Call it on the thread that dispatches the handle, or while nobody dispatches it.
    virtual void removeListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId) = 0; // [any]
    // Removes the registration of the handle on iId made with exactly this user id and target (null:
    // the handle's default target), so owners that share a handle remove only their own. False when
    // there is none. Same thread rule as removeListener.
    virtual bool removeListenerOf(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                                  iObserver* iTarget) = 0; // [any]
    // Delivers each queued registration of a deferred handle once, in the order their parameters
    // first changed, and returns the number of calls. 0 for an immediate handle, an empty queue, or
    // a dispatch of a handle that is already being dispatched (from inside one of its observers).
    // When an observer throws, the registrations not yet delivered stay queued for the next dispatch.
    virtual int dispatchNotifications(const std::shared_ptr<iObserverHandle>& iHandle) = 0; // [any]
    // Whether a deferred handle has registrations queued, so that a dispatch would deliver something
    // (unless one is under way); false for an immediate handle.
    virtual bool hasPendingNotifications(const std::shared_ptr<iObserverHandle>& iHandle) const = 0; // [any]

    // Tick listeners: observers of a parameter that changes once every block (the block clock). A
    // deferred handle reaches all of its tick listeners through one registration of its own on iId, so a
    // change queues one item for them, delivered where it was queued, in the order they were added. Each
    // handle follows one such parameter: another throws std::invalid_argument, like an invalid id. With
    // iWhile, a tick reaches the listener only while that flag is raised (a block's graph adopted),
    // without an observer between them to ask.
    virtual void addTickListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                                 iObserver* iTarget,
                                 const std::atomic<bool>* iWhile = nullptr) = 0; // [message]
    // Removes the tick listener added with exactly these; once it returns no dispatch calls it. False
    // when there is none. // [message]
    virtual bool removeTickListenerOf(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                                      iObserver* iTarget) = 0; // [message]
    // The block clock's own write: setFloat, except that no handle's tick registration is queued: the
    // writer delivers the ticks with dispatchNotificationsWithTicks on each handle it dispatches. True
    // when the value changed (an equal write, like setFloat's, ticks nobody). // [audio]
    virtual bool setTick(int iId, float iValue) = 0;
    // Where a tick falls among what a deferred handle has queued; taken before the tick's write. // [audio]
    virtual uint32_t getNotificationMark(const std::shared_ptr<iObserverHandle>& iHandle) const = 0;
    // A dispatch for a block whose tick changed since iMark was taken: what was queued before the mark,
    // then the handle's tick listeners, then what was queued since (the tick registration, if a write
    // queued it, is not delivered: these calls are its ticks). When the handle's queue was contended
    // meanwhile (a real-time writer carried an item), all that is queued comes before the ticks. // [audio]
    virtual int dispatchNotificationsWithTicks(const std::shared_ptr<iObserverHandle>& iHandle,
                                               uint32_t iMark) = 0;
    // Immediate handles call observers inside the setter on its thread; deferred ones queue.
    // The handle must be released before the store.
    virtual std::shared_ptr<iObserverHandle> createObserverHandle(iObserver* iDefaultTarget,
                                                                  bool iImmediate) = 0;

    // Monitor on/off; with filters it covers only names containing one of them (case-sensitive).
    virtual void setModelMonitor(bool iEnable, const std::vector<std::string>* iFilters) = 0;
    // Keeps filters; returns the previous flag.
    virtual bool enableModelMonitor(bool iEnable) = 0;

    virtual ~iStore() = default;

    // The objects native code hands over through blob parameters by checked handle, never by address.
    virtual cLiveObjectRegistry& getLiveObjects() = 0; // [any]

    // A string replaced while a reader of its parameter may still read it is parked, never freed by
    // that reader; this frees the parked strings no reader holds any more and returns how many. The
    // owner calls it on its idle turns (a writer off the audio thread that finds no free cell does too).
    virtual int releaseRetiredValues() = 0; // [message]
    // Makes present the pages the deferred handles' queues take next, ahead of what setters pushed since
    // the last call, so that a setter on the audio thread finds them ready (it carries a change past a
    // slot whose page is absent instead of faulting it in). The owner calls it on its idle turns and
    // where processing is prepared. // [message]
    virtual void prefaultQueuesAhead() = 0;
    // Writes an audio-thread setter gave up rather than wait or free (no free cell for the string it
    // would replace, or other writers changing the value all along); the next block's write retries.
    virtual int getNumGivenUpWrites() const = 0; // [any]
};

// A new store with iNumReservedObjects slots.
std::shared_ptr<iStore> createStore(int iNumReservedObjects);

} // namespace Model
