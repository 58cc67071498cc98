#pragma once
// The bytes of one sample file as the sampler reads them, and the catalog entry that opens them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Reads name their offset and never use a position shared with other readers of the same file.
class iAESampleStream
{
public:
    virtual int64_t getSize() = 0; // [any]
    // Up to iCount bytes at iPosition; returns the bytes read. Throws when the stream cannot be read by
    // offset. // [any]
    virtual int readAt(int64_t iPosition, int iCount, void* oBuffer) = 0;
    virtual ~iAESampleStream() = default;
};

// One resource of a catalog: its name, the file that physically holds it and where, and how to open it.
struct cAESampleEntry
{
    std::string fName;                                       // as the catalog gives it, with extension
    std::u16string fHoldingPath;                             // the file that physically holds the entry
    int64_t fHoldingOffset = 0;                              // the entry's byte offset in it
    std::function<std::shared_ptr<iAESampleStream>()> fOpen; // throws when it cannot open

    bool isValid() const { return bool(fOpen); }
};

// A plain file read with pread; "Could not open file (name)" when it cannot be opened.
class cAEFileSampleStream : public iAESampleStream
{
public:
    cAEFileSampleStream(const std::string& iPath, const std::string& iName);
    ~cAEFileSampleStream() override;
    cAEFileSampleStream(const cAEFileSampleStream&) = delete;
    cAEFileSampleStream& operator=(const cAEFileSampleStream&) = delete;

    int64_t getSize() override { return fSize; }
    int readAt(int64_t iPosition, int iCount, void* oBuffer) override; // [any]

private:
    int fFile = -1;
    int64_t fSize = 0;
};

// The entry of a plain file on disk (offset 0, the file itself holding it).
cAESampleEntry AEFileSampleEntry(const std::string& iPath);
