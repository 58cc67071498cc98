/*
 * Keeps block members equal to float objects in a model store. Registration finds or creates each
 * object under prefix plus name, listens to it under a user id and copies its value at once. Later
 * changes arrive through objectChanged: own parameters are written through describeParameter,
 * array elements through stored member pointers, and then parameterChanged is called.
 */
#include "platform/audio/BlockMidiProcessing/abcModelSyncedParameters.h"

#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"

#include <cstdio>

abcModelSyncedParameters::abcModelSyncedParameters(const std::shared_ptr<Model::iStore>& iStore,
                                                   const std::string& iPrefix, int iNumParameters)
    : fSyncStore(iStore), fSyncCalls(iStore.get()), fSyncPrefix(iPrefix), fNumParameters(iNumParameters)
{
}

abcModelSyncedParameters::~abcModelSyncedParameters()
{
    // Releasing the handle removes every registration while this object still exists.
    fSyncHandle.reset();
}

void abcModelSyncedParameters::objectChanged(int iId, int iUserId)
{
    int kind = -1;
    // A block's own listeners use user id -1, which takes this branch. describeParameter ignores
    // index -1, so kind stays -1.
    if (iUserId < fNumParameters)
    {
        describeParameter(iUserId, nullptr, nullptr, nullptr, &kind, nullptr);
        if (kind == kSyncedKind_Number || kind == kSyncedKind_Switch)
        {
            float value = fSyncStore->getFloat(iId);
            // For example, a model value of 0.4 becomes 1 for a switch.
            if (kind == kSyncedKind_Switch)
                value = value != 0.0f ? 1.0f : 0.0f;
            describeParameter(iUserId, nullptr, nullptr, &value, nullptr, nullptr);
        }
    }
    else
    {
        // With 3 own parameters, user id 5 is array element 2.
        const size_t element = static_cast<size_t>(iUserId - fNumParameters);
        if (element < fArrayMembers.size())
            *fArrayMembers[element] = fSyncStore->getFloat(iId);
        kind = kSyncedKind_Number;
    }
    parameterChanged(iUserId, kind, iId);
}

void abcModelSyncedParameters::parameterChanged(int, int, int) {}

void abcModelSyncedParameters::registerParameters(bool iRegisterInSets, bool iAddToStateSet)
{
    // The handle is created here or in registerParameterArray, whichever runs first.
    if (!fSyncHandle)
        fSyncHandle = fSyncStore->createObserverHandle(this, false);
    fSyncIds.reserve(static_cast<size_t>(fNumParameters));
    for (int index = 0; index < fNumParameters; ++index)
    {
        const char* name = "";
        float defaultValue = 0.0f;
        describeParameter(index, &name, nullptr, nullptr, nullptr, &defaultValue);
        registerOne(fSyncPrefix + name, defaultValue, index, iRegisterInSets, iAddToStateSet);
    }
}

int abcModelSyncedParameters::registerParameterArray(bool iRegisterInSets, bool iAddToStateSet,
                                                     float* iMembers, const char* iFormat, int iCount,
                                                     float iDefault)
{
    if (!fSyncHandle)
        fSyncHandle = fSyncStore->createObserverHandle(this, false);
    // With 3 own parameters and 2 array members already registered, the first id is 5. A count of
    // 0 still returns 5.
    const int firstUserId = fNumParameters + static_cast<int>(fArrayMembers.size());
    for (int n = 1; n <= iCount; ++n)
    {
        char suffix[256];
        std::snprintf(suffix, sizeof suffix, iFormat, n);
        const int userId = fNumParameters + static_cast<int>(fArrayMembers.size());
        // The pointer must be stored before registerOne, because its objectChanged call writes
        // through it.
        fArrayMembers.push_back(&iMembers[n - 1]);
        registerOne(fSyncPrefix + suffix, iDefault, userId, iRegisterInSets, iAddToStateSet);
    }
    return firstUserId;
}

int abcModelSyncedParameters::registerOne(const std::string& iName, float iDefault, int iUserId,
                                          bool iRegisterInSets, bool iAddToStateSet)
{
    const int id = Model::findOrCreateFloatObject(fSyncStore, iName.c_str(), iDefault);
    fSyncIds.push_back(id);
    fSyncStore->addListener(fSyncHandle, id, iUserId, nullptr);
    objectChanged(id, iUserId);
    // A prefix "Sust_" gives the set name "Sust"; an empty prefix gives an empty set name.
    const std::string setName =
        fSyncPrefix.empty() ? std::string() : fSyncPrefix.substr(0, fSyncPrefix.size() - 1);
    registerParamInSets(fSyncStore, iRegisterInSets, setName, iName, iDefault, iAddToStateSet);
    return id;
}
