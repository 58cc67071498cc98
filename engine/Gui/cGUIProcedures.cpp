/*
 * Keeps the window's procedures in a map from name to callable and runs them by name. add wraps a
 * body that reads its values by position, so each call builds a cProcArgs over the raw list. The
 * accessors hand procedures the instance, the globals and the resource folders, and throw
 * std::runtime_error when one is missing. io goes through globals, so it also refreshes the
 * globals held.
 */
#include "engine/Gui/cGUIProcedures.h"

#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/iQuilloInstance.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "engine/QuilloResources/iIOResourceInstance.h"

#include <stdexcept>

using Diluculum::LuaValueList;

cGUIProcedures::cGUIProcedures(iQuilloInstance* iInstance, std::shared_ptr<Model::iStore> iStore)
    : fInstance(iInstance), fStore(std::move(iStore))
{
}

void cGUIProcedures::registerProcedure(const std::string& iName, tProcedure iProcedure)
{
    // A name registered again replaces the earlier procedure.
    fProcedures[iName] = std::move(iProcedure);
}

void cGUIProcedures::add(const char* iName, tArgsProcedure iBody)
{
    registerProcedure(iName, [body = std::move(iBody)](const LuaValueList& iParams, LuaValueList& oResults)
                      { body(cProcArgs(iParams), oResults); });
}

bool cGUIProcedures::call(const std::string& iName, const LuaValueList& iParams, LuaValueList& oResults)
{
    const auto found = fProcedures.find(iName);
    if (found == fProcedures.end())
        return false;
    found->second(iParams, oResults);
    return true;
}

std::vector<std::string> cGUIProcedures::names() const
{
    std::vector<std::string> names;
    // Names come out in the map's sorted order.
    for (const auto& entry : fProcedures)
        names.push_back(entry.first);
    return names;
}

iQuilloGlobals& cGUIProcedures::globals()
{
    // Asked again on every call; fGlobals holds the result, so the reference returned stays backed
    // until the next call replaces it.
    fGlobals = getQuilloGlobals();
    if (!fGlobals)
        throw std::runtime_error("no globals");
    return *fGlobals;
}

iQuilloInstance& cGUIProcedures::instance()
{
    if (!fInstance)
        throw std::runtime_error("no instance");
    return *fInstance;
}

iIOResourceInstance& cGUIProcedures::io()
{
    iIOResourceInstance* io = globals().getIOResourceInstance();
    if (!io)
        throw std::runtime_error("no resource folders");
    return *io;
}
