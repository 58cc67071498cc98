/*
 * Collects parameter ids per set in a cParamSetBatch and writes each set with one append on flush;
 * the free functions use a batch of their own and flush it at once. Set objects and default
 * children are created as parameters are added, and only the blob writes wait. readParamSet
 * filters a set blob down to ids below the store's object count.
 */
#include "platform/common/Model/ParamSets.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>

void addParamToSet(const Model::tStorePtr& iStore, const std::string& iSetName, const char* iParamName)
{
    cParamSetBatch batch(iStore);
    batch.addParamToSet(iSetName, iParamName);
    batch.flush();
}

void registerParamInSets(const Model::tStorePtr& iStore, bool iAddToSets, const std::string& iSetName,
                         const std::string& iParamName, float iDefault, bool iAddToStateSet)
{
    cParamSetBatch batch(iStore);
    batch.registerParamInSets(iAddToSets, iSetName, iParamName, iDefault, iAddToStateSet);
    batch.flush();
}

void cParamSetBatch::addParamToSet(const std::string& iSetName, const char* iParamName)
{
    // A new set starts as an empty string, so its first append reads no ids.
    std::string setName = "Set_" + iSetName;
    int setId = fStore->lookupId(setName.c_str());
    if (setId == -1)
    {
        setId = fStore->createObject(setName.c_str(), Model::eObjectKind_String);
        fStore->setString(setId, "", -1);
    }
    const int id = Model::nameToIdThrowOnFail(fStore, iParamName);
    // Sets keep the order in which this batch first saw them, which is the order flush writes them
    // in.
    auto set = std::find_if(fPending.begin(), fPending.end(),
                            [setId](const auto& iSet) { return iSet.first == setId; });
    if (set == fPending.end())
        set = fPending.insert(fPending.end(), {setId, {}});
    set->second.push_back(id);
}

void cParamSetBatch::registerParamInSets(bool iAddToSets, const std::string& iSetName,
                                         const std::string& iParamName, float iDefault, bool iAddToStateSet)
{
    if (iAddToSets)
    {
        if (iAddToStateSet)
            addParamToSet("State", iParamName.c_str());
        addParamToSet(iSetName, iParamName.c_str());
    }
    // A default that compares unordered with the sentinel counts as the sentinel too.
    bool noDefault = iDefault == kNoDefaultValue || std::isunordered(iDefault, kNoDefaultValue);
    if (noDefault)
        return;
    // An existing default stays as it is.
    Model::findOrCreateFloatChild(fStore, iParamName, "Default", iDefault);
}

void cParamSetBatch::flush()
{
    std::vector<std::pair<int, std::vector<int32_t>>> pending;
    // Swapped out before writing, so the batch is empty afterwards and later adds go into the next
    // flush.
    pending.swap(fPending);
    for (const auto& [setId, ids] : pending)
        Model::appendIntsToBlob(fStore, setId, ids);
}

int createParamWithAudioToGui(const Model::tStorePtr& iStore, const char* iName, float iDefault)
{
    // The AudioToGui child is found or created before the parameter itself.
    Model::findOrCreateFloatChild(iStore, iName, "AudioToGui", 1.0f);
    return Model::findOrCreateFloatObject(iStore, iName, iDefault);
}

namespace Model
{

int readParamSet(const tStorePtr& iStore, int iSetId, std::vector<int32_t>& oIds)
{
    readIntsFromBlob(iStore, iSetId, oIds);
    int numObjects = iStore->getNumObjects();
    int skipped = 0;
    size_t kept = 0;
    for (int32_t id : oIds)
    {
        // Kept ids are compacted in place, e.g. 2, -1, 900, 4 with 10 objects leave 2, 4 and the
        // call returns 2.
        if (id >= 0 && id < numObjects)
            oIds[kept++] = id;
        else
        {
            LogMessage("%s: skipped invalid parameter id %d", iStore->idToName(iSetId), id);
            ++skipped;
        }
    }
    oIds.resize(kept);
    return skipped;
}

} // namespace Model
