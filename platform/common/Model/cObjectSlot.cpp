#include "platform/common/Model/cObjectSlot.h"

#include <bit>

namespace Model
{

namespace
{
// CAS tries of an audio-thread publish before it gives up: a failure means another writer changed the
// value in between, so a few are plenty.
constexpr int kRealtimePublishTries = 4;
} // namespace

cObjectSlot::~cObjectSlot()
{
    const uint64_t word = fWord.load();
    if (!isFloatWord(word))
        stringOf(word)->release();
}

uint64_t cObjectSlot::wordOf(const cValue& iValue)
{
    if (!iValue.isString())
        return floatWord(iValue.getFloat());
    iValue.getString()->addRef();
    return reinterpret_cast<uint64_t>(iValue.getString());
}

bool cObjectSlot::holdsString() const
{
    return !isFloatWord(fWord.load());
}

cValue cObjectSlot::read() const
{
    fReaders.fetch_add(1);
    const uint64_t word = fWord.load();
    cValue value = isFloatWord(word) ? cValue(floatOf(word)) : cValue(stringOf(word));
    fReaders.fetch_sub(1);
    return value;
}

bool cObjectSlot::holds(const cValue& iValue, bool* oUnordered) const
{
    if (oUnordered)
        *oUnordered = false;
    if (!iValue.isString())
    {
        // A float against a float needs no reader count: nothing is dereferenced.
        const uint64_t word = fWord.load();
        return isFloatWord(word) && cValue(floatOf(word)).isEqual(iValue, oUnordered);
    }
    return withString([&](const iString* iCurrent)
                      { return iCurrent && iCurrent->isEqual(iValue.getString()); });
}

bool cObjectSlot::publish(const cValue& iValue, cRetiredStrings& iRetired)
{
    return publishWord(wordOf(iValue), iRetired);
}

bool cObjectSlot::publishWord(uint64_t iWord, cRetiredStrings& iRetired)
{
    if (OmxThreads::isRealtimeThread())
    {
        if (publishWithoutWaiting(iWord, iRetired, fWord.load(), 0))
            return true;
        // Not published: drop the reference taken for the slot; the caller's value still holds one.
        if (!isFloatWord(iWord))
            stringOf(iWord)->release();
        return false;
    }
    const uint64_t old = fWord.exchange(iWord);
    if (!isFloatWord(old))
        letGo(stringOf(old), iRetired);
    return true;
}

bool cObjectSlot::publishWithoutWaiting(uint64_t iWord, cRetiredStrings& iRetired, uint64_t iOld, int iTried)
{
    int cell = -1;
    uint64_t old = iOld;
    for (int tries = iTried; tries < kRealtimePublishTries; ++tries)
    {
        // The replaced string must have a cell before it leaves the slot: this thread never frees it.
        if (!isFloatWord(old) && cell < 0 && (cell = iRetired.claim()) < 0)
            return false;
        if (fWord.compare_exchange_strong(old, iWord))
        {
            if (!isFloatWord(old))
                iRetired.park(cell, stringOf(old), &fReaders);
            else if (cell >= 0)
                iRetired.unclaim(cell);
            return true;
        }
    }
    if (cell >= 0)
        iRetired.unclaim(cell);
    return false;
}

void cObjectSlot::letGo(iString* iOld, cRetiredStrings& iRetired)
{
    // A reader that loaded the old word raised fReaders first, so 0 here means none still holds it.
    if (fReaders.load() == 0)
    {
        iOld->release();
        return;
    }
    int cell = iRetired.claim();
    if (cell < 0)
    {
        iRetired.releaseUnread();
        cell = iRetired.claim();
    }
    if (cell >= 0)
    {
        iRetired.park(cell, iOld, &fReaders);
        return;
    }
    // Every cell holds a string that is still read. Readers never wait, so this writer's wait is short.
    while (fReaders.load() != 0)
        OmxThreads::yield();
    iOld->release();
}

} // namespace Model
