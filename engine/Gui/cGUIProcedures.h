#pragma once
// The GUI window's procedure table and what its procedure families share: the store, the instance and
// the globals a procedure holds while it runs. Each family registers its own procedures here at the
// window's construction. Message thread only.
#include "engine/LuaWithModel/LuaValue.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class cProcArgs;
class iIOResourceInstance;
class iQuilloGlobals;
class iQuilloInstance;
namespace Model
{
class iStore;
}

class cGUIProcedures
{
public:
    // A procedure, by name: (values with the name first, results).
    using tProcedure = std::function<void(const Diluculum::LuaValueList&, Diluculum::LuaValueList&)>;
    // The same over the call's values read strictly by position.
    using tArgsProcedure = std::function<void(const cProcArgs&, Diluculum::LuaValueList&)>;

    cGUIProcedures(iQuilloInstance* iInstance, std::shared_ptr<Model::iStore> iStore);
    cGUIProcedures(const cGUIProcedures&) = delete;
    cGUIProcedures& operator=(const cGUIProcedures&) = delete;

    void registerProcedure(const std::string& iName, tProcedure iProcedure);
    void add(const char* iName, tArgsProcedure iBody);
    // Runs the named procedure; false when there is none.
    bool call(const std::string& iName, const Diluculum::LuaValueList& iParams,
              Diluculum::LuaValueList& oResults);
    std::vector<std::string> names() const;
    void clear() { fProcedures.clear(); }

    // What procedures reach; each throws ("no globals", "no instance", "no resource folders") when it is
    // missing. The globals stay held until the next call asks again.
    iQuilloGlobals& globals();
    iQuilloInstance& instance();
    iIOResourceInstance& io();
    iQuilloInstance* getInstance() const { return fInstance; }
    const std::shared_ptr<Model::iStore>& store() const { return fStore; }

private:
    std::map<std::string, tProcedure> fProcedures;
    iQuilloInstance* fInstance;
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<iQuilloGlobals> fGlobals;
};
