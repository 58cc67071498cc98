/*
 * Maps 64-bit handles to registered objects: the low 32 bits pick a slot, the high 32 its
 * generation, which is odd while the slot holds an object. add and remove change slots under the
 * mutex, with a stack of free indices. resolve reads a slot without the lock and checks the
 * generation before and after reading the object and kind, so a handle with an even, stale or
 * out-of-range part yields null.
 */
#include "platform/common/Model/cLiveObjectRegistry.h"

#include "platform/common/LogUtils.h"

#include <stdexcept>

namespace Model
{

namespace
{
// For example, slot 3 at generation 5 is the handle 0x0000000500000003.
uint32_t slotOf(cLiveObjectRegistry::tHandle iHandle)
{
    return static_cast<uint32_t>(iHandle);
}
uint32_t generationOf(cLiveObjectRegistry::tHandle iHandle)
{
    return static_cast<uint32_t>(iHandle >> 32);
}
} // namespace

// A capacity of zero or less leaves the free list empty, so every add throws.
cLiveObjectRegistry::cLiveObjectRegistry(int iCapacity)
    : fCapacity(iCapacity > 0 ? iCapacity : 0),
      fSlots(std::make_unique<cSlot[]>(static_cast<size_t>(fCapacity)))
{
    fFree.reserve(static_cast<size_t>(fCapacity));
    // Taken from the back: slot 0 first.
    for (int i = fCapacity - 1; i >= 0; --i)
        fFree.push_back(i);
}

cLiveObjectRegistry::tHandle cLiveObjectRegistry::add(void* iObject, uint32_t iKind)
{
    if (!iObject)
        QRV_THROW(std::runtime_error("cLiveObjectRegistry::add() null object"));
    OmxThreads::MutexLock lock(fMutex);
    if (fFree.empty())
        QRV_THROW(std::runtime_error("cLiveObjectRegistry::add() no free slot"));
    int index = fFree.back();
    fFree.pop_back();
    cSlot& slot = fSlots[static_cast<size_t>(index)];
    slot.fObject.store(iObject);
    slot.fKind.store(iKind);
    // Published last: a reader that sees the new generation sees the object with it.
    uint32_t generation = slot.fGeneration.load() + 1; // even (free) -> odd (live)
    slot.fGeneration.store(generation);
    // The generation is odd here, so the handle is never kNoHandle; the first add of slot 0
    // returns 1 << 32.
    return (static_cast<tHandle>(generation) << 32) | static_cast<uint32_t>(index);
}

bool cLiveObjectRegistry::remove(tHandle iHandle)
{
    uint32_t index = slotOf(iHandle);
    uint32_t generation = generationOf(iHandle);
    // An even generation never names a live object, so it is rejected before the lock is taken.
    if (index >= static_cast<uint32_t>(fCapacity) || generation % 2 == 0)
        return false;
    OmxThreads::MutexLock lock(fMutex);
    cSlot& slot = fSlots[index];
    if (slot.fGeneration.load() != generation)
        return false;
    // The generation is even again, so every copy of this handle stops resolving, and the slot's
    // next add hands out generation + 2.
    slot.fGeneration.store(generation + 1);
    slot.fObject.store(nullptr);
    fFree.push_back(static_cast<int>(index));
    return true;
}

void* cLiveObjectRegistry::resolve(tHandle iHandle, uint32_t iKind) const
{
    uint32_t index = slotOf(iHandle);
    uint32_t generation = generationOf(iHandle);
    if (index >= static_cast<uint32_t>(fCapacity) || generation % 2 == 0)
        return nullptr;
    const cSlot& slot = fSlots[index];
    if (slot.fGeneration.load() != generation)
        return nullptr;
    void* object = slot.fObject.load();
    uint32_t kind = slot.fKind.load();
    // A remove between the two generation reads may have cleared what we read.
    if (slot.fGeneration.load() != generation || kind != iKind)
        return nullptr;
    return object;
}

int cLiveObjectRegistry::getNumLive() const
{
    OmxThreads::MutexLock lock(fMutex);
    return fCapacity - static_cast<int>(fFree.size());
}

} // namespace Model
