#pragma once
// Byte streams over packed resource files: a disk file, windows of another stream, the CRC and
// scrambling layers, and the composite stream that builds its layers from a layer string. Failures are
// the data layer's exceptions (ZRExceptions.h), thrown directly.
//
// Every stream keeps its own position. Windows read their parent by offset (readAt), so any number of
// streams over one packed file read independently; a layer reads its own parent, which nothing else uses.
// A stream object is still used by one thread at a time.
#include "platform/common/OmxFiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// CRC-32 (reflected, polynomial 0xEDB88320) continued over [iBegin, iEnd); 0 starts a new one. // [any]
uint32_t Crc32Update(const uint8_t* iBegin, const uint8_t* iEnd, uint32_t iCrc);

// A seekable stream of bytes; positions and sizes are 64-bit.
class iQPakInputStream
{
public:
    virtual OmxFiles::Int64 getSize() = 0;
    virtual OmxFiles::Int64 getPosition() = 0;
    // The disk file that finally holds the bytes.
    virtual OmxFiles::Path getSourcePath() = 0;
    // The position as the stream beneath sees it.
    virtual OmxFiles::Int64 getSourceOffset() = 0;
    virtual void seek(OmxFiles::Int64 iPosition) = 0;
    // Exactly iCount bytes at the position, which advances. // [any]
    virtual void read(int32_t iCount, void* oBuffer) = 0;
    // Exactly iCount bytes at iPosition; the position is neither used nor moved. // [any]
    virtual void readAt(OmxFiles::Int64 iPosition, int32_t iCount, void* oBuffer) = 0;
    virtual ~iQPakInputStream() = default;

    // Whether readAt works (layers read only in sequence).
    virtual bool isRandomAccess() { return fRandomAccess; }

protected:
    explicit iQPakInputStream(bool iRandomAccess) : fRandomAccess(iRandomAccess) {}

private:
    bool fRandomAccess;
};

// A disk file; reads name their offset, so several streams may share one open file.
class cQPakFileInputStream : public iQPakInputStream
{
public:
    // iFile must outlive the stream.
    cQPakFileInputStream(const OmxFiles::Path& iPath, OmxFiles::ReadOnlyFile* iFile);

    OmxFiles::Int64 getSize() override { return OmxFiles::Int64::fromValue(fSize); }
    OmxFiles::Int64 getPosition() override { return OmxFiles::Int64::fromValue(fPosition); }
    OmxFiles::Path getSourcePath() override { return fPath; }
    OmxFiles::Int64 getSourceOffset() override { return getPosition(); }
    void seek(OmxFiles::Int64 iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;                              // [any]
    void readAt(OmxFiles::Int64 iPosition, int32_t iCount, void* oBuffer) override; // [any]

private:
    OmxFiles::Path fPath;
    OmxFiles::ReadOnlyFile* fFile;
    int64_t fSize;
    int64_t fPosition = 0;
};

// The window [start, start + length) of a parent stream, which must outlive it.
class cQPakPartialInputStream : public iQPakInputStream
{
public:
    cQPakPartialInputStream(iQPakInputStream* iParent, OmxFiles::Int64 iStart, OmxFiles::Int64 iLength);

    OmxFiles::Int64 getSize() override { return OmxFiles::Int64::fromValue(fLength); }
    OmxFiles::Int64 getPosition() override { return OmxFiles::Int64::fromValue(fPosition); }
    OmxFiles::Path getSourcePath() override { return fParent->getSourcePath(); }
    OmxFiles::Int64 getSourceOffset() override { return OmxFiles::Int64::fromValue(fStart + fPosition); }
    void seek(OmxFiles::Int64 iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;                              // [any]
    void readAt(OmxFiles::Int64 iPosition, int32_t iCount, void* oBuffer) override; // [any]

protected:
    // Reads parent bytes at a parent offset: by offset where the parent allows it, else in sequence.
    void readParent(int64_t iParentOffset, int32_t iCount, void* oBuffer); // [any]

    iQPakInputStream* fParent;
    int64_t fStart;
    int64_t fLength;
    int64_t fPosition = 0;
};

// The bytes of its parent less the CRC-32 stored in the last four; checked when the window has been
// read in sequence to its end, or at once when made with iVerifyNow.
class cQPakCRCInputStream : public cQPakPartialInputStream
{
public:
    cQPakCRCInputStream(iQPakInputStream* iParent, bool iVerifyNow);

