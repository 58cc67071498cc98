/*
 * Serves a script's resource calls from files under one root folder shared by every instance.
 * setRoot stores the root, and fileOf turns a domain and name into a checked path below it; the
 * read calls go through fileOf. The calls that would write, and the modified-time and hash
 * queries, all throw through refuseWrite.
 */
#include "tools/luarun/cLuarunGlobals.h"

#include "platform/common/StringUtils.h"

#include <stdexcept>

namespace
{
// Empty until setRoot runs; while it is empty, fileOf throws and getFlatFileList lists nothing.
OmxFiles::Path gRoot;
} // namespace

void cLuarunGlobals::setRoot(const OmxFiles::Path& iRoot)
{
    gRoot = iRoot;
}

OmxFiles::Path cLuarunGlobals::fileOf(const char* iDomain, const char* iName) const
{
    if (gRoot.isEmpty())
        throw std::runtime_error("luarun: no resource root given (-r)");
    return gRoot.getCheckedChild(UTF16FromUTF8(iDomain)).getCheckedChild(UTF16FromUTF8(iName));
}

void cLuarunGlobals::refuseWrite(const char* iOperation) const
{
    throw std::runtime_error(std::string("luarun: ") + iOperation +
                             "() is not available, resources are read-only");
}

void cLuarunGlobals::getTextResource(const char* iDomain, const char* iName, bool, std::string& oText)
{
    const OmxFiles::ReadOnlyFile file(fileOf(iDomain, iName), false);
    // The buffer is sized to the whole file and then filled from offset 0.
    std::string bytes(static_cast<size_t>(file.getSize().getValue()), '\0');
    file.read(OmxFiles::Int64(0), static_cast<uint32_t>(bytes.size()), bytes.data());
    oText.assign(bytes.c_str()); // a text ends at its first zero byte
}

bool cLuarunGlobals::resourceExists(const char* iDomain, const char* iName, bool)
{
    try
    {
        // A missing root, or a name the checked-child steps reject, throws; either case is
        // reported as no such resource.
        return fileOf(iDomain, iName).isFile();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool cLuarunGlobals::isResourceLocked(const char*, const char*, bool)
{
    return false;
}

void cLuarunGlobals::saveTextResource(const char*, const char*, bool, const std::string&)
{
    refuseWrite("saveTextResource");
}

void cLuarunGlobals::removeResource(const char*, const char*, bool)
{
    refuseWrite("removeResource");
}

int64_t cLuarunGlobals::getResourceSize(const char* iDomain, const char* iName, bool)
{
    return fileOf(iDomain, iName).getInfo().fSize.getValue();
}

std::string cLuarunGlobals::getResourceModifiedTime(const char*, const char*, bool)
{
    // refuseWrite is declared noreturn, so these string-returning methods end in its throw and
    // need no return statement.
    refuseWrite("getResourceModifiedTime");
}

std::string cLuarunGlobals::getResourceHash(const char*, const char*, bool)
{
    refuseWrite("getResourceHash");
}

void cLuarunGlobals::getFlatFileList(const char* iDomain, const char* iExtension, bool,
                                     std::vector<std::string>& oNames)
{
    if (gRoot.isEmpty())
        return;
    OmxFiles::ListFilter filter;
    filter.fFilesOnly = true;
    filter.fExtension = UTF16FromUTF8(iExtension);
    std::vector<OmxFiles::Path> entries;
    // Only files with the given extension are listed, and only their bare names are appended to
    // oNames, which is not cleared first.
    gRoot.getCheckedChild(UTF16FromUTF8(iDomain)).list(entries, filter);
    for (const OmxFiles::Path& entry : entries)
        oNames.push_back(UTF8FromWideString(entry.getName()));
}

void cLuarunGlobals::writeModelDebugDump(std::shared_ptr<Model::iStore>&, bool, std::vector<int>*)
{
    refuseWrite("writeModelDebugDump");
}
