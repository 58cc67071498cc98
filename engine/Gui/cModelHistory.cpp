/*
 * Keeps a ring of floats as named parameters of a model store, so scripts can read and write it
 * too. init binds the store and keeps the ids of the index, size, capacity and entry parameters.
 * push and the getters work only through those ids, and do nothing or read 0 before init and after
 * release. The write index lives in the store, so each call reads it again and wraps it.
 */
#include "engine/Gui/cModelHistory.h"

#include "platform/common/Model/ModelUtils.h"

#include <cstdio>

void cModelHistory::init(const std::shared_ptr<Model::iStore>& iStore, const std::string& iName,
                         int iCapacity, float iInitial)
{
    fStore = iStore;
    fCapacity = iCapacity;
    fIndexId = Model::findOrCreateFloatObject(fStore, iName.c_str(), 0.0f);
    fSizeMaxId =
        Model::findOrCreateFloatObject(fStore, (iName + ".SizeMax").c_str(), static_cast<float>(iCapacity));
    fSizeId = Model::findOrCreateFloatObject(fStore, (iName + ".Size").c_str(), 0.0f);
    fEntryIds.clear();
    // Entry names count from 1 while fEntryIds counts from 0, so NAME_1 is index 0.
    for (int k = 1; k <= iCapacity; ++k)
    {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%d", k);
        fEntryIds.push_back(Model::findOrCreateFloatObject(fStore, (iName + suffix).c_str(), iInitial));
    }
}

void cModelHistory::push(float iValue)
{
    if (!fStore || fCapacity <= 0)
        return;
    const int size = Model::truncateToInt(fStore->getFloat(fSizeId));
    // A script may have written any index: it is kept inside the ring.
    const int next = (getWriteIndex() + 1) % fCapacity;
    // With a fresh index of 0, the first push writes index 1 (NAME_2); with capacity 4 and index
    // 3, the write wraps to index 0.
    fStore->setFloat(fEntryIds[static_cast<size_t>(next)], iValue);
    if (size < fCapacity)
        fStore->setFloat(fSizeId, static_cast<float>(size + 1));
    fStore->setFloat(fIndexId, static_cast<float>(next));
}

int cModelHistory::getWriteIndex() const
{
    if (!fStore || fCapacity <= 0)
        return 0;
    const int index = Model::truncateToInt(fStore->getFloat(fIndexId));
    // The second modulo brings a negative index into the ring: with capacity 4, -1 % 4 is -1, plus
    // 4 is 3, and 3 % 4 is 3.
    return (index % fCapacity + fCapacity) % fCapacity;
}

float cModelHistory::getEntry(int iIndex) const
{
    if (!fStore || iIndex < 0 || iIndex >= fCapacity)
        return 0.0f;
    return fStore->getFloat(fEntryIds[static_cast<size_t>(iIndex)]);
}

void cModelHistory::release()
{
    fStore.reset();
    fEntryIds.clear();
}
