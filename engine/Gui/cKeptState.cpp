#include "engine/Gui/cKeptState.h"

#include "engine/Gui/PlugState.h"

namespace
{
const char* const kStateSet = "Set_State";
} // namespace

void cKeptState::get(const std::shared_ptr<Model::iStore>& iStore, PlugWrap::tStateMap& oState)
{
    getPlugState(iStore, oState, kStateSet);
    const std::lock_guard<std::mutex> lock(fLock);
    oState.insert(fEntries.begin(), fEntries.end());
}

bool cKeptState::set(const std::shared_ptr<Model::iStore>& iStore, iQuilloGlobals& iGlobals,
                     const PlugWrap::tStateMap& iState)
{
    PlugWrap::tStateMap unapplied;
    if (!setPlugState(iStore, iGlobals, iState, kStateSet, &unapplied))
        return false;
    // A state is a whole session, as its missing members taking their defaults shows: what an earlier one
    // kept goes with it, or it would be written into a session that never had it.
    const std::lock_guard<std::mutex> lock(fLock);
    fEntries.swap(unapplied);
    return true;
}
