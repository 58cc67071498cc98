#include "engine/Gui/cKeptState.h"

#include "platform/PlugWrap/StateChunk.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ParamSets.h"

#include <algorithm>
#include <string>
#include <utility>

namespace
{
const char* const kStateSet = "Set_State";

std::vector<int32_t> stateMembers(const std::shared_ptr<Model::iStore>& iStore)
{
    std::vector<int32_t> ids;
    const int setId = iStore->lookupId(kStateSet);
    if (setId != -1)
        Model::readParamSet(iStore, setId, ids);
    return ids;
}

bool fitsChunk(const PlugWrap::tStateMap& iState, const std::string& iName)
{
    return iState.size() < PlugWrap::kMaxStateChunkEntries || iState.count(iName) != 0;
}

void logDropped(size_t iCount)
{
    if (iCount > 0)
        LogMessage("cKeptState: dropped %zu kept entries a saved state could not carry", iCount);
}
} // namespace

size_t cKeptState::carryKept(PlugWrap::tStateMap& ioState)
{
    size_t dropped = 0;
    for (auto entry = fEntries.begin(); entry != fEntries.end();)
    {
        if (fitsChunk(ioState, entry->first))
        {
            ioState.insert(*entry);
            ++entry;
            continue;
        }
        entry = fEntries.erase(entry);
        ++dropped;
    }
    return dropped;
}

void cKeptState::get(const std::shared_ptr<Model::iStore>& iStore, PlugWrap::tStateMap& oState)
{
    applyJoined(iStore);
    // The live values are read under the lock (reads only: no observer runs), so an entry another
    // applyJoined took out is either written already or still listed as being written.
    size_t dropped = 0;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        getPlugState(iStore, oState, kStateSet);
        for (const auto& [name, text] : fApplying)
            oState[name] = text;
        // The set may have grown since the entries were bounded.
        dropped = carryKept(oState);
        for (const auto& entry : fReplaced)
            if (fitsChunk(oState, entry.first))
                oState.insert(entry);
    }
    logDropped(dropped);
}

cStateOutcome cKeptState::set(const std::shared_ptr<Model::iStore>& iStore, iQuilloGlobals& iGlobals,
                              const PlugWrap::tStateMap& iState)
{
    // Read before the state applies: a parameter joining the set meanwhile is looked at again below.
    std::vector<int32_t> members = stateMembers(iStore);
    {
        // Set aside while the state applies: a parameter joining meanwhile (a kit the state loads) must
        // not take what this state may replace. States taken meanwhile still hold them.
        const std::lock_guard<std::mutex> lock(fLock);
        fReplaced.merge(fEntries);
        fEntries.clear();
    }
    const auto restore = [&]
    {
        {
            const std::lock_guard<std::mutex> lock(fLock);
            fEntries.merge(fReplaced);
            fReplaced.clear();
            fCheckedMembers.clear();
        }
        applyJoined(iStore);
    };
    PlugWrap::tStateMap unapplied;
    cStateOutcome outcome;
    try
    {
        outcome = setPlugState(iStore, iGlobals, iState, kStateSet, &unapplied);
    }
    catch (...)
    {
        restore();
        throw;
    }
    if (!outcome.fApplied)
    {
        restore();
        return outcome;
    }
    size_t dropped = 0;
    {
        // A state is a whole session, as its missing members taking their defaults shows: what an
        // earlier one kept goes with it, or it would be written into a session that never had it.
        const std::lock_guard<std::mutex> lock(fLock);
        fReplaced.clear();
        fEntries.swap(unapplied);
        fCheckedMembers.swap(members);
        // Bounded now, so the drop is told when the state comes; a save writes what is left.
        PlugWrap::tStateMap saved;
        getPlugState(iStore, saved, kStateSet);
        dropped = carryKept(saved);
    }
    logDropped(dropped);
    applyJoined(iStore);
    return outcome;
}

int cKeptState::applyJoined(const std::shared_ptr<Model::iStore>& iStore)
{
    std::vector<std::pair<int32_t, std::string>> joined;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        if (fEntries.empty())
            return 0;
        std::vector<int32_t> members = stateMembers(iStore);
        size_t from = 0;
        if (members.size() >= fCheckedMembers.size() &&
            std::equal(fCheckedMembers.begin(), fCheckedMembers.end(), members.begin()))
            from = fCheckedMembers.size();
        for (size_t i = from; i < members.size(); ++i)
        {
            const auto entry = fEntries.find(iStore->idToName(members[i]));
            if (entry == fEntries.end())
                continue;
            joined.emplace_back(members[i], entry->second);
            fApplying.insert(fEntries.extract(entry));
        }
        fCheckedMembers.swap(members);
    }
    if (joined.empty())
        return 0;
    // Written outside the lock: the writes reach observers that may call the host back, and the host may
    // be waiting in a state call of its own. Until its write is done a state taken holds the entry.
    const std::vector<int32_t> hostExposed = hostExposedIds(iStore);
    int applied = 0;
    for (const auto& entry : joined)
    {
        const auto id = entry.first;
        const auto& text = entry.second;
        applied += applyStateValue(iStore, id, text, hostExposed) == eStateValue_Applied ? 1 : 0;
        const std::lock_guard<std::mutex> lock(fLock);
        const auto [first, last] = fApplying.equal_range(iStore->idToName(id));
        const auto mine =
            std::find_if(first, last, [&text](const auto& iEntry) { return iEntry.second == text; });
        if (mine != last)
            fApplying.erase(mine);
    }
    return applied;
}
