// The resource methods of cpp, served by the globals object the environment was made with.
#include "engine/LuaWithModel/cLuaWithModelConnection.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"

using Diluculum::LuaValue;
typedef cLuaWithModelConnection::tList tList;

namespace
{

// The domain, name and flat flag that begin the arguments of every resource method.
struct cResourceSpec
{
    // These are references into the arguments, so a spec must not outlive the list it was built
    // from. Each method builds one only after checkArguments has proved that the first three are
    // two strings and a boolean.
    const std::string& fDomain;
    const std::string& fName;
    bool fFlat;

    explicit cResourceSpec(const tList& iParams)
        : fDomain(iParams[0].asString()), fName(iParams[1].asString()), fFlat(iParams[2].asBoolean())
    {
    }
    const char* domain() const { return fDomain.c_str(); }
    const char* name() const { return fName.c_str(); }
    std::string missing(const char* iMethod) const
    {
        // For example "getTextResource() no such resource: presets a.txt".
        return std::string(iMethod) + "() no such resource: " + fDomain + " " + fName;
    }
};

} // namespace

void cLuaWithModelConnection::checkResourceName(const char* iMethod, const std::string& iName) const
{
    // The domain's folder is the globals' business; any folder serves to refuse a name that would leave it.
    static const OmxFiles::Path kAnyFolder(u"/resource-domain/");
    try
    {
        kAnyFolder.getCheckedChild(UTF16FromUTF8(iName));
    }
    catch (const std::exception&)
    {
        fail(std::string(iMethod) + "() bad resource name: " + iName);
    }
}

tList cLuaWithModelConnection::getTextResource(const tList& iParams)
{
    // A fourth boolean is accepted but not read.
    checkArguments(iParams, "ssb|b", "getTextResource() Bad parameters!");
    const cResourceSpec resource(iParams);
    QRV_TRACE("lua getTextResource(%s,%s)", resource.domain(), resource.name());
    checkResourceName("getTextResource", resource.fName);
    if (!fGlobals->resourceExists(resource.domain(), resource.name(), resource.fFlat))
        fail(resource.missing("getTextResource"));
    std::string text;
    fGlobals->getTextResource(resource.domain(), resource.name(), resource.fFlat, text);
    return {LuaValue(text)};
}

namespace
{

// Runs a resource operation whose failure the script receives as a text instead of an error.
template <class tOperation> tList failureAsText(const char* iUnknownText, tOperation iOperation)
{
    try
    {
        iOperation();
    }
    catch (void*)
    {
        throw; // Lua's own unwinding
    }
    catch (const std::exception& e)
    {
        return {LuaValue(e.what())};
    }
    catch (...)
    {
        return {LuaValue(iUnknownText)};
    }
    return {};
}

} // namespace

tList cLuaWithModelConnection::saveTextResource(const tList& iParams)
{
    checkArguments(iParams, "ssbs", "Bad parameters!");
    const cResourceSpec resource(iParams);
    QRV_TRACE("lua saveTextResource(%s,%s)", resource.domain(), resource.name());
    checkResourceName("saveTextResource", resource.fName);
    return failureAsText("saveTextResource: unknown exception",
                         [&] {
                             // The fourth argument is the text to save.
                             fGlobals->saveTextResource(resource.domain(), resource.name(), resource.fFlat,
                                                        iParams[3].asString());
                         });
}

tList cLuaWithModelConnection::removeResource(const tList& iParams)
{
    checkArguments(iParams, "ssb", "removeResource() Bad parameters!");
    const cResourceSpec resource(iParams);
    QRV_TRACE("lua removeResource(%s,%s)", resource.domain(), resource.name());
    checkResourceName("removeResource", resource.fName);
    return failureAsText("removeResource: unknown exception", [&]
                         { fGlobals->removeResource(resource.domain(), resource.name(), resource.fFlat); });
}

