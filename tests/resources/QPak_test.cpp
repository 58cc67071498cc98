/*
 * Tests the QPak packed-file format: the CRC function, entry streams through each layer string,
 * stream ends and seeks, CRC checking, and the catalog's sorting, lookup, limits and format
 * errors. Files are built in memory with QPakWriter, written under a TempRoot and opened with
 * OpenedPak, whose catalog opens entries as streams. Hand-built tables from entryRecord, assemble
 * and applyLayers reach cases the writer never makes, such as sizes of INT64_MAX, negative offsets
 * and bad names. Failures compare the exception text captured by thrownText.
 */
#include "engine/QuilloResources/QPakFormat.h"
#include "tests/resources/ResourcesTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <zlib.h>

using namespace qrvtest;
using QPakWriter::Item;

namespace
{

// Single layers, pairs in both orders, and repeated letters.
const char* const kLayerStrings[] = {"", "x", "c", "C", "xc", "cx", "cC", "Cx", "xC", "ccx", "xx"};

// Little-endian 32-bit word, as the file header's magic and table size are written.
std::string word(uint32_t iValue)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((iValue >> (8 * i)) & 0xFF);
    return out;
}

// A packed file whose table holds exactly the given raw bytes (no layers).
std::string packedWithTable(const std::string& iTable)
{
    return QPakWriter::assemble("", QPakWriter::applyLayers(iTable, ""));
}

class QPakLayers : public ::testing::TestWithParam<const char*>
{
};

} // namespace

