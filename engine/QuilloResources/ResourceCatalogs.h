#pragma once
// Catalogs over folders and packed files, the holders that keep what a stream or catalog reads alive,
// catalog entries, and whole-resource readers.
#include "engine/QuilloResources/cQPakCatalog.h"
#include "engine/QuilloResources/iZRResourceCatalog.h"
#include "platform/common/OmxAudioFiles.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class iIOResourceInstance;

// A link of the chain of objects a stream or catalog reads through; each keeps its parent alive and
// releases its own object first.
class scZRResourceInputStreamParent
{
public:
    explicit scZRResourceInputStreamParent(std::shared_ptr<scZRResourceInputStreamParent> iParent)
        : fParent(std::move(iParent))
    {
    }
    virtual ~scZRResourceInputStreamParent() = default;

private:
    std::shared_ptr<scZRResourceInputStreamParent> fParent;
};

class scZRResourceInputStreamFileParent : public scZRResourceInputStreamParent
{
public:
    // Opens the file for reading.
    explicit scZRResourceInputStreamFileParent(const OmxFiles::Path& iPath);
    OmxFiles::ReadOnlyFile* getFile() { return fFile.get(); }

private:
    std::unique_ptr<OmxFiles::ReadOnlyFile> fFile;
};

class scZRResourceInputStreamStreamParent : public scZRResourceInputStreamParent
{
public:
    scZRResourceInputStreamStreamParent(std::shared_ptr<scZRResourceInputStreamFileParent> iFile,
                                        const OmxFiles::Path& iPath);
    cQPakFileInputStream* getStream() { return fStream.get(); }

private:
    std::unique_ptr<cQPakFileInputStream> fStream;
};

class scZRResourceInputStreamQPakCatalogParent : public scZRResourceInputStreamParent
{
public:
    scZRResourceInputStreamQPakCatalogParent(std::shared_ptr<scZRResourceInputStreamParent> iParent,
                                             std::shared_ptr<cQPakCatalog> iCatalog)
        : scZRResourceInputStreamParent(std::move(iParent)), fCatalog(std::move(iCatalog))
    {
    }
    ~scZRResourceInputStreamQPakCatalogParent() override { fCatalog.reset(); }

private:
    std::shared_ptr<cQPakCatalog> fCatalog;
};

// A catalog over a disk folder: its children as listed when it was made.
class cZRExternalResourceCatalog : public iZRResourceCatalog
{
public:
    // No entries (the root of a domain gets its one entry through addChild).
    cZRExternalResourceCatalog() = default;
    explicit cZRExternalResourceCatalog(const OmxFiles::Path& iFolder);
    void addChild(const OmxFiles::Path& iPath, const std::u16string& iName);

    int getResourceCount() override { return static_cast<int>(fChildren.size()); }
    void getResourceName(int iIndex, int32_t oName[kResourceNameBufferSize]) override;
    int getEntryModifiedTime(int iIndex) override;
    void getPhysicalLocation(int iIndex, int* oOffsetHigh, int* oOffsetLow, int iMaxLength,
                             int32_t* oPath) override;
    int findResource(const int32_t* iName) override;
    bool isSubCatalog(int iIndex) override;
    iZRResourceCatalog* openSubCatalog(int iIndex) override;
    iZRResourceInputStream* openFile(int iIndex) override;

private:
    struct NoCaseLess
    {
        bool operator()(const std::u16string& iA, const std::u16string& iB) const;
    };
    // What the listing saw; a child added by name is asked of the system each time.
    enum eKind : signed char
    {
        eKind_Unknown,
        eKind_File,
        eKind_Folder
    };
    void addChild(const OmxFiles::Path& iPath, const std::u16string& iName, eKind iKind);
    bool isFolder(int iIndex) const;

    std::vector<eKind> fKinds;
    std::vector<OmxFiles::Path> fChildren;
    std::vector<std::u16string> fNames;
    std::map<std::u16string, int, NoCaseLess> fIndex;
};

