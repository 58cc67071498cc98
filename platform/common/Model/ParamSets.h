#pragma once
// Naming conventions around the store: attribute parameters (P.Default, P.Type, P.HostTextStyle,
// P.AudioToGui) and parameter sets, string parameters "Set_<name>" whose bytes are little-endian
// 32-bit parameter ids in the order they were added.
#include "platform/common/Model/ModelUtils.h"

#include <string>
#include <utility>
#include <vector>

// The default that means "no default": registerParamInSets then creates no P.Default.
constexpr float kNoDefaultValue = -9876.0f;

// Appends the parameter's id to "Set_" + iSetName, creating the set (empty) when absent. Throws
// "No such model param: <name>" for an unregistered parameter.
void addParamToSet(const Model::tStorePtr& iStore, const std::string& iSetName, const char* iParamName);

// When iAddToSets: adds the parameter to "Set_State" (when iAddToStateSet) and to "Set_" + iSetName.
// Unless iDefault is kNoDefaultValue, creates iParamName + ".Default" holding it when absent.
void registerParamInSets(const Model::tStorePtr& iStore, bool iAddToSets, const std::string& iSetName,
                         const std::string& iParamName, float iDefault, bool iAddToStateSet);

// The two above for many parameters at once: each set's blob is written once per flush with its new ids
// in the order they came, not once per id (a kit registers hundreds of parameters into "Set_State", and
// each write copies the whole set). Everything else happens when the parameter is added, sets created
// included, so the store hands out the same ids in the same order.
class cParamSetBatch
{
public:
    explicit cParamSetBatch(Model::tStorePtr iStore) : fStore(std::move(iStore)) {}

    void addParamToSet(const std::string& iSetName, const char* iParamName);
    void registerParamInSets(bool iAddToSets, const std::string& iSetName, const std::string& iParamName,
                             float iDefault, bool iAddToStateSet);
    // Appends what was added to each set; what comes after goes into the next flush.
    void flush();

private:
    Model::tStorePtr fStore;
    std::vector<std::pair<int, std::vector<int32_t>>> fPending; // set id, ids; sets in first-added order
};

// Makes sure iName + ".AudioToGui" exists (1.0 when created), then finds or creates the float iName
// with the default. The block construction record's form forwards to this one.
int createParamWithAudioToGui(const Model::tStorePtr& iStore, const char* iName, float iDefault);

namespace Model
{

// The ids of a set blob, in order. Ids outside 0 .. getNumObjects() - 1 (a script may write any
// bytes into a set) are skipped and logged; returns how many were skipped.
int readParamSet(const tStorePtr& iStore, int iSetId, std::vector<int32_t>& oIds); // [any]

} // namespace Model