TEST(QPakCrc, MatchesZlib)
{
    const std::string data = randomBytes(1001, 7);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    // Seeded with 0, the result equals zlib's standard CRC-32.
    EXPECT_EQ(Crc32Update(p, p + data.size(), 0),
              crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Continued in two parts gives the same value.
    EXPECT_EQ(Crc32Update(p + 500, p + data.size(), Crc32Update(p, p + 500, 0)), Crc32Update(p, p + 1001, 0));
    // An empty range leaves the seed, 0.
    EXPECT_EQ(Crc32Update(p, p, 0), 0u);
}

TEST_P(QPakLayers, GivesBackThePlainBytesInAnyPieces)
{
    TempRoot root;
    const std::string big = randomBytes(200000, 1);
    OpenedPak pak(
        root, "a.qpak",
        QPakWriter::buildPacked({fileItem("big.bin", big, GetParam()), fileItem("empty", "", GetParam()),
                                 fileItem("one", "Z", GetParam())},
                                GetParam()));
    ASSERT_EQ(pak.fCatalog->getEntryCount(), 3);
    auto stream = pak.open("big.bin");
    EXPECT_EQ(stream->getSize().getValue(), 200000);
    // readAll reads in pieces of 1, 7, 65536, 3 and 100000 bytes, then the rest.
    EXPECT_EQ(readAll(*stream, {1, 7, 65536, 3, 100000}), big);
    EXPECT_EQ(stream->getPosition().getValue(), 200000);
    // Read again from the middle: the same bytes.
    stream->seek(OmxFiles::Int64(12345));
    EXPECT_EQ(readAll(*stream), big.substr(12345));
    EXPECT_EQ(readAll(*pak.open("empty")), "");
    EXPECT_EQ(readAll(*pak.open("one")), "Z");
}

TEST_P(QPakLayers, ReadsOfAnOpenedEntryAllocateNothing)
{
    TempRoot root;
    const std::string data = randomBytes(150000, 2);
    // Only the entry carries the layer string; the table has none.
    OpenedPak pak(root, "a.qpak", QPakWriter::buildPacked({fileItem("d", data, GetParam())}, ""));
    auto stream = pak.open("d");
    (void)stream->getSize(); // opening builds the layers
    std::string out(data.size(), '\0');
    {
        // Counts heap allocations inside the scope: reads and a backward seek must reuse buffers
        // made at open.
        NoAllocScope scope;
        stream->read(70000, out.data());
        stream->read(static_cast<int32_t>(data.size()) - 70000, out.data() + 70000);
        stream->seek(OmxFiles::Int64(10));
        stream->read(5, out.data() + 10);
        EXPECT_EQ(scope.allocations(), 0u);
    }
    EXPECT_EQ(out, data);
}

INSTANTIATE_TEST_SUITE_P(All, QPakLayers, ::testing::ValuesIn(kLayerStrings));

TEST(QPakStreams, ReadAtOnlyWithoutLayers)
{
    TempRoot root;
    const std::string data = randomBytes(1000, 3);
    OpenedPak pak(root, "a.qpak",
                  QPakWriter::buildPacked({fileItem("plain", data), fileItem("crc", data, "c"),
                                           fileItem("xor", data, "x"), fileItem("cx", data, "cx")},
                                          ""));
    auto plain = pak.open("plain");
    std::string out(10, '\0');
    plain->seek(OmxFiles::Int64(3));
    // readAt reads at an absolute offset and leaves the stream position at 3.
    plain->readAt(OmxFiles::Int64(990), 10, out.data());
    EXPECT_EQ(out, data.substr(990));
    EXPECT_EQ(plain->getPosition().getValue(), 3);
    // Any layer, CRC, scramble or both, turns random access off.
    for (const char* name : {"crc", "xor", "cx"})
        EXPECT_EQ(thrownText([&] { pak.open(name)->readAt(OmxFiles::Int64(0), 1, out.data()); }),
                  "Random access not support by stream")
            << name;
}

TEST(QPakStreams, EndsAndSeeks)
{
    TempRoot root;
    OpenedPak pak(root, "a.qpak", QPakWriter::buildPacked({fileItem("f", "hello")}, ""));
    char c = 0;
    // The file stream itself.
    iQPakInputStream& file = *pak.fStream;
    // Reading zero bytes at the end succeeds; one more byte fails.
    file.seek(file.getSize());
    file.read(0, &c);
    EXPECT_EQ(thrownText([&] { file.read(1, &c); }), "End of file error (trying to read beyond end of file)");
    EXPECT_EQ(thrownText([&] { file.seek(OmxFiles::Int64(-1)); }), "Seek error (file position unreachable)");
    EXPECT_EQ(thrownText([&] { file.readAt(OmxFiles::Int64(-1), 1, &c); }),
              "End of file error (trying to read beyond end of file)");
    // An entry (window beneath the composite).
    auto entry = pak.open("f");
    entry->seek(entry->getSize());
    entry->read(0, &c);
    EXPECT_EQ(thrownText([&] { entry->read(1, &c); }),
              "End of file error (trying to read beyond end of data)");
    EXPECT_EQ(thrownText([&] { entry->readAt(OmxFiles::Int64(5), 1, &c); }),
              "End of file error (trying to read beyond end of data)");
    // With size 5, seeking to 5 is allowed and 6 is not.
    EXPECT_EQ(thrownText([&] { entry->seek(OmxFiles::Int64(6)); }), "Seek error (position unreachable)");
    // A negative count is refused as past the end.
    EXPECT_EQ(thrownText([&] { entry->read(-1, &c); }),
              "End of file error (trying to read beyond end of data)");
}

TEST(QPakStreams, SizesReachingPastTheOffsetRangeFailAsPastTheEnd)
{
    // An entry at offset 4 (layer string "", then "abc") whose stored size is the largest there is.
    const int64_t huge = INT64_MAX;
    TempRoot root;
    OpenedPak pak(
        root, "a.qpak",
        QPakWriter::assemble(std::string("\0abc", 4),
                             QPakWriter::applyLayers(QPakWriter::entryRecord(4, huge, 0, 0, "h"), "")));
    auto entry = pak.open("h");
    char c = 0;
    // The reported size is one less than the stored size: the entry's layer string, here one NUL,
    // is counted in it.
    EXPECT_EQ(entry->getSize().getValue(), huge - 1);
    // Bytes near the start are real: "abc" follows the NUL, so offset 2 is 'c'.
    entry->readAt(OmxFiles::Int64(2), 1, &c);
    EXPECT_EQ(c, 'c');
    // The entry's start plus an offset this close to INT64_MAX cannot be represented, and fails as
    // past the end of file.
    EXPECT_EQ(thrownText([&] { entry->readAt(OmxFiles::Int64::fromValue(huge - 3), 1, &c); }),
              "End of file error (trying to read beyond end of file)");
    entry->seek(OmxFiles::Int64::fromValue(huge - 3));
    EXPECT_EQ(thrownText([&] { entry->read(1, &c); }),
              "End of file error (trying to read beyond end of file)");
}

TEST(QPakStreams, ScrambledEntriesSeekForwardToTheRightKey)
{
    TempRoot root;
    const std::string data = randomBytes(70000, 8);
    // A scrambled entry whose stored size is the largest there is: a seek far into it is immediate.
    std::string stored = QPakWriter::applyLayers("abc", "x");
    OpenedPak pak(root, "a.qpak",
                  QPakWriter::assemble(
                      stored + QPakWriter::applyLayers(data, "x"),
                      QPakWriter::applyLayers(
                          QPakWriter::entryRecord(4, INT64_MAX, 0, 0, "huge") +
                              QPakWriter::entryRecord(4 + static_cast<int64_t>(stored.size()),
                                                      static_cast<int64_t>(data.size()) + 2, 0, 0, "data"),
                          "")));
    auto scrambled = pak.open("data");
    // Seeks go forward past 65536 and back to 3; matching bytes at each show the scramble key
    // follows the position.
    for (const int64_t at : {int64_t(1), int64_t(65537), int64_t(69999), int64_t(3)})
    {
        scrambled->seek(OmxFiles::Int64::fromValue(at));
        EXPECT_EQ(readAll(*scrambled), data.substr(static_cast<size_t>(at))) << at;
    }
    auto huge = pak.open("huge");
    // A seek to half of INT64_MAX returns without reading the bytes between; the stream is then
    // moved back to 1 and reads "bc".
    huge->seek(OmxFiles::Int64::fromValue(INT64_MAX / 2));
    huge->seek(OmxFiles::Int64(1));
    char c[2] = {};
    huge->read(2, c);
    EXPECT_EQ(std::string(c, 2), "bc");
}

TEST(QPakStreams, CrcFailuresAndSequentialCheck)
{
    TempRoot root;
    const std::string data = randomBytes(5000, 4);
    std::string bytes = QPakWriter::buildPacked({fileItem("c", data, "c"), fileItem("C-at-open", data, "C"),
                                                 fileItem("xc", data, "xc"), fileItem("ok", data, "c")},
                                                "");
    // Flip one payload byte of each of the first three entries (each starts with its layer string).
    const size_t entry = 2 + 5000 + 4; // "c\0", payload, CRC
    // 4 is the file header; entry is the length of one whole c or C entry, and the third entry's
    // layer string "xc" and NUL take 3 bytes.
    bytes[4 + 2 + 100] ^= 1;
    bytes[4 + entry + 2 + 100] ^= 1;
    bytes[4 + 2 * entry + 3 + 100] ^= 1;
    OpenedPak pak(root, "a.qpak", bytes);
    EXPECT_EQ(thrownText([&] { readAll(*pak.open("c")); }), "CRC error (data is corrupt)");
    // C checks the whole entry when its size is first asked; c only when reading reaches the end.
    EXPECT_EQ(thrownText([&] { pak.open("C-at-open")->getSize(); }), "CRC error (data is corrupt)");
    EXPECT_EQ(thrownText([&] { readAll(*pak.open("xc")); }), "CRC error (data is corrupt)");

    auto ok = pak.open("ok");
    // Verified once at the end; reading again after seeking back checks nothing more.
    EXPECT_EQ(readAll(*ok, {999}), data);
    ok->seek(OmxFiles::Int64(10));
    EXPECT_EQ(readAll(*ok), data.substr(10));
    // Skipping unread bytes leaves them out of the running CRC: the end fails even for intact data.
    auto skipped = pak.open("ok");
    skipped->seek(OmxFiles::Int64(100));
    EXPECT_EQ(thrownText([&] { readAll(*skipped); }), "CRC error (data is corrupt)");
}

TEST(QPakStreams, StreamsOverOnePackedFileKeepTheirOwnPositions)
{
    TempRoot root;
    const std::string a = randomBytes(9000, 5), b = randomBytes(9000, 6);
    OpenedPak pak(root, "a.qpak",
                  QPakWriter::buildPacked({fileItem("a", a, "xc"), fileItem("b", b, "c")}, "x"));
    const int64_t fileBefore = pak.fStream->getPosition().getValue();
    auto sa = pak.open("a");
    auto sb = pak.open("b");
    std::string ra, rb;
    // Reads alternate in 1000-byte steps between two streams, each keeping its own position over
    // the one file stream.
    for (int i = 0; i < 9; ++i)
    {
        std::string pa(1000, '\0'), pb(1000, '\0');
        sa->read(1000, pa.data());
        sb->read(1000, pb.data());
        ra += pa;
        rb += pb;
    }
    EXPECT_EQ(ra, a);
    EXPECT_EQ(rb, b);
    // The CRC layer read its trailer and the stream stays at its end.
    EXPECT_EQ(sa->getPosition().getValue(), 9000);
    EXPECT_EQ(sb->getPosition().getValue(), 9000);
    // Entry reads leave the file stream's own position where it was.
    EXPECT_EQ(pak.fStream->getPosition().getValue(), fileBefore);
}

TEST(QPakStreams, SourceOffsetIsThePositionBeneath)
{
    TempRoot root;
    OpenedPak pak(root, "a.qpak", QPakWriter::buildPacked({fileItem("f", "abcdef")}, ""));
    auto f = pak.open("f");
    f->seek(OmxFiles::Int64(2));
    // The window beneath the payload starts after the layer string (one NUL).
    EXPECT_EQ(f->getSourceOffset().getValue(), 3);
    EXPECT_EQ(ConvertToUTF8(f->getSourcePath().getFullPath()), ConvertToUTF8(pak.fPath.getFullPath()));
}

TEST(QPakCatalog, EntriesAndLookup)
{
    TempRoot root;
    Item twinLater = fileItem("aBC", "second");
    OpenedPak pak(root, "a.qpak",
                  QPakWriter::buildPacked({fileItem("zeta", "z"), fileItem("Abc", "first"), twinLater,
                                           fileItem("\xF0\x9F\x98\x80", "emoji"), fileItem("", "nameless"),
                                           fileItem("five5", "5"), folderItem("Sub", {fileItem("in", "x")})},
                                          "c"));
    ASSERT_EQ(pak.fCatalog->getEntryCount(), 7);
    // Sorted case-insensitively; case-twins keep table order and the first is found by either spelling.
    EXPECT_EQ(pak.fCatalog->getEntry(0).fName, u"");
    EXPECT_EQ(pak.fCatalog->getEntry(1).fName, u"Abc");
    EXPECT_EQ(pak.fCatalog->getEntry(2).fName, u"aBC");
    EXPECT_EQ(pak.fCatalog->findEntry(u"abc"), 1);
    EXPECT_EQ(pak.fCatalog->findEntry(u"ABC"), 1);
    EXPECT_EQ(pak.fCatalog->findEntry(u"ab"), -1);
    // five5 is index 3 after "", Abc and aBC.
    EXPECT_EQ(pak.fCatalog->findEntry(u"FIVE5"), 3);
    EXPECT_EQ(readAll(*pak.open("five5")), "5");
    // A code point above U+FFFF keeps its low 16 bits.
    EXPECT_GE(pak.fCatalog->findEntry(std::u16string(1, char16_t(0xF600))), 0);
    const int sub = pak.fCatalog->findEntry(u"sub");
    ASSERT_GE(sub, 0);
    EXPECT_TRUE(pak.fCatalog->getEntry(sub).fAttributes & QPakFormat::kFolderAttribute);
    // The caller owns the returned catalog; the folder entry reads like a packed file of its own.
    std::unique_ptr<cQPakCatalog> inner(pak.fCatalog->openSubCatalog(sub));
    ASSERT_EQ(inner->getEntryCount(), 1);
    std::unique_ptr<iQPakInputStream> in(inner->openFile(0));
    EXPECT_EQ(readAll(*in), "x");
}

struct QPakTableCase
{
    const char* fLabel;
    std::string fFile;
    const char* fError; // "" when the catalog opens
    int fEntries;
};

TEST(QPakCatalog, FormatErrorsAndLimits)
{
    // One record with a 5-byte name, which is followed by padding, as the case label below says.
    const std::string oneEntry = QPakWriter::entryRecord(0, 0, 0x80, 0, "abcde");
    const std::string longName(10000, 'n');
    const std::string tooLong(10001, 'n');
    std::string wrongLength = QPakWriter::entryRecord(0, 0, 0x80, 0, "ab");
    // The name length is the word at offset 52 of the record, after which the name follows at 56;
    // 0xFFFFFFFF counts as negative.
    wrongLength.replace(52, 4, word(0xFFFFFFFF));
    std::string pastEnd = QPakWriter::entryRecord(0, 0, 0x80, 0, "abcdefgh");
    // A name length of 12 with only 8 name bytes kept in the table, so the name runs past it.
    pastEnd.replace(52, 4, word(12));
    // Table sizes up to 10000000 pass the size check and names up to 10000 bytes are accepted; the
    // next size or length up fails.
    const std::vector<QPakTableCase> cases = {
        {"magic", word(0x12345678) + word(0), "Invalid format (not QPak file)", 0},
        {"short file", "ab", "End of file error (trying to read beyond end of file)", 0},
        {"table size 0", word(QPakFormat::kMagic) + word(0), "", 0},
        {"composite size 0", packedWithTable(""), "", 0},
        {"table too big", word(QPakFormat::kMagic) + word(10000001),
         "Invalid format (invalid table of contents size)", 0},
        {"table negative", word(QPakFormat::kMagic) + word(0xFFFFFFFF),
         "Invalid format (invalid table of contents size)", 0},
        {"table 10000000 passes the size check, then starts before the file",
         word(QPakFormat::kMagic) + word(10000000), "Seek error (file position unreachable)", 0},
        {"5-byte name and padding", packedWithTable(oneEntry + oneEntry), "", 2},
        {"empty name, no padding", packedWithTable(QPakWriter::entryRecord(0, 0, 0x80, 0, "") + oneEntry), "",
         2},
        {"name of 10000", packedWithTable(QPakWriter::entryRecord(0, 0, 0x80, 0, longName)), "", 1},
        {"name of 10001", packedWithTable(QPakWriter::entryRecord(0, 0, 0x80, 0, tooLong)),
         "Invalid format (invalid file name length)", 0},
        {"negative name length", packedWithTable(wrongLength), "Invalid format (invalid file name length)",
         0},
        {"name past the table", packedWithTable(pastEnd.substr(0, 56 + 8)), "End of file error", 0},
        {"fixed field cut", packedWithTable(oneEntry.substr(0, 30)), "End of file error", 0},
        {"unknown layer", QPakWriter::assemble("", std::string("q\0", 2) + oneEntry),
         "Invalid format (invalid composite stream format)", 0},
    };
    TempRoot root;
    for (const QPakTableCase& c : cases)
    {
        const std::string path = root.writeFile("t.qpak", c.fFile);
        const OmxFiles::Path p(WideStringFromUTF8(path));
        OmxFiles::ReadOnlyFile file(p, false);
        cQPakFileInputStream stream(p, &file);
        int count = -1;
        // Constructing the catalog parses the whole table, so format errors throw here.
        EXPECT_EQ(thrownText([&] { count = cQPakCatalog(&stream).getEntryCount(); }), c.fError) << c.fLabel;
        if (*c.fError == 0)
        {
            EXPECT_EQ(count, c.fEntries) << c.fLabel;
        }
    }
}

TEST(QPakCatalog, EntriesOutsideTheirFileCannotBeOpened)
{
    // A nested packed file whose one entry lies past its end, stored as the folder entry "sub".
    const std::string nested =
        QPakWriter::assemble("", QPakWriter::applyLayers(QPakWriter::entryRecord(500, 1, 0, 0, "far"), ""));
    // sub and pastfolder are opened as sub-catalogs; past lies beyond the end of the file and
    // before at offset -4, before its start.
    const std::string table =
        QPakWriter::entryRecord(4, static_cast<int64_t>(nested.size()), 0x10, 0, "sub") +
        QPakWriter::entryRecord(1000000, 10, 0, 0, "past") + QPakWriter::entryRecord(-4, 10, 0, 0, "before") +
        QPakWriter::entryRecord(1000000, 10, 0x10, 0, "pastfolder");
    TempRoot root;
    OpenedPak pak(root, "a.qpak", QPakWriter::assemble(nested, QPakWriter::applyLayers(table, "")));
    for (const char* name : {"past", "before"})
        EXPECT_EQ(thrownText([&] { pak.open(name); }), "Seek error (file position unreachable)") << name;
    EXPECT_EQ(
        thrownText([&] { delete pak.fCatalog->openSubCatalog(pak.fCatalog->findEntry(u"pastfolder")); }),
        "Seek error (file position unreachable)");
    std::unique_ptr<cQPakCatalog> sub(pak.fCatalog->openSubCatalog(pak.fCatalog->findEntry(u"sub")));
    ASSERT_EQ(sub->getEntryCount(), 1);
    // Inside the nested file, far lies at 500, past that file's end, so its window seek fails.
    EXPECT_EQ(thrownText([&] { delete sub->openFile(0); }), "Seek error (position unreachable)");
}

TEST(QPakCatalog, NamesMustBeStrictUtf8AndOneName)
{
    // An overlong NUL, a surrogate, a lead byte above F4, a cut sequence, a lone continuation
    // byte, either path separator, an embedded NUL, and a four-byte code point whose low 16 bits
    // are "/".
    const std::string bad[] = {"\xC0\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80",     "ab\xE2\x82",      "\x80",
                               "a/b",      "a\\b",         std::string("a\0b", 3), "\xF0\x90\x80\xAF"};
    TempRoot root;
    int k = 0;
    for (const std::string& n : bad)
    {
        const std::string path = root.writeFile("n" + std::to_string(k++) + ".qpak",
                                                packedWithTable(QPakWriter::entryRecord(0, 0, 0x80, 0, n)));
        const OmxFiles::Path p(WideStringFromUTF8(path));
        OmxFiles::ReadOnlyFile file(p, false);
        cQPakFileInputStream stream(p, &file);
        EXPECT_EQ(thrownText([&] { cQPakCatalog catalog(&stream); }),
                  "Invalid format (invalid UTF characters in file name)")
            << k;
    }
}
