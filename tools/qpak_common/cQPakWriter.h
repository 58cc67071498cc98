#pragma once
// Writer of packed resource files (".qpak"): what the content tools and the tests use to make them.
#include <cstdint>
#include <string>
#include <vector>

namespace QPakWriter
{

// One file or folder to store. A folder becomes a nested packed file.
struct Item
{
    std::string fName; // UTF-8, stored as given
    std::string fData; // a file's plain bytes
    bool fFolder = false;
    std::vector<Item> fChildren; // a folder's entries
    std::string fLayers;         // a file's layer string, outermost letter first
    int64_t fLastWriteTime = 0;  // 100-ns units since 1601
    uint32_t fAttributes = 0x80; // the folder bit is added for folders
};

// The composite stream of plain bytes: the layer letters, a NUL, then the payload with the layers applied
// from the first letter to the last. Throws std::invalid_argument for a letter other than C, c and x.
std::string applyLayers(const std::string& iPlain, const std::string& iLayers);

// The bytes of one table-of-contents entry (with its padding).
std::string entryRecord(int64_t iOffset, int64_t iSize, uint32_t iAttributes, int64_t iLastWriteTime,
                        const std::string& iName);

// A whole packed file; the table of contents is stored with iTableLayers. Same input, same bytes.
std::string buildPacked(const std::vector<Item>& iItems, const std::string& iTableLayers);

// Packs raw table bytes (already a composite stream) after the given data: magic, data, table, size.
std::string assemble(const std::string& iData, const std::string& iTableComposite);

// The items of a disk folder, sorted by name; every file gets iLayers. Times from the files.
std::vector<Item> readFolder(const std::string& iFolder, const std::string& iLayers);

} // namespace QPakWriter
