#pragma once
// The mirror that keeps a block's members equal to named model parameters: the block describes its own
// parameters by index, registers them once its members hold their defaults, and dispatches its own
// deferred handle at the start of each processing step, so the members change only on the audio thread.
#include "platform/common/Model/iObserver.h"
#include "platform/common/Model/iObserverHandle.h"
#include "platform/common/Model/cStoreCalls.h"
#include "platform/common/Model/iStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Kinds describeParameter reports; any other kind is left to parameterChanged.
constexpr int kSyncedKind_Number = 0; // a float member
constexpr int kSyncedKind_Switch = 1; // a byte member, 1 for any non-zero value

class abcModelSyncedParameters : public Model::iObserver
{
public:
    // iNumParameters: the block's own parameters, described by index 0 .. iNumParameters - 1.
    abcModelSyncedParameters(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix,
                             int iNumParameters);
    ~abcModelSyncedParameters() override;
    abcModelSyncedParameters(const abcModelSyncedParameters&) = delete;
    abcModelSyncedParameters& operator=(const abcModelSyncedParameters&) = delete;

    // Copies the parameter's model value into its member, then calls parameterChanged. User ids below
    // the own count are own parameters, those above elements of arrays; the block's own listeners on
    // the handle use -1 and reach parameterChanged with kind -1.
    void objectChanged(int iId, int iUserId) override; // [audio]

    // Called after a mirrored value changed (and for the block's own listeners); nothing by default.
    virtual void parameterChanged(int iIndex, int iKind, int iId); // [audio]
    // For an own parameter, each only when its pointer is given: its name without prefix, the member's
    // current value (a switch as 0 or 1), stores *iValue into the member (a switch takes 1 for any
    // non-zero value), its kind and its default. Does nothing for an index outside the block's range.
    virtual void describeParameter(int iIndex, const char** oName, float* oValue, const float* iValue,
                                   int* oKind, float* oDefault) = 0;

    // A shared copy of the deferred handle, for listeners of the block's own (user id -1).
    std::shared_ptr<Model::iObserverHandle> getObserverHandle() const { return fSyncHandle; }
    // The ids registered: own parameters by index, then the array elements.
    const std::vector<int>& getSyncedIds() const { return fSyncIds; }

protected:
    // The member part of describeParameter: copies the member to *oValue and stores *iValue into it,
    // each only when its pointer is given; a switch takes 1 for any non-zero value.
    static void exchangeMember(uint8_t* ioSwitch, float* oValue, const float* iValue)
    {
        if (oValue)
            *oValue = *ioSwitch;
        if (iValue)
            *ioSwitch = *iValue != 0.0f ? 1 : 0;
    }
    static void exchangeMember(float* ioNumber, float* oValue, const float* iValue)
    {
        if (oValue)
            *oValue = *ioNumber;
        if (iValue)
            *ioNumber = *iValue;
    }

    // Run once by the block constructor when its members hold their defaults: creates the handle,
    // finds or creates prefix + name of each own parameter with its default, listens to it, copies the
    // model value into the member, and registers it in the set named by the prefix without its last
    // character.
    void registerParameters(bool iRegisterInSets, bool iAddToStateSet);
    // Prefix + iFormat applied to 1 .. iCount (for example "Mode_%d"), mirrored into iMembers[0 ..
    // iCount - 1]. Returns the first user id of the array.
    int registerParameterArray(bool iRegisterInSets, bool iAddToStateSet, float* iMembers,
                               const char* iFormat, int iCount, float iDefault);
    // Delivers the handle's pending changes; returns how many. The block calls it at the start of each
    // processing step.
    int dispatchParameterChanges() // [audio]
    {
        return fSyncHandle ? fSyncCalls.dispatchNotifications(fSyncHandle) : 0;
    }

    std::shared_ptr<Model::iStore> fSyncStore;
    // fSyncStore's calls of every block.
    Model::cStoreCalls fSyncCalls;

private:
    // Adds the listener, mirrors the value at once and registers the parameter in the sets.
    int registerOne(const std::string& iName, float iDefault, int iUserId, bool iRegisterInSets,
                    bool iAddToStateSet);

    std::shared_ptr<Model::iObserverHandle> fSyncHandle; // released before the store
    std::string fSyncPrefix;
    int fNumParameters;
    std::vector<int> fSyncIds;
    std::vector<float*> fArrayMembers; // by user id - fNumParameters
};
