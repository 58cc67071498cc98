/*
 * Wraps a named shared memory object through Boost.Interprocess. objectNameOf maps the name onto
 * letters, digits, '-', '_', '.' and %XX escapes. open attaches for reading or writing and refuses
 * objects that are not owned by the effective user or are open to group or others. getAddress maps
 * the object at its current size, sizing it on the first write, and remaps whenever that size
 * changes.
 */
#include "engine/QuilloGlobals/cSharedMemoryData.h"
#include "platform/common/LogUtils.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace bip = boost::interprocess;

std::string cSharedMemoryData::objectNameOf(const std::string& iName)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    for (unsigned char c : iName)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.')
            result += static_cast<char>(c);
        else
        {
            // Each other byte becomes '%' and two uppercase hex digits: "a/b" gives "a%2Fb" and a
            // space gives "%20".
            result += '%';
            result += kHex[c >> 4];
            result += kHex[c & 15];
        }
    }
    return result;
}

cSharedMemoryData::cSharedMemoryData(const char* iName, int iSize) : fName(iName)
{
    QRV_TRACE_SCOPE("cSharedMemoryData::cSharedMemoryData");
    QRV_TRACE("new %s, %d", iName, iSize);
    // iSize only picks the mode here; the object is sized in getAddress. A read of an absent name
    // leaves fObject null, since the result is ignored.
    open(iSize >= 1);
}

cSharedMemoryData::~cSharedMemoryData() = default;

bool cSharedMemoryData::open(bool iWrite)
{
    const std::string objectName = objectNameOf(fName);
    // Drops the mapping and object first, so a failed open leaves nothing attached.
    fRegion.reset();
    fObject.reset();
    fWritable = false;
    std::shared_ptr<bip::shared_memory_object> object;
    if (iWrite)
        object = std::make_shared<bip::shared_memory_object>(bip::open_or_create, objectName.c_str(),
                                                             bip::read_write, bip::permissions(0600));
    else
    {
        // A read creates nothing: a name nobody has written stays absent.
        try
        {
            object = std::make_shared<bip::shared_memory_object>(bip::open_only, objectName.c_str(),
                                                                 bip::read_only);
        }
        catch (const bip::interprocess_exception& e)
        {
            // Only an absent name returns false; every other error propagates.
            if (e.get_error_code() == bip::not_found_error)
                return false;
            throw;
        }
    }
    // A name another user made first (or left open to others) could be read or fed by them.
    struct stat info = {};
    if (::fstat(object->get_mapping_handle().handle, &info) != 0)
        QRV_THROW(std::runtime_error("Shared memory region " + fName + " cannot be examined"));
    // For example mode 0644 is refused because group and others can read it.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        QRV_THROW(std::runtime_error("Shared memory region " + fName + " is not this user's own (owner " +
                                     std::to_string(info.st_uid) + ", mode " + mode + ")"));
    }
    fObject = std::move(object);
    fWritable = iWrite;
    return true;
}

char* cSharedMemoryData::getAddress(int iSize)
{
    const bool write = iSize >= 1;
    // A write upgrades a read-only attachment by reopening it; open resets fRegion, so the mapping
    // below is remade.
    if (write && !fWritable)
        open(true);
    else if (!fObject && !open(false))
        return nullptr;

    // The object's size now: another process may have shrunk it, and a mapping past its end faults.
    bip::offset_t current = 0;
    // A size that cannot be read counts as empty.
    if (!fObject->get_size(current))
        current = 0;
    const bool fresh = current == 0;
    // A zero-sized object gives a reader null. A writer sizes it to iSize, while an object that
    // already has a size is mapped at that size, not at iSize.
    if (fresh)
    {
        fRegion.reset();
        if (!write)
            return nullptr;
        fObject->truncate(iSize);
        current = iSize;
    }
    // Another process may have resized the object since the last call, so a mapping of a different
    // size is remade.
    if (!fRegion || fRegion->get_size() != static_cast<size_t>(current))
    {
        fRegion.reset();
        fRegion = std::make_shared<bip::mapped_region>(*fObject, fWritable ? bip::read_write : bip::read_only,
                                                       0, static_cast<size_t>(current));
    }
    char* address = static_cast<char*>(fRegion->get_address());
    // Only a newly sized object gets its first byte cleared, so readers see an empty string.
    if (fresh)
        address[0] = 0;
    return address;
}

size_t cSharedMemoryData::getMappedSize() const
{
    // Zero while nothing is mapped.
    return fRegion ? fRegion->get_size() : 0;
}
