#pragma once
// One named shared memory region, read and written by the GUI's shared procedures and by the companion
// tool: a zero-terminated text at its start. POSIX shared memory through Boost.Interprocess, owner-only
// (0600).
//
// Object names: POSIX names cannot hold "/", so the region name is escaped injectively: ASCII letters,
// digits, "-", "_" and "." stay, every other byte becomes "%" and two upper-case hexadecimal digits (a
// "%" itself too). The region "Sync/A b" is the object "Sync%2FA%20b" (/dev/shm/Sync%2FA%20b).
#include <memory>
#include <string>

namespace boost::interprocess
{
class shared_memory_object;
class mapped_region;
} // namespace boost::interprocess

class cSharedMemoryData
{
public:
    // Opens the object under the region's name: read-only (iSize below 1), never creating it, or
    // read-write, created empty when absent. An object of another user, or one open to group or others,
    // is refused with an error. Boost.Interprocess errors propagate.
    cSharedMemoryData(const char* iName, int iSize);
    ~cSharedMemoryData();

    // The region's start, mapped at the object's current size (remapped when another process resized
    // it), so call it under the region's lock before each use; none when a read finds no region or an
    // empty one. A region made here gets iSize bytes and an empty text. A read-only region asked for a
    // write is reopened read-write; a read of a name that did not exist looks for it again.
    char* getAddress(int iSize);
    // Bytes mapped by the last getAddress; reads and writes stay below it.
    size_t getMappedSize() const;
    bool isWritable() const { return fWritable; }

    static std::string objectNameOf(const std::string& iName);

private:
    // False when a read finds no object.
    bool open(bool iWrite);

    std::string fName;
    std::shared_ptr<boost::interprocess::shared_memory_object> fObject;
    std::shared_ptr<boost::interprocess::mapped_region> fRegion;
    bool fWritable = false;
};
