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

// What became of a state given to setPlugState.
struct cStateOutcome
{
    bool fApplied = false; // its product is this one or a compatible one: the members took it
    bool fDamaged = false; // some float member's text read as no number and took its default instead
};

// Applies a state to the set's members when its "StateProductName" is this store's or one listed in
// "StateCompatibleProducts"; members the state lacks (or holds as NaN, infinity or no number at all) get
// their "Default" attribute, members of "Set_HostExposed" are held to the host's range. A state holding a
// float text that reads as no number is damaged: one log line says so. Then "SetStateDamaged" (when the
// store has it) tells whether this state was damaged, and "SetStateCounter" rises, so a script reacting
// to the counter reads the flag of that state. oUnapplied, when given, receives the entries that name no
// member of the set. // [any]
cStateOutcome setPlugState(const std::shared_ptr<Model::iStore>& iStore, iQuilloGlobals& iGlobals,
                           const PlugWrap::tStateMap& iState, const char* iSetName,
                           PlugWrap::tStateMap* oUnapplied = nullptr);

// A host-exposed parameter's value as the host contract of both formats has it: 0..1 (an infinity
// becomes its end; NaN stays NaN, for the caller to refuse). // [any]
float toHostRange(float iValue);

// The members of "Set_HostExposed"; none when the store has no such set. // [any]
std::vector<int32_t> hostExposedIds(const std::shared_ptr<Model::iStore>& iStore);

// How a member's text applied.
enum eStateValue
{
    eStateValue_Applied,
    eStateValue_NotFinite, // a float text reading as NaN or infinity: nothing set
    eStateValue_NotNumber, // a float text that is no number text as a whole: nothing set
};

// Sets one member from its text as setPlugState does, a member of iHostExposed held to the host's range.
// A float text must read as a number in the "C" locale as a whole (blanks around it aside). // [any]
eStateValue applyStateValue(const std::shared_ptr<Model::iStore>& iStore, int32_t iId,
                            const std::string& iText, const std::vector<int32_t>& iHostExposed);
