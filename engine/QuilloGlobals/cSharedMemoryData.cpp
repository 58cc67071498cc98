#include "engine/QuilloGlobals/cSharedMemoryData.h"
#include "platform/common/LogUtils.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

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
    open(iSize >= 1);
}

cSharedMemoryData::~cSharedMemoryData() = default;

void cSharedMemoryData::open(bool iWrite)
{
    const std::string objectName = objectNameOf(fName);
    fRegion.reset();
    bip::permissions ownerOnly(0600);
    fObject = std::make_shared<bip::shared_memory_object>(
        bip::open_or_create, objectName.c_str(), iWrite ? bip::read_write : bip::read_only, ownerOnly);
    fWritable = iWrite;
}

char* cSharedMemoryData::getAddress(int iSize)
{
    const bool write = iSize >= 1;
    if (write && !fWritable)
        open(true);
    if (fRegion)
        return static_cast<char*>(fRegion->get_address());

    bip::offset_t current = 0;
    if (!fObject->get_size(current))
        current = 0;
    if (current == 0)
    {
        if (!write)
            return nullptr;
        fObject->truncate(iSize);
    }
    fRegion = std::make_shared<bip::mapped_region>(*fObject, fWritable ? bip::read_write : bip::read_only);
    char* address = static_cast<char*>(fRegion->get_address());
    if (current == 0)
        address[0] = 0;
    return address;
}

size_t cSharedMemoryData::getMappedSize() const
{
    return fRegion ? fRegion->get_size() : 0;
}
