#pragma once
// The entries of the last whole state given to "Set_State" that named no member of the set in this boot
// (the settings of a kit whose folder is missing now). Every state taken carries them, so saving loses
// nothing, until the next whole state replaces them.
// Host threads, the message thread and the GUI take and give states at once: the entries are guarded.
#include "platform/PlugWrap/iPlug.h"
#include "platform/common/Model/iStore.h"

#include <memory>
#include <mutex>

class iQuilloGlobals;

class cKeptState
{
public:
    // getPlugState of "Set_State", with the kept entries no member names (a live value wins). // [any]
    void get(const std::shared_ptr<Model::iStore>& iStore, PlugWrap::tStateMap& oState);
    // setPlugState of "Set_State"; when the state is applied, its entries that name no member replace
    // the kept ones. Returns whether it was applied. // [any]
    bool set(const std::shared_ptr<Model::iStore>& iStore, iQuilloGlobals& iGlobals,
             const PlugWrap::tStateMap& iState);

private:
    std::mutex fLock;
    PlugWrap::tStateMap fEntries;
};
