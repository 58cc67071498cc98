#pragma once
// Read-only, indexed views of resources: a catalog over a disk folder or a packed file, and the input
// stream of one resource. Names cross as arrays of 32-bit values, one 16-bit character each, ended by 0
// (a 512-element buffer: at most 511 characters).
#include <cstdint>

constexpr int kResourceNameBufferSize = 512;

// The byte stream of one resource; seek, read and readAt raise the packed-file exceptions.
class iZRResourceInputStream
{
public:
    // The length in bytes; 0 when it does not fit in a signed 32-bit int.
    virtual int getSize() = 0;
    virtual void seek(int iPosition) = 0;
    // Reads exactly iCount bytes at the position and advances it; returns iCount. // [any]
    virtual int read(int iCount, void* oBuffer) = 0;
    // Reads exactly iCount bytes at iPosition; the position is unchanged; returns iCount. // [any]
    virtual int readAt(int iPosition, int iCount, void* oBuffer) = 0;
    // The disk file holding the bytes (at most iMaxLength characters and a 0) and the current offset in it.
    virtual void getPhysicalLocation(int* oOffsetHigh, int* oOffsetLow, int iMaxLength, int32_t* oPath) = 0;
    virtual ~iZRResourceInputStream() = default;
    // The 64-bit length, for readers that must refuse what getSize cannot report.
    virtual int64_t getSize64() = 0;
};

// The entries of one folder or packed file. Indexes are 0 to count - 1. Opening never raises: what
// cannot be opened gives null.
class iZRResourceCatalog
{
public:
    virtual int getResourceCount() = 0;
    virtual void getResourceName(int iIndex, int32_t oName[kResourceNameBufferSize]) = 0;
    // Seconds since 1970 (0 for earlier times).
    virtual int getEntryModifiedTime(int iIndex) = 0;
    // The disk file holding the entry's data and the data's 64-bit offset in it.
    virtual void getPhysicalLocation(int iIndex, int* oOffsetHigh, int* oOffsetLow, int iMaxLength,
                                     int32_t* oPath) = 0;
    // Case-insensitive; -1 when absent.
    virtual int findResource(const int32_t* iName) = 0;
    virtual bool isSubCatalog(int iIndex) = 0;
    // New objects owned by the caller, or null.
    virtual iZRResourceCatalog* openSubCatalog(int iIndex) = 0;
    virtual iZRResourceInputStream* openFile(int iIndex) = 0;
    virtual ~iZRResourceCatalog() = default;
};
