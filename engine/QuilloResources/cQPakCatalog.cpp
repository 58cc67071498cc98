/*
 * Reads a packed file's table of contents once, then serves name lookups and streams from it. The
 * constructor checks the magic word at offset 0 and takes the table size from the file's last four
 * bytes. It reads that many bytes just before them through a window and a composite stream, and
 * parses the entries back to back with ReadQPakCatalogEntry. The entries are then sorted
 * case-insensitively so findEntry can binary-search them. Opening an entry makes a window over the
 * same stream at the entry's offset and size; a sub-catalog keeps that window alive itself.
 */
#include "engine/QuilloResources/cQPakCatalog.h"

#include "engine/QuilloResources/QPakFormat.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"

#include <algorithm>

namespace
{

const uint8_t* readWord(const uint8_t* iCursor, const uint8_t* iEnd, uint32_t& oValue)
{
    int32_t v = 0;
    iCursor = ReadLittleInt32(iCursor, iEnd, &v);
    oValue = static_cast<uint32_t>(v);
    return iCursor;
}

// A 64-bit field: low word first, then high word.
const uint8_t* readInt64(const uint8_t* iCursor, const uint8_t* iEnd, OmxFiles::Int64& oValue)
{
    uint32_t low = 0, high = 0;
    iCursor = readWord(iCursor, iEnd, low);
    iCursor = readWord(iCursor, iEnd, high);
    oValue = OmxFiles::Int64(static_cast<int32_t>(high), low);
    return iCursor;
}

// The one order used both to sort the entries and to search them; findEntry's lower_bound is only
// correct while the two agree.
bool lessNoCase(const cQPakCatalogEntry& iA, const cQPakCatalogEntry& iB)
{
    return CompareWideNoCase(iA.fName, iB.fName) < 0;
}

} // namespace

bool DecodeUTF8ToUTF32(const uint8_t* iBegin, const uint8_t* iEnd, std::u32string& oText)
{
    oText.clear();
    std::u16string units;
    try
    {
        units = UTF16FromUTF8(
            std::string(reinterpret_cast<const char*>(iBegin), static_cast<size_t>(iEnd - iBegin)));
    }
    catch (const std::runtime_error&)
    {
        // Input the strict decoder rejects ends here, with oText left empty.
        return false;
    }
    // The strict decoder gives well-formed UTF-16: a high surrogate is always followed by a low one.
    for (size_t i = 0; i < units.size(); ++i)
    {
        const char32_t u = units[i];
        // A high surrogate joins the next unit, and the index skips that unit: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF)
            oText += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
        else
            oText += u;
    }
    return true;
}

// An entry is 56 bytes of fixed fields (two 64-bit values, three words, three 64-bit times, the
// name length), then the UTF-8 name padded to a multiple of four.
const uint8_t* ReadQPakCatalogEntry(const uint8_t* iCursor, const uint8_t* iEnd, cQPakCatalogEntry& oEntry)
{
    iCursor = readInt64(iCursor, iEnd, oEntry.fDataOffset);
    iCursor = readInt64(iCursor, iEnd, oEntry.fDataSize);
    iCursor = readWord(iCursor, iEnd, oEntry.fAttributes);
    iCursor = readWord(iCursor, iEnd, oEntry.fSpare1);
    iCursor = readWord(iCursor, iEnd, oEntry.fSpare2);
    iCursor = readInt64(iCursor, iEnd, oEntry.fFirstTime);
    iCursor = readInt64(iCursor, iEnd, oEntry.fLastWriteTime);
    iCursor = readInt64(iCursor, iEnd, oEntry.fThirdTime);
    uint32_t length = 0;
    iCursor = readWord(iCursor, iEnd, length);
    // The length is checked against the format's limit before the bounds, so an oversized value is
    // reported as an invalid length rather than as running past the end.
    if (length > static_cast<uint32_t>(QPakFormat::kMaxNameLength))
        throw xZREOFException("Invalid format (invalid file name length)");
    oEntry.fName.clear();
    if (length == 0)
        return iCursor;
    if (static_cast<uint32_t>(iEnd - iCursor) < length)
        QRV_THROW(xEOFException());
    std::u32string points;
    // Every code point is still appended after a bad one; the entry is rejected as a whole after
    // the loop.
    bool valid = DecodeUTF8ToUTF32(iCursor, iCursor + length, points);
    for (const char32_t c : points)
    {
        const auto unit = static_cast<char16_t>(c & 0xFFFF);
        // A name is one name: no separator or terminator may appear in it, also by folding.
        valid = valid && unit != 0 && unit != u'/' && unit != u'\\';
        oEntry.fName += unit;
    }
    if (!valid)
        throw xZREOFException("Invalid format (invalid UTF characters in file name)");
    // Rounds up to four bytes: a 5-byte name takes 8, an 8-byte name stays 8.
    const uint32_t padded = (length + 3) & ~3u;
    // The padding may end exactly at the table's end; a shorter table still holds the whole name.
    return iCursor + std::min<size_t>(padded, static_cast<size_t>(iEnd - iCursor));
}

