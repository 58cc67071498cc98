/*
 * Builds packed resource files as byte strings. readFolder turns a disk folder into a sorted tree
 * of Items, and buildPacked walks that tree: each file's bytes are stored as a composite stream
 * from applyLayers, and each folder is stored as a whole nested packed file from a recursive call.
 * For every stored item, entryRecord adds one record to a table of contents. assemble then lays
 * out the magic word, the data, the layered table and, as the last word, the table's size. All
 * integers go out little-endian through putWord and putInt64, and the layers are a checksum
 * appended by withCrc and a byte scramble, applied in the order of their letters.
 */
#include "tools/qpak_common/cQPakWriter.h"

#include "engine/QuilloResources/QPakFormat.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace QPakWriter
{

namespace
{

// Low byte first: 0x11223344 gives 44 33 22 11.
void putWord(std::string& ioOut, uint32_t iValue)
{
    for (int i = 0; i < 4; ++i)
        ioOut += static_cast<char>((iValue >> (8 * i)) & 0xFF);
}

void putInt64(std::string& ioOut, int64_t iValue)
{
    // Low word, then high word, so all eight bytes are little-endian; a negative value goes out in
    // two's complement through the uint64_t cast.
    putWord(ioOut, static_cast<uint32_t>(static_cast<uint64_t>(iValue)));
    putWord(ioOut, static_cast<uint32_t>(static_cast<uint64_t>(iValue) >> 32));
}

std::string scramble(std::string iBytes)
{
    uint32_t state = QPakFormat::kScrambleSeed;
    // Each byte is XORed with the top byte of a linear congruential state stepped once per byte,
    // so running scramble again with the same constants restores the bytes.
    for (char& c : iBytes)
    {
        state = state * QPakFormat::kScrambleMultiplier + QPakFormat::kScrambleAddend;
        c = static_cast<char>(static_cast<uint8_t>(c) ^ static_cast<uint8_t>(state >> 24));
    }
    return iBytes;
}

std::string withCrc(std::string iBytes)
{
    // zlib's crc32, independent of the reader's own table.
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* data = reinterpret_cast<const Bytef*>(iBytes.data());
    for (size_t done = 0; done < iBytes.size();)
    {
        // zlib's crc32 takes a uInt length, so the data goes in chunks of at most 2^30 bytes, with
        // the CRC carried from chunk to chunk.
        const auto n = static_cast<uInt>(std::min<size_t>(iBytes.size() - done, 1u << 30));
        crc = crc32(crc, data + done, n);
        done += n;
    }
    // The CRC of all the bytes before it is appended as one little-endian word, making the payload
    // 4 bytes longer.
    putWord(iBytes, static_cast<uint32_t>(crc));
    return iBytes;
}

// 100-ns units since 1601 from a file's modification time.
int64_t fileTimeOf(const std::string& iPath)
{
    struct stat st = {};
    // A path that stat cannot read gets time 0.
    if (::stat(iPath.c_str(), &st) != 0)
        return 0;
    constexpr int64_t kEpoch = 116444736000000000;
    // tv_sec times 10,000,000 and tv_nsec divided by 100 are both in 100-ns units, shifted by
    // kEpoch.
    return kEpoch + static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

} // namespace

std::string applyLayers(const std::string& iPlain, const std::string& iLayers)
{
    std::string payload = iPlain;
    // Letters are applied in order: with "xC" the payload is scrambled first and the checksum is
    // then taken over the scrambled bytes.
    for (const char letter : iLayers)
    {
        if (letter == QPakFormat::kLayerCrcAtOpen || letter == QPakFormat::kLayerCrcWhileReading)
            payload = withCrc(std::move(payload));
        else if (letter == QPakFormat::kLayerScramble)
            payload = scramble(std::move(payload));
        else
            throw std::invalid_argument(std::string("unknown layer letter '") + letter + "'");
    }
    // The letters stay unlayered ahead of the NUL; only the payload after it carries the layers.
    return iLayers + '\0' + payload;
}

std::string entryRecord(int64_t iOffset, int64_t iSize, uint32_t iAttributes, int64_t iLastWriteTime,
                        const std::string& iName)
{
    std::string out;
    // Offset and size take 8 bytes each, then come the attributes, two zero words, three 8-byte
    // values of which only the middle holds the write time, and the name's byte length: 56 bytes
    // before the name.
    putInt64(out, iOffset);
    putInt64(out, iSize);
    putWord(out, iAttributes);
    putWord(out, 0);
    putWord(out, 0);
    putInt64(out, 0);
    putInt64(out, iLastWriteTime);
    putInt64(out, 0);
    putWord(out, static_cast<uint32_t>(iName.size()));
    out += iName;
    // NUL padding to a multiple of 4: a 5-byte name gets 3 more bytes, a 4-byte name none.
    if (iName.size() % 4 != 0)
        out.append(4 - iName.size() % 4, '\0');
    return out;
}

std::string assemble(const std::string& iData, const std::string& iTableComposite)
{
    std::string out;
    putWord(out, static_cast<uint32_t>(QPakFormat::kMagic));
    out += iData;
    out += iTableComposite;
    putWord(out, static_cast<uint32_t>(iTableComposite.size()));
    return out;
}

std::string buildPacked(const std::vector<Item>& iItems, const std::string& iTableLayers)
{
    std::string data;
    std::string table;
    for (const Item& item : iItems)
    {
        // A folder is stored as a complete packed file of its children with the same table layers;
        // a folder's own fLayers and fData are not used.
        const std::string stored =
            item.fFolder ? buildPacked(item.fChildren, iTableLayers) : applyLayers(item.fData, item.fLayers);
        // Offsets count from the start of the packed file, past the 4-byte magic that assemble
        // puts first: the first item sits at 4, the next at 4 plus the first one's stored size.
        const int64_t offset = 4 + static_cast<int64_t>(data.size());
        data += stored;
        // The folder bit follows fFolder whatever fAttributes held: it is set for folders and
        // cleared for files.
        const uint32_t attributes = item.fFolder ? item.fAttributes | QPakFormat::kFolderAttribute
                                                 : item.fAttributes & ~QPakFormat::kFolderAttribute;
        table += entryRecord(offset, static_cast<int64_t>(stored.size()), attributes, item.fLastWriteTime,
                             item.fName);
    }
    return assemble(data, applyLayers(table, iTableLayers));
}

std::vector<Item> readFolder(const std::string& iFolder, const std::string& iLayers)
{
    std::vector<std::filesystem::path> children;
    for (const auto& entry : std::filesystem::directory_iterator(iFolder))
        children.push_back(entry.path());
    // Sorting by path makes the item order, and so the output bytes, independent of the order the
    // directory lists its entries.
    std::sort(children.begin(), children.end());
    std::vector<Item> items;
    for (const auto& child : children)
    {
        Item item;
        item.fName = child.filename().string();
        item.fLastWriteTime = fileTimeOf(child.string());
        if (std::filesystem::is_directory(child))
        {
            item.fFolder = true;
            // iLayers is passed down, so files at every depth get the same layers.
            item.fChildren = readFolder(child.string(), iLayers);
        }
        else
        {
            std::ifstream in(child, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            if (!in)
                throw std::runtime_error("cannot read " + child.string());
            item.fData = bytes.str();
            item.fLayers = iLayers;
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace QPakWriter