// A catalog over a packed file (or a folder entry of one), at a base offset in its disk file.
class cZRQPakResourceCatalog : public iZRResourceCatalog
{
public:
    cZRQPakResourceCatalog(std::shared_ptr<scZRResourceInputStreamParent> iHolder,
                           OmxFiles::Int64 iBaseOffset, std::shared_ptr<cQPakCatalog> iCatalog);
    ~cZRQPakResourceCatalog() override;

    int getResourceCount() override { return fCatalog->getEntryCount(); }
    void getResourceName(int iIndex, int32_t oName[kResourceNameBufferSize]) override;
    int getEntryModifiedTime(int iIndex) override;
    void getPhysicalLocation(int iIndex, int* oOffsetHigh, int* oOffsetLow, int iMaxLength,
                             int32_t* oPath) override;
    int findResource(const int32_t* iName) override;
    bool isSubCatalog(int iIndex) override;
    iZRResourceCatalog* openSubCatalog(int iIndex) override;
    iZRResourceInputStream* openFile(int iIndex) override;

private:
    std::shared_ptr<scZRResourceInputStreamParent> fHolder;
    OmxFiles::Int64 fBaseOffset;
    std::shared_ptr<cQPakCatalog> fCatalog;
};

// The stream of one resource: a plain file or a packed entry, with the holders it reads through.
class cZRQPakResourceFile : public iZRResourceInputStream
{
public:
    cZRQPakResourceFile(std::shared_ptr<scZRResourceInputStreamParent> iHolder,
                        std::shared_ptr<iQPakInputStream> iStream);
    ~cZRQPakResourceFile() override;

    int getSize() override;
    void seek(int iPosition) override;
    int read(int iCount, void* oBuffer) override;                  // [any]
    int readAt(int iPosition, int iCount, void* oBuffer) override; // [any]
    void getPhysicalLocation(int* oOffsetHigh, int* oOffsetLow, int iMaxLength, int32_t* oPath) override;
    int64_t getSize64() override { return fStream->getSize().getValue(); }

private:
    std::shared_ptr<scZRResourceInputStreamParent> fHolder;
    std::shared_ptr<iQPakInputStream> fStream;
};

// One entry of a catalog; keeps the catalog, and what it reads through, alive.
class cResourceCatalogEntry
{
public:
    cResourceCatalogEntry() = default;
    cResourceCatalogEntry(std::shared_ptr<iZRResourceCatalog> iCatalog, int iIndex)
        : fCatalog(std::move(iCatalog)), fIndex(iIndex)
    {
    }
    std::shared_ptr<iZRResourceCatalog> getCatalog() const { return fCatalog; }
    int getIndex() const { return fIndex; }
    bool isValid() const { return fCatalog != nullptr; }
    std::u16string getName() const;
    // Raises xZRException "Could not open file (<name>)" when the catalog cannot open it. // [any]
    std::shared_ptr<iZRResourceInputStream> openFile() const;

private:
    std::shared_ptr<iZRResourceCatalog> fCatalog;
    int fIndex = -1;
};

// A byte reader over bytes the caller holds.
using cRawByteReader = OmxAudioFiles::MemoryByteReader;

// The top catalog of a domain: its folder's catalog, or a packed catalog when the domain's path is a
// packed file; null when the folder does not exist.
std::shared_ptr<iZRResourceCatalog> openResourceCatalog(iIOResourceInstance& iIO, const char* iDomain);

// A stream over one plain disk file; the file layer's errors reach the caller.
std::shared_ptr<iZRResourceInputStream> OpenResourceFileStream(const std::u16string& iPath);

// The whole resource; 2 GiB or more raises xZRException. // [any]
void ReadResourceBytes(iZRResourceInputStream& iStream, std::vector<uint8_t>& oBytes);
std::string ReadResourceText(iZRResourceInputStream& iStream);

// Decodes a WAV image into interleaved floats; false when reading the samples failed (header errors
// raise the WAV reader's exception).
bool parseWav(int iSize, const void* iData, std::vector<float>& oSamples, int* oChannels);
