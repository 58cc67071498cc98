#pragma once
// The table of contents of a packed resource file, read once and searched by name.
#include "engine/QuilloResources/QPakStreams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One entry of a packed file's table of contents.
struct cQPakCatalogEntry
{
    OmxFiles::Int64 fDataOffset; // from the start of the packed file holding the catalog
    OmxFiles::Int64 fDataSize;
    uint32_t fAttributes = 0; // bit 0x10: the data is a nested packed file
    uint32_t fSpare1 = 0;
    uint32_t fSpare2 = 0;
    OmxFiles::Int64 fFirstTime;
    OmxFiles::Int64 fLastWriteTime; // 100-ns units since 1601
    OmxFiles::Int64 fThirdTime;
    std::u16string fName; // one 16-bit character per code point (its low 16 bits)
};

// Strict UTF-8 (no overlong forms, surrogates, values above U+10FFFF or truncated sequences) to code
// points; false at the first invalid sequence. // [any]
bool DecodeUTF8ToUTF32(const uint8_t* iBegin, const uint8_t* iEnd, std::u32string& oText);

// Parses one entry at iCursor and returns the start of the next one.
const uint8_t* ReadQPakCatalogEntry(const uint8_t* iCursor, const uint8_t* iEnd, cQPakCatalogEntry& oEntry);

// The catalog of one packed file, read from a stream that must outlive it.
class cQPakCatalog
{
public:
    explicit cQPakCatalog(iQPakInputStream* iStream);
    virtual ~cQPakCatalog();
    cQPakCatalog(const cQPakCatalog&) = delete;
    cQPakCatalog& operator=(const cQPakCatalog&) = delete;

    int getEntryCount() const { return static_cast<int>(fEntries.size()); }
    cQPakCatalogEntry getEntry(int iIndex) const { return fEntries[static_cast<size_t>(iIndex)]; }
    // The entry of that name, case-insensitively (the first in table order among case-twins); -1 if none.
    int findEntry(const std::u16string& iName) const;
    // A nested packed file's catalog / a file entry's stream; the caller owns the result.
    cQPakCatalog* openSubCatalog(int iIndex);
    iQPakInputStream* openFile(int iIndex);
    iQPakInputStream* getStream() const { return fStream; }

private:
    std::shared_ptr<cQPakPartialInputStream> makeWindow(int iIndex);

    iQPakInputStream* fStream;
    std::vector<cQPakCatalogEntry> fEntries;
};

// The catalog of a folder entry, owning the window of the packed file it reads.
class cQPakInternalSubCatalog : public cQPakCatalog
{
public:
    explicit cQPakInternalSubCatalog(std::shared_ptr<cQPakPartialInputStream> iWindow);
    ~cQPakInternalSubCatalog() override;

private:
    std::shared_ptr<cQPakPartialInputStream> fWindow;
};
