/*
 * Reads a packed resource file through a chain of input streams: a file stream at the bottom,
 * windows that expose a byte range of a parent, a CRC layer that checks a trailing four-byte
 * checksum, and a scrambling layer that undoes a key-stream XOR. The composite's build reads a
 * zero-terminated string of layer letters from its base, wraps the bytes after it in a window, and
 * stacks one layer per letter. The first letter becomes the top layer that callers read. Windows
 * pass random access through only when their parent supports it; the CRC and scrambling layers
 * read in order only and throw on readAt. Each stream keeps its own position, and parents are held
 * by raw pointer.
 */
#include "engine/QuilloResources/QPakStreams.h"

#include "engine/QuilloResources/QPakFormat.h"
#include "platform/common/ZRExceptions.h"

#include <algorithm>
#include <array>

namespace
{

// The largest piece read or decoded at once, and the buffer size of the CRC check made at open.
constexpr int32_t kChunk = 65536;

// Computed at compile time: entry i is i passed through eight right shifts, each XOR-ing the
// constant when the bit shifted out was 1.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// A read of iCount bytes at iPosition fits in a stream of iSize bytes.
bool fits(int64_t iPosition, int32_t iCount, int64_t iSize)
{
    // Compares the count against the remaining room instead of adding position and count, so no
    // sum can overflow. Position 10 and count 6 in a size of 15 fail because 6 > 5; a zero count
    // at position == size fits.
    return iCount >= 0 && iPosition >= 0 && iPosition <= iSize && iCount <= iSize - iPosition;
}

[[noreturn]] void throwBeyondFile()
{
    throw xZREOFException("End of file error (trying to read beyond end of file)");
}
[[noreturn]] void throwBeyondData()
{
    throw xZREOFException("End of file error (trying to read beyond end of data)");
}
[[noreturn]] void throwNoRandomAccess()
{
    throw xZRException("Random access not support by stream");
}

} // namespace

