#pragma once
// The entries of the last whole state given to "Set_State" that named no member of the set in this boot
// (the settings of a kit whose folder is missing now). Every state taken carries them, so saving loses
// nothing, until the next whole state replaces them or their parameters join the set, which applies them.
// Host threads, the message thread and the GUI take and give states at once: the entries are guarded.
#include "engine/Gui/PlugState.h"
#include "platform/PlugWrap/iPlug.h"
#include "platform/common/Model/iStore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class iQuilloGlobals;

class cKeptState
{
public:
    // getPlugState of "Set_State", with the kept entries no member names (a live value wins); kept
    // entries whose parameters joined the set meanwhile are applied first. // [any]
    void get(const std::shared_ptr<Model::iStore>& iStore, PlugWrap::tStateMap& oState);
    // setPlugState of "Set_State"; when the state is applied, its entries that name no member replace
    // the kept ones, as many as a saved state can carry beside the live values. // [any]
    cStateOutcome set(const std::shared_ptr<Model::iStore>& iStore, iQuilloGlobals& iGlobals,
                      const PlugWrap::tStateMap& iState);
    // Applies the kept entries whose parameters are members of "Set_State" now and keeps them no longer;
    // returns how many were applied. Cheap while nothing is kept; members already looked at are not
    // looked at again while the set only grows. // [any]
    int applyJoined(const std::shared_ptr<Model::iStore>& iStore);

private:
    // Adds to ioState the kept entries a state chunk can carry beside what it holds (its reader refuses
    // a chunk of more entries than its limit); the others are dropped for good. Returns how many were
    // dropped. Under fLock.
    size_t carryKept(PlugWrap::tStateMap& ioState);

    std::mutex fLock;
    PlugWrap::tStateMap fEntries;
    // The entries while a state applies, back to fEntries when it is refused.
    PlugWrap::tStateMap fReplaced;
    // Entries taken out by applyJoined whose writes are not done yet; two threads may write one name.
    std::multimap<std::string, std::string> fApplying;
    // The members of "Set_State" when the entries were last looked at: none of them is kept.
    std::vector<int32_t> fCheckedMembers;
};
