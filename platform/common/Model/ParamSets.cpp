#include "platform/common/Model/ParamSets.h"

#include "platform/common/LogUtils.h"

#include <cmath>

void addParamToSet(const Model::tStorePtr& iStore, const std::string& iSetName, const char* iParamName)
{
    std::string setName = "Set_" + iSetName;
    int setId = iStore->lookupId(setName.c_str());
    if (setId == -1)
    {
        setId = iStore->createObject(setName.c_str(), Model::eObjectKind_String);
        iStore->setString(setId, "", -1);
    }
    int id = Model::nameToIdThrowOnFail(iStore, iParamName);
    Model::appendIntsToBlob(iStore, setId, {id});
}

void registerParamInSets(const Model::tStorePtr& iStore, bool iAddToSets, const std::string& iSetName,
                         const std::string& iParamName, float iDefault, bool iAddToStateSet)
{
    if (iAddToSets)
    {
        if (iAddToStateSet)
            addParamToSet(iStore, "State", iParamName.c_str());
        addParamToSet(iStore, iSetName, iParamName.c_str());
    }
    // A default that compares unordered with the sentinel counts as the sentinel too.
    bool noDefault = iDefault == kNoDefaultValue || std::isunordered(iDefault, kNoDefaultValue);
    if (noDefault)
        return;
    std::string defaultName = iParamName + ".Default";
    if (iStore->lookupId(defaultName.c_str()) == -1)
        Model::findOrCreateFloatObject(iStore, defaultName.c_str(), iDefault);
}

int createParamWithAudioToGui(const Model::tStorePtr& iStore, const char* iName, float iDefault)
{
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
