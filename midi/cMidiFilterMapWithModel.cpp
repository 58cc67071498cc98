/*
 * Connects one e-drum filter to model floats. Construction loads the CSV mapping table, then
 * registers one listener for each named parameter, using the parameter's index as the user id.
 * That lets objectChanged pass a changed float straight to setParam at that index. Construction
 * also hands the filter each float's current value, so the filter starts in step with the store.
 */
#include "midi/cMidiFilterMapWithModel.h"

#include "platform/common/Model/ModelUtils.h"

cMidiFilterMapWithModel::cMidiFilterMapWithModel(const std::shared_ptr<Model::iStore>& iStore,
                                                 const std::string& iPrefix, const std::string& iCsvText)
    : fStore(iStore)
{
    {
        const cCsvTable table(iCsvText.data(), static_cast<int>(iCsvText.size()), ',', '"', '\r', '\n');
        fFilter->loadMappingTable(table);
    }
    fHandle = fStore->createObserverHandle(this, false);
    const int count = fFilter->getNumParams();
    fNames.resize(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index)
    {
        char name[kZRParamNameBytes] = {};
        fFilter->getParamName(index, name);
        // Parameters with an empty name get no model float and keep an empty entry in fNames, so
        // the indexes still line up with the filter's.
        if (!name[0])
            continue;
        fNames[index] = iPrefix + name;
        const int id = Model::findOrCreateFloatObject(fStore, fNames[index].c_str(), 0.0f);
        fStore->addListener(fHandle, id, index, nullptr);
        fFilter->setParam(index, fStore->getFloat(id));
    }
}

cMidiFilterMapWithModel::~cMidiFilterMapWithModel()
{
    // Releasing the handle removes every registration while this object still exists.
    fHandle.reset();
}

void cMidiFilterMapWithModel::objectChanged(int iId, int iUserId)
{
    fFilter->setParam(iUserId, fStore->getFloat(iId));
}

int cMidiFilterMapWithModel::dispatch()
{
    return fStore->dispatchNotifications(fHandle);
}