tList cLuaWithModelConnection::resourceExists(const tList& iParams)
{
    checkArguments(iParams, "ssb", "resourceExists() Bad parameters!");
    const cResourceSpec resource(iParams);
    QRV_TRACE("lua resourceExists(%s,%s)", resource.domain(), resource.name());
    checkResourceName("resourceExists", resource.fName);
    const bool exists = fGlobals->resourceExists(resource.domain(), resource.name(), resource.fFlat);
    QRV_TRACE("lua resourceExists(%s,%s): %s", resource.domain(), resource.name(), exists ? "true" : "false");
    return {LuaValue(exists)};
}

tList cLuaWithModelConnection::isResourceLocked(const tList& iParams)
{
    checkArguments(iParams, "ssb", "isResourceLocked() Bad parameters!");
    const cResourceSpec resource(iParams);
    QRV_TRACE("lua isResourceLocked(%s,%s)", resource.domain(), resource.name());
    checkResourceName("isResourceLocked", resource.fName);
    return {LuaValue(fGlobals->isResourceLocked(resource.domain(), resource.name(), resource.fFlat))};
}

tList cLuaWithModelConnection::getResourceSize(const tList& iParams)
{
    checkArguments(iParams, "ssb", "getResourceSize() Bad parameters!");
    const cResourceSpec resource(iParams);
    QRV_TRACE("lua getResourceSize(%s,%s)", resource.domain(), resource.name());
    checkResourceName("getResourceSize", resource.fName);
    // A missing resource is reported as values, not as an error: size 0 and the missing-resource
    // text, so a script can test the second result.
    if (!fGlobals->resourceExists(resource.domain(), resource.name(), resource.fFlat))
        return {LuaValue(0), LuaValue(resource.missing("getResourceSize"))};
    return {LuaValue(
        static_cast<double>(fGlobals->getResourceSize(resource.domain(), resource.name(), resource.fFlat)))};
}

tList cLuaWithModelConnection::getResourceModifiedTime(const tList& iParams)
{
    checkArguments(iParams, "ssb", "getResourceModifiedTime() Bad parameters!");
    const cResourceSpec resource(iParams);
    QRV_TRACE("lua getResourceModifiedTime(%s,%s)", resource.domain(), resource.name());
    checkResourceName("getResourceModifiedTime", resource.fName);
    // The same two-value answer as getResourceSize, with an empty text in place of the time.
    if (!fGlobals->resourceExists(resource.domain(), resource.name(), resource.fFlat))
        return {LuaValue(""), LuaValue(resource.missing("getResourceModifiedTime"))};
    return {LuaValue(fGlobals->getResourceModifiedTime(resource.domain(), resource.name(), resource.fFlat))};
}

tList cLuaWithModelConnection::getResourceHash(const tList& iParams)
{
    checkArguments(iParams, "ssb", "getResourceHash() Bad parameters!");
    const cResourceSpec resource(iParams);
    QRV_TRACE("lua getResourceHash(%s,%s)", resource.domain(), resource.name());
    checkResourceName("getResourceHash", resource.fName);
    if (!fGlobals->resourceExists(resource.domain(), resource.name(), resource.fFlat))
        return {LuaValue(""), LuaValue(resource.missing("getResourceHash"))};
    return {LuaValue(fGlobals->getResourceHash(resource.domain(), resource.name(), resource.fFlat))};
}

tList cLuaWithModelConnection::getFlatFileList(lua_State* iState, const tList& iParams)
{
    checkArguments(iParams, "ss|b", "getFlatFileList() Bad parameters!");
    // The flat flag defaults to true when absent or nil, so cpp:getFlatFileList("d", "sub") lists
    // flat and only an explicit false turns it off.
    const bool flat = iParams.size() < 3 || iParams[2].type() == LUA_TNIL || iParams[2].asBoolean();
    std::vector<std::string> names;
    fGlobals->getFlatFileList(iParams[0].asString().c_str(), iParams[1].asString().c_str(), flat, names);
    // The result reaches the script through the global _getFlatFileListReturn, as getParamSet's
    // does.
    setGlobalList(iState, "_getFlatFileListReturn", names);
    return {};
}

// The arguments are ignored.
tList cLuaWithModelConnection::clearCache(const tList&)
{
    runClearCacheAction();
    return {};
}