    // Reads in sequence only: the running CRC needs every byte in order.
    bool isRandomAccess() override { return false; }

    void read(int32_t iCount, void* oBuffer) override;                              // [any]
    void readAt(OmxFiles::Int64 iPosition, int32_t iCount, void* oBuffer) override; // [any]

private:
    int64_t fCheckedUpTo = 0;
    uint32_t fCrc = 0;
};

// Its parent's bytes XOR-ed with a key stream whose byte depends only on the position.
class cQPakXOrInputStream : public iQPakInputStream
{
public:
    explicit cQPakXOrInputStream(iQPakInputStream* iParent);

    OmxFiles::Int64 getSize() override { return fParent->getSize(); }
    OmxFiles::Int64 getPosition() override { return OmxFiles::Int64::fromValue(fPosition); }
    OmxFiles::Path getSourcePath() override { return fParent->getSourcePath(); }
    OmxFiles::Int64 getSourceOffset() override { return getPosition(); }
    void seek(OmxFiles::Int64 iPosition) override;
    void read(int32_t iCount, void* oBuffer) override;                              // [any]
    void readAt(OmxFiles::Int64 iPosition, int32_t iCount, void* oBuffer) override; // [any]

private:
    iQPakInputStream* fParent;
    uint32_t fSeed;
    uint32_t fState;
    int64_t fPosition = 0;
};

// A layer string ended by a NUL, then the payload: presents the plain bytes. The layers are built on the
// first operation.
class cQPakCompositeInputStream : public iQPakInputStream
{
public:
    // iBase must outlive the stream.
    explicit cQPakCompositeInputStream(iQPakInputStream* iBase);
    ~cQPakCompositeInputStream() override;

    OmxFiles::Int64 getSize() override { return top()->getSize(); }
    OmxFiles::Int64 getPosition() override { return top()->getPosition(); }
    OmxFiles::Path getSourcePath() override { return top()->getSourcePath(); }
    OmxFiles::Int64 getSourceOffset() override { return top()->getSourceOffset(); }
    void seek(OmxFiles::Int64 iPosition) override { top()->seek(iPosition); }
    void read(int32_t iCount, void* oBuffer) override { top()->read(iCount, oBuffer); } // [any]
    void readAt(OmxFiles::Int64 iPosition, int32_t iCount, void* oBuffer) override      // [any]
    {
        top()->readAt(iPosition, iCount, oBuffer);
    }

    bool isRandomAccess() override { return top()->isRandomAccess(); }

    // Builds the layers now (they are built by the first operation otherwise).
    void buildLayers() { (void)top(); }

private:
    iQPakInputStream* top()
    {
        if (fTop == nullptr)
            build();
        return fTop;
    }
    void build();

    iQPakInputStream* fBase;
    std::unique_ptr<cQPakPartialInputStream> fPayload;
    std::vector<std::shared_ptr<iQPakInputStream>> fLayers;
    iQPakInputStream* fTop = nullptr;
};

// A packed file entry: the composite stream over a window of the packed file, owning that window.
class cQPakInternalFileInputStream : public cQPakCompositeInputStream
{
public:
    explicit cQPakInternalFileInputStream(std::shared_ptr<cQPakPartialInputStream> iWindow);
    ~cQPakInternalFileInputStream() override;

private:
    std::shared_ptr<cQPakPartialInputStream> fWindow;
};
