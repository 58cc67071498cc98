#pragma once
// One parameter of a store: its value in one atomic word (a float, or a counted string) and its two
// listener lists. A float is read and written with one atomic operation; a string is read in place while
// the parameter's reader count is raised, and a replaced string retires to the store's cells, so no
// reader ever frees one and no reader or writer waits for another thread.
#include "platform/common/Model/ListenerLists.h"
#include "platform/common/Model/cRetiredStrings.h"
#include "platform/common/Model/cValue.h"
#include "platform/common/OmxThreads.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Model
{

struct cNotificationItem;

class cObjectSlot
{
public:
    cObjectSlot() = default;
    // Releases the current string; no reader is left.
    ~cObjectSlot();
    cObjectSlot(const cObjectSlot&) = delete;
    cObjectSlot& operator=(const cObjectSlot&) = delete;

    // Inline: the audio thread reads a few values every block.
    float readFloat() const // [any] 0 for a string
    {
        const uint64_t word = fWord.load();
        return isFloatWord(word) ? floatOf(word) : 0.0f;
    }
    bool holdsString() const; // [any]
    // A copy of the current value holding its own string reference: whoever drops the copy last frees
    // the string, so the audio thread reads through withString instead.
    cValue read() const; // [any]
    // Calls iUse with the current string (null for a float), read in place, and returns its result.
    template <typename F> auto withString(F&& iUse) const // [any]
    {
        fReaders.fetch_add(1);
        struct cDone
        {
            std::atomic<int32_t>& fReaders;
            ~cDone() { fReaders.fetch_sub(1); }
        } done{fReaders};
        const uint64_t word = fWord.load();
        return iUse(isFloatWord(word) ? static_cast<const iString*>(nullptr) : stringOf(word));
    }
    // Whether iValue equals the current value (cValue::isEqual).
    bool holds(const cValue& iValue, bool* oUnordered) const; // [any]
    // Whether the current value is a float equal to iValue, neither a NaN: holds without the unordered
    // case, inline for the writers that run every block.
    bool holdsFloat(float iValue) const // [any]
    {
        const uint64_t word = fWord.load();
        return isFloatWord(word) && floatOf(word) == iValue;
    }
    // Whether a float write of iValue leaves the value as it is, from one load: the current value is a
    // float equal to iValue or unordered with it (either one a NaN, which holds counts as equal).
    bool keepsFloat(float iValue) const // [any]
    {
        const uint64_t word = fWord.load();
        const float current = floatOf(word);
        return isFloatWord(word) && !(current < iValue || current > iValue);
    }

    // Makes iValue current; the string it replaces goes to iRetired, or is released here when no reader
    // can hold it. On the audio thread it never waits and never frees: a publish that would have to (no
    // free cell, or other writers changing the value all along) gives up and returns false.
    bool publish(const cValue& iValue, cRetiredStrings& iRetired); // [any]
    // publish for a float, without making a value: the writers that run every block take this one. On
    // the audio thread a float replacing a float needs no cell: the first try is made here, the rest
    // (or a string's replacement) as publishWord makes them.
    bool publishFloat(float iValue, cRetiredStrings& iRetired) // [any]
    {
        const uint64_t word = floatWord(iValue);
        if (!OmxThreads::isRealtimeThread())
            return publishWord(word, iRetired);
        uint64_t old = fWord.load();
        if (isFloatWord(old) && fWord.compare_exchange_strong(old, word))
            return true;
        return publishWithoutWaiting(word, iRetired, old, isFloatWord(old) ? 1 : 0);
    }

    // The audio thread's float write from one load, inline for the writers that run every block: kept
    // (keepsFloat), a float replaced by iValue at the first try, or left to publishFloatFurther with oOld
    // (a string there, or another writer first).
    enum eFloatWrite
    {
        eFloatWrite_Kept,
        eFloatWrite_Replaced,
        eFloatWrite_Further
    };
    eFloatWrite writeFloatOnce(float iValue, uint64_t& oOld) // [audio]
    {
        oOld = fWord.load();
        if (!isFloatWord(oOld))
            return eFloatWrite_Further;
        const float current = floatOf(oOld);
        if (!(current < iValue || current > iValue))
            return eFloatWrite_Kept;
        return fWord.compare_exchange_strong(oOld, floatWord(iValue)) ? eFloatWrite_Replaced
                                                                      : eFloatWrite_Further;
    }
    // Finishes the write writeFloatOnce left with iOld, as publishFloat would after its first try.
    bool publishFloatFurther(float iValue, cRetiredStrings& iRetired, uint64_t iOld) // [audio]
    {
        return publishWithoutWaiting(floatWord(iValue), iRetired, iOld, isFloatWord(iOld) ? 1 : 0);
    }

    // Setters walk both lists without a lock; registrations change them under fListMutex, which no
    // setter takes. Each entry counts its visits under way, so a removal can wait until no walk still
    // holds the removed registration before it frees it.
    OmxThreads::Mutex fListMutex;
    cListenerList<cNotificationItem> fImmediateListeners;
    cListenerList<cNotificationItem> fDeferredListeners;
    // Entries of each list, changed under fListMutex and read without it, so that a setter walks only
    // the lists that have entries (none for an unobserved parameter).
    std::atomic<int32_t> fNumImmediate{0};
    std::atomic<int32_t> fNumDeferred{0};

private:
    // A float word has its low bit set and the float's bits on top; a string word is the string's
    // address (objects are at least 8-byte aligned).
    static uint64_t floatWord(float iValue)
    {
        return (static_cast<uint64_t>(std::bit_cast<uint32_t>(iValue)) << 32) | 1u;
    }
    static bool isFloatWord(uint64_t iWord) { return (iWord & 1u) != 0; }
    static float floatOf(uint64_t iWord) { return std::bit_cast<float>(static_cast<uint32_t>(iWord >> 32)); }
    static iString* stringOf(uint64_t iWord) { return reinterpret_cast<iString*>(iWord); }
    // The word of iValue; a string word carries a new reference.
    static uint64_t wordOf(const cValue& iValue);
    // Publishes iWord, whose reference (a string's) passes to the slot; false when given up.
    bool publishWord(uint64_t iWord, cRetiredStrings& iRetired);
    // Tries a few times to swap in iWord with a cell ready for the string it replaces; iOld is the value
    // last seen, after iTried tries. Never waits, never frees.
    bool publishWithoutWaiting(uint64_t iWord, cRetiredStrings& iRetired, uint64_t iOld, int iTried);
    // The string a publish off the audio thread replaced: released now when no reader holds it,
    // otherwise parked.
    void letGo(iString* iOld, cRetiredStrings& iRetired);

    // The current value; starts as the float 0.
    std::atomic<uint64_t> fWord{1};
    // Readers inside withString (or read).
    mutable std::atomic<int32_t> fReaders{0};

public:
    // Deferred entries other than tick fan-outs: a tick write walks the list only when it holds some. A
    // count of its own, so that the question takes one load: two counts read one after the other can
    // straddle a fan-out's registration or removal. Last, in the room the words above leave, so that the
    // table of slots keeps its size.
    std::atomic<int32_t> fNumDeferredBesidesFanOuts{0};
};

} // namespace Model