cQPakCatalog::cQPakCatalog(iQPakInputStream* iStream) : fStream(iStream)
{
    uint8_t word[4];
    int32_t value = 0;
    fStream->seek(OmxFiles::Int64(0));
    fStream->read(4, word);
    ReadLittleInt32(word, word + 4, &value);
    if (value != QPakFormat::kMagic)
        throw xZRFormatException("Invalid format (not QPak file)");

    const int64_t size = fStream->getSize().getValue();
    fStream->seek(OmxFiles::Int64::fromValue(size - 4));
    fStream->read(4, word);
    ReadLittleInt32(word, word + 4, &value);
    // Seen as unsigned, a negative size is also far above the limit and is refused.
    if (static_cast<uint32_t>(value) > static_cast<uint32_t>(QPakFormat::kMaxTableSize))
        throw xZRFormatException("Invalid format (invalid table of contents size)");
    // An empty table stores not even a layer string: the catalog is empty.
    if (value == 0)
        return;

    std::vector<uint8_t> table;
    {
        // The table sits just before the 4-byte trailer: for a 1000-byte file with a 100-byte
        // table it spans offsets 896 to 996.
        cQPakPartialInputStream window(fStream, OmxFiles::Int64::fromValue(size - 4 - value),
                                       OmxFiles::Int64(value));
        cQPakCompositeInputStream composite(&window);
        const auto length = static_cast<int32_t>(composite.getSize().getLow());
        if (length > 0)
        {
            table.resize(static_cast<size_t>(length));
            composite.read(length, table.data());
        }
    }
    const uint8_t* cursor = table.data();
    const uint8_t* const end = cursor + table.size();
    // Each call returns the next entry's start; parsing stops only at the table's end, and a name
    // running past it throws.
    while (cursor < end)
    {
        cQPakCatalogEntry entry;
        cursor = ReadQPakCatalogEntry(cursor, end, entry);
        fEntries.push_back(std::move(entry));
    }
    // The stable sort keeps table order among names equal but for case, so findEntry lands on the
    // first of them.
    std::stable_sort(fEntries.begin(), fEntries.end(), lessNoCase);
}

cQPakCatalog::~cQPakCatalog() = default;

int cQPakCatalog::findEntry(const std::u16string& iName) const
{
    cQPakCatalogEntry key;
    key.fName = iName;
    const auto it = std::lower_bound(fEntries.begin(), fEntries.end(), key, lessNoCase);
    if (it == fEntries.end() || CompareWideNoCase(it->fName, iName) != 0)
        return -1;
    return static_cast<int>(it - fEntries.begin());
}

std::shared_ptr<cQPakPartialInputStream> cQPakCatalog::makeWindow(int iIndex)
{
    // No range check: iIndex must be in [0, getEntryCount()).
    const cQPakCatalogEntry& e = fEntries[static_cast<size_t>(iIndex)];
    return std::make_shared<cQPakPartialInputStream>(fStream, e.fDataOffset, e.fDataSize);
}

cQPakCatalog* cQPakCatalog::openSubCatalog(int iIndex)
{
    return new cQPakInternalSubCatalog(makeWindow(iIndex));
}

iQPakInputStream* cQPakCatalog::openFile(int iIndex)
{
    return new cQPakInternalFileInputStream(makeWindow(iIndex));
}

// The base is built first, from the raw pointer while iWindow still holds it, and parses the
// nested table then. Only afterwards is the pointer moved into fWindow, which keeps the stream the
// base reads alive as long as this object.
cQPakInternalSubCatalog::cQPakInternalSubCatalog(std::shared_ptr<cQPakPartialInputStream> iWindow)
    : cQPakCatalog(iWindow.get()), fWindow(std::move(iWindow))
{
}

cQPakInternalSubCatalog::~cQPakInternalSubCatalog() = default;
