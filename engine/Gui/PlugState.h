#pragma once
// A parameter set of the model store as a state map (parameter name to value text) and back.
#include "platform/PlugWrap/iPlug.h"
#include "platform/common/Model/iStore.h"

#include <memory>
#include <string>
#include <vector>

class iQuilloGlobals;

// Fills oState from the set's members: strings as they are, floats as "%.9g". // [any]
void getPlugState(const std::shared_ptr<Model::iStore>& iStore, PlugWrap::tStateMap& oState,
                  const char* iSetName);

// Applies a state to the set's members when its "StateProductName" is this store's or one listed in
// "StateCompatibleProducts"; members the state lacks (or holds as NaN or infinity) get their "Default"
// attribute, members of "Set_HostExposed" are held to the host's range; then raises "SetStateCounter".
// Returns whether the state was applied; oUnapplied, when given, receives the entries that name no member
// of the set. // [any]
bool setPlugState(const std::shared_ptr<Model::iStore>& iStore, iQuilloGlobals& iGlobals,
                  const PlugWrap::tStateMap& iState, const char* iSetName,
                  PlugWrap::tStateMap* oUnapplied = nullptr);

// A host-exposed parameter's value as the host contract of both formats has it: 0..1 (an infinity
// becomes its end; NaN stays NaN, for the caller to refuse). // [any]
float toHostRange(float iValue);

// The members of "Set_HostExposed"; none when the store has no such set. // [any]
std::vector<int32_t> hostExposedIds(const std::shared_ptr<Model::iStore>& iStore);

// Sets one member from its text as setPlugState does, a member of iHostExposed held to the host's range.
// False, with nothing set, for a float text that reads as NaN or infinity. // [any]
bool applyStateValue(const std::shared_ptr<Model::iStore>& iStore, int32_t iId, const std::string& iText,
                     const std::vector<int32_t>& iHostExposed);