uint32_t Crc32Update(const uint8_t* iBegin, const uint8_t* iEnd, uint32_t iCrc)
{
    // The incoming value and the result are both inverted, so chained calls over consecutive
    // pieces, starting from 0, equal one call over all the bytes.
    uint32_t c = ~iCrc;
    const uint8_t* p = iBegin;
    // Four bytes per round only unrolls the loop; the loop below finishes the last zero to three
    // bytes.
    for (; iEnd - p >= 4; p += 4)
    {
        c = kCrcTable[(c ^ p[0]) & 0xFF] ^ (c >> 8);
        c = kCrcTable[(c ^ p[1]) & 0xFF] ^ (c >> 8);
        c = kCrcTable[(c ^ p[2]) & 0xFF] ^ (c >> 8);
        c = kCrcTable[(c ^ p[3]) & 0xFF] ^ (c >> 8);
    }
    for (; p < iEnd; ++p)
        c = kCrcTable[(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

// ---- file

cQPakFileInputStream::cQPakFileInputStream(const OmxFiles::Path& iPath, OmxFiles::ReadOnlyFile* iFile)
    : iQPakInputStream(true), fPath(iPath), fFile(iFile), fSize(iFile->getSize().getValue())
{
}

void cQPakFileInputStream::seek(OmxFiles::Int64 iPosition)
{
    const int64_t p = iPosition.getValue();
    // Seeking to exactly fSize is allowed: at the end, only a zero-byte read succeeds.
    if (p < 0 || p > fSize)
        throw xZREOFException("Seek error (file position unreachable)");
    fPosition = p;
}

void cQPakFileInputStream::read(int32_t iCount, void* oBuffer)
{
    readAt(OmxFiles::Int64::fromValue(fPosition), iCount, oBuffer);
    // The position moves only after readAt succeeded, so a failed read leaves it unchanged.
    fPosition += iCount;
}

void cQPakFileInputStream::readAt(OmxFiles::Int64 iPosition, int32_t iCount, void* oBuffer)
{
    if (!fits(iPosition.getValue(), iCount, fSize))
        throwBeyondFile();
    // A zero-count read checks the bounds but never touches the file.
    if (iCount > 0)
        fFile->read(iPosition, static_cast<uint32_t>(iCount), oBuffer);
}

// ---- window

cQPakPartialInputStream::cQPakPartialInputStream(iQPakInputStream* iParent, OmxFiles::Int64 iStart,
                                                 OmxFiles::Int64 iLength)
    : iQPakInputStream(iParent->isRandomAccess()), fParent(iParent), fStart(iStart.getValue()),
      fLength(iLength.getValue())
{
    // seek(0) throws when the length is negative, so a window with a negative length is never
    // constructed.
    seek(OmxFiles::Int64(0));
}

void cQPakPartialInputStream::seek(OmxFiles::Int64 iPosition)
{
    const int64_t p = iPosition.getValue();
    if (p < 0 || p > fLength)
        throw xZREOFException("Seek error (position unreachable)");
    fPosition = p;
}

void cQPakPartialInputStream::readParent(int64_t iParentOffset, int32_t iCount, void* oBuffer)
{
    if (fParent->isRandomAccess())
    {
        // A random-access parent is read without moving its position.
        fParent->readAt(OmxFiles::Int64::fromValue(iParentOffset), iCount, oBuffer);
        return;
    }
    // A layer beneath belongs to this window alone, so moving its position disturbs nobody.
    if (fParent->getPosition().getValue() != iParentOffset)
        fParent->seek(OmxFiles::Int64::fromValue(iParentOffset));
    fParent->read(iCount, oBuffer);
}

void cQPakPartialInputStream::read(int32_t iCount, void* oBuffer)
{
    if (!fits(fPosition, iCount, fLength))
        throwBeyondData();
    // A window starting at parent offset 100, at position 20, reads from parent offset 120.
    readParent(fStart + fPosition, iCount, oBuffer);
    fPosition += iCount;
}

void cQPakPartialInputStream::readAt(OmxFiles::Int64 iPosition, int32_t iCount, void* oBuffer)
{
    if (!fits(iPosition.getValue(), iCount, fLength))
        throwBeyondData();
    // Goes straight to the parent's readAt and leaves fPosition unchanged; a CRC or scrambling
    // parent throws here.
    fParent->readAt(OmxFiles::Int64::fromValue(fStart + iPosition.getValue()), iCount, oBuffer);
}

// ---- CRC layer

cQPakCRCInputStream::cQPakCRCInputStream(iQPakInputStream* iParent, bool iVerifyNow)
    : cQPakPartialInputStream(iParent, OmxFiles::Int64(0),
                              OmxFiles::Int64::fromValue(iParent->getSize().getValue() - 4))
{
    // The window covers all but the parent's last four bytes, which hold the stored CRC. Verifying
    // at open reads the whole payload once, which checks the CRC on reaching the end, then returns
    // to 0. fCheckedUpTo stays at the end, so later reads are not summed again.
    if (iVerifyNow)
    {
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(fLength, kChunk)));
        for (int64_t left = fLength; left > 0;)
        {
            const auto n = static_cast<int32_t>(std::min<int64_t>(left, kChunk));
            read(n, chunk.data());
            left -= n;
        }
        // An empty payload has nothing to read, so a zero-byte read still compares the stored
        // value with the CRC of no bytes.
        if (fLength == 0)
            read(0, nullptr);
        seek(OmxFiles::Int64(0));
    }
}

void cQPakCRCInputStream::read(int32_t iCount, void* oBuffer)
{
    if (!fits(fPosition, iCount, fLength))
        throwBeyondData();
    auto* out = static_cast<uint8_t*>(oBuffer);
    // Bytes below fCheckedUpTo were already summed (before a seek back), so they are passed
    // through unsummed. Checked up to 100, position 90, count 30: ten bytes pass through and
    // twenty are summed.
    if (fPosition < fCheckedUpTo)
    {
        const auto again = static_cast<int32_t>(std::min<int64_t>(iCount, fCheckedUpTo - fPosition));
        cQPakPartialInputStream::read(again, out);
        iCount -= again;
        out += again;
        if (fPosition < fCheckedUpTo)
            return;
    }
    cQPakPartialInputStream::read(iCount, out);
    fCrc = Crc32Update(out, out + iCount, fCrc);
    fCheckedUpTo = fPosition;
    // The stored value is checked as soon as the summed part reaches the end of the window.
    if (fCheckedUpTo == fLength)
    {
        uint8_t stored[4];
        // Read just past the window through readParent, which seeks a sequential parent there
        // first.
        readParent(fLength, 4, stored);
        // Little-endian: the stored bytes 01 02 03 04 give 0x04030201.
        const uint32_t value = static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8 |
                               static_cast<uint32_t>(stored[2]) << 16 |
                               static_cast<uint32_t>(stored[3]) << 24;
        if (value != fCrc)
            throw xZRFormatException("CRC error (data is corrupt)");
    }
}

void cQPakCRCInputStream::readAt(OmxFiles::Int64, int32_t, void*)
{
    // The running CRC needs the bytes in order, so reads at arbitrary positions are refused.
    throwNoRandomAccess();
}

// ---- scrambling layer

cQPakXOrInputStream::cQPakXOrInputStream(iQPakInputStream* iParent)
    : iQPakInputStream(false), fParent(iParent), fSeed(QPakFormat::kScrambleSeed), fState(fSeed)
{
    seek(OmxFiles::Int64(0));
}

void cQPakXOrInputStream::seek(OmxFiles::Int64 iPosition)
{
    const int64_t target = iPosition.getValue();
    // The target may equal the parent's size, which is the end.
    if (target < 0 || target > fParent->getSize().getValue())
        throw xZREOFException("Seek error (position unreachable)");
    int64_t c = fPosition;
    if (target != c)
    {
        // The key stream cannot run backwards, so going back restarts from the seed: 500 to 200
        // costs 200 steps, 200 to 500 costs 300.
        if (target < c)
        {
            fState = fSeed;
            c = 0;
        }
        // After c steps fState is the state just before the key byte of position c.
        for (; c < target; ++c)
            fState = fState * QPakFormat::kScrambleMultiplier + QPakFormat::kScrambleAddend;
    }
    fPosition = target;
}

void cQPakXOrInputStream::read(int32_t iCount, void* oBuffer)
{
    // A count of zero or less returns without any bounds check.
    if (iCount < 1)
        return;
    // Decoded in place in the caller's buffer, so reading allocates nothing.
    if (fParent->getPosition().getValue() != fPosition)
        fParent->seek(OmxFiles::Int64::fromValue(fPosition));
    auto* out = static_cast<uint8_t*>(oBuffer);
    while (iCount > 0)
    {
        const int32_t n = std::min(iCount, kChunk);
        fParent->read(n, out);
        uint32_t state = fState;
        for (int32_t i = 0; i < n; ++i)
        {
            // Each byte first advances the state, then XORs its top 8 bits, so byte 0 uses the
            // seed's first successor.
            state = state * QPakFormat::kScrambleMultiplier + QPakFormat::kScrambleAddend;
            out[i] ^= static_cast<uint8_t>(state >> 24);
        }
        fState = state;
        fPosition += n;
        out += n;
        iCount -= n;
    }
}

void cQPakXOrInputStream::readAt(OmxFiles::Int64, int32_t, void*)
{
    throwNoRandomAccess();
}

// ---- composite

cQPakCompositeInputStream::cQPakCompositeInputStream(iQPakInputStream* iBase)
    : iQPakInputStream(true), fBase(iBase)
{
}

cQPakCompositeInputStream::~cQPakCompositeInputStream() = default;

void cQPakCompositeInputStream::build()
{
    std::string letters;
    // Starts from the base's first byte, whatever the base's position was.
    fBase->seek(OmxFiles::Int64(0));
    for (;;)
    {
        char c = 0;
        // A base with no zero byte ends with the base's end-of-data exception.
        fBase->read(1, &c);
        if (c == 0)
            break;
        letters += c;
    }
    const int64_t size = fBase->getSize().getValue();
    // The count includes the terminator: letters "Cx" give k = 3, so the payload window starts at
    // base offset 3 and spans size - 3 bytes.
    const int64_t k = static_cast<int64_t>(letters.size()) + 1;
    auto payload = std::make_unique<cQPakPartialInputStream>(fBase, OmxFiles::Int64::fromValue(k),
                                                             OmxFiles::Int64::fromValue(size - k));
    iQPakInputStream* current = payload.get();
    std::vector<std::shared_ptr<iQPakInputStream>> layers;
    // Reversed: the last letter wraps the payload first, so the first letter ends up as the top
    // layer.
    for (auto it = letters.rbegin(); it != letters.rend(); ++it)
    {
        std::shared_ptr<iQPakInputStream> layer;
        // 'C' verifies the whole payload now, during build; 'c' checks it only when reading
        // reaches the end.
        if (*it == QPakFormat::kLayerCrcAtOpen || *it == QPakFormat::kLayerCrcWhileReading)
            layer = std::make_shared<cQPakCRCInputStream>(current, *it == QPakFormat::kLayerCrcAtOpen);
        else if (*it == QPakFormat::kLayerScramble)
            layer = std::make_shared<cQPakXOrInputStream>(current);
        else
            throw xZRFormatException("Invalid format (invalid composite stream format)");
        layers.push_back(layer);
        current = layer.get();
    }
    // The members change only after every layer was built, so an unknown letter or a CRC error
    // leaves the object as it was.
    fPayload = std::move(payload);
    fLayers = std::move(layers);
    fTop = current;
}

// The shared pointer keeps the window alive, while the base class holds only its raw pointer.
cQPakInternalFileInputStream::cQPakInternalFileInputStream(std::shared_ptr<cQPakPartialInputStream> iWindow)
    : cQPakCompositeInputStream(iWindow.get()), fWindow(std::move(iWindow))
{
}

cQPakInternalFileInputStream::~cQPakInternalFileInputStream() = default;
