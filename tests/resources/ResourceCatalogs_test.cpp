/*
 * Tests the resource catalogs over real files under a temporary root: folder catalogs built from a
 * directory listing, packed catalogs opened inside them and inside each other, catalog entries
 * that keep their catalog alive, domain catalogs from the IO resource instance, plain file streams
 * and the two WAV readers. The helpers in the anonymous namespace translate between UTF-16 names
 * and the fixed int32 name buffers of the catalog interface, and turn a child's physical location
 * into a 64-bit offset plus a UTF-8 path. Each test writes its files first and only then builds a
 * catalog, because a folder catalog's children and their kinds come from the listing taken when it
 * is made.
 */
#include "engine/QuilloResources/ResourceCatalogs.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "tests/resources/ResourcesTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <filesystem>
#include <unistd.h>

using namespace qrvtest;
namespace fs = std::filesystem;

namespace
{

// Zero-fills kResourceNameBufferSize ints but lets the conversion write at most one fewer, so the
// last slot stays zero as a terminator even for an over-long name.
std::vector<int32_t> nameArray(const std::u16string& iName)
{
    std::vector<int32_t> out(kResourceNameBufferSize);
    WideStringToIntArray(iName, kResourceNameBufferSize - 1, out.data());
    return out;
}

int find(iZRResourceCatalog& iCatalog, const std::u16string& iName)
{
    // The temporary buffer lives to the end of the full expression, so its data() stays valid for
    // the whole findResource call; a missing name gives -1.
    return iCatalog.findResource(nameArray(iName).data());
}

std::string nameOf(iZRResourceCatalog& iCatalog, int iIndex)
{
    // getResourceName fills this stack buffer, which is then read back up to its zero terminator.
    int32_t name[kResourceNameBufferSize];
    iCatalog.getResourceName(iIndex, name);
    return UTF8FromWideString(WideStringFromIntArray(name));
}

struct Location
{
    int64_t fOffset;
    std::string fPath;
};

Location locationOf(iZRResourceCatalog& iCatalog, int iIndex)
{
    int high = 0, low = 0;
    int32_t path[1024];
    // The limit passed is 1023 for a 1024-slot buffer. The two halves are joined into one 64-bit
    // offset, with the low half cast to uint32_t so that a set top bit is not sign-extended into
    // the high half.
    iCatalog.getPhysicalLocation(iIndex, &high, &low, 1023, path);
    return {OmxFiles::Int64(high, static_cast<uint32_t>(low)).getValue(),
            UTF8FromWideString(WideStringFromIntArray(path))};
}

// Emits the lowest byte first, e.g. littleEndian(0x1234, 2) gives the bytes 0x34 then 0x12.
std::string littleEndian(uint32_t iValue, int iBytes)
{
    std::string s;
    for (int i = 0; i < iBytes; ++i)
        s += static_cast<char>((iValue >> (8 * i)) & 0xFF);
    return s;
}

// A 16-bit stereo WAV image of 3 frames.
std::string wavImage()
{
    std::string data;
    // Six interleaved samples make three stereo frames; 16384 and -32768 are the ones the tests
    // read back as 0.5 and -1.0.
    for (int16_t v : {0, 16384, -16384, 32767, 8192, -32768})
        data += littleEndian(static_cast<uint16_t>(v), 2);
    // The RIFF size is 36 plus the data length: 4 bytes of "WAVE", a 24-byte fmt chunk and the
    // 8-byte data header. The fmt fields are PCM format 1, 2 channels, 44100 Hz, a byte rate of
    // 44100 * 4 and a block of 4 bytes at 16 bits, which puts the data size field at byte 40.
    return "RIFF" + littleEndian(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " +
           littleEndian(16, 4) + littleEndian(1, 2) + littleEndian(2, 2) + littleEndian(44100, 4) +
           littleEndian(44100 * 4, 4) + littleEndian(4, 2) + littleEndian(16, 2) + "data" +
           littleEndian(static_cast<uint32_t>(data.size()), 4) + data;
}

std::string readAllOf(iZRResourceInputStream& iStream)
{
    return ReadResourceText(iStream);
}

} // namespace

TEST(ResourceCatalogs, FolderCatalog)
{
    TempRoot root;
    // One packed image is written under two names whose extensions differ in case, so both are
    // expected to list as sub-catalogs.
    const std::string pak = QPakWriter::buildPacked({fileItem("in.txt", "inside")}, "");
    root.writeFile("f/a.txt", "later twin");
    root.writeFile("f/A.txt", "first twin");
    root.writeFile("f/p.qpak", pak);
    root.writeFile("f/P2.QPAK", pak);
    root.writeFile("f/Sub/x", "x");
    root.writeFile("f/.hidden", "h");
    cZRExternalResourceCatalog catalog(OmxFiles::Path(WideStringFromUTF8(root.sub("f"))));
    // Six children are written, and all six count: the dot-file is listed too, and the Sub folder
    // counts once whatever it holds.
    ASSERT_EQ(catalog.getResourceCount(), 6);
    // Case-twins: the later child of the listing is found.
    const int twin = find(catalog, u"A.TXT");
    // The name comes back in its on-disk case, not the case of the query.
    EXPECT_EQ(nameOf(catalog, twin), "a.txt");
    EXPECT_EQ(find(catalog, u"missing"), -1);
    // The lookups mix case, e.g. "sub" finds the Sub folder.
    for (const char16_t* sub : {u"p.qpak", u"P2.QPAK", u"sub"})
        EXPECT_TRUE(catalog.isSubCatalog(find(catalog, sub)));
    EXPECT_FALSE(catalog.isSubCatalog(twin));
    const Location plain = locationOf(catalog, twin);
    // A plain file's location is its own path at offset 0.
    EXPECT_EQ(plain.fOffset, 0);
    EXPECT_EQ(plain.fPath, root.sub("f/a.txt"));

    std::unique_ptr<iZRResourceCatalog> packed(catalog.openSubCatalog(find(catalog, u"P2.qpak")));
    ASSERT_TRUE(packed);
    std::unique_ptr<iZRResourceInputStream> in(packed->openFile(find(*packed, u"IN.TXT")));
    EXPECT_EQ(readAllOf(*in), "inside");
    std::unique_ptr<iZRResourceCatalog> folder(catalog.openSubCatalog(find(catalog, u"Sub")));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->getResourceCount(), 1);
    // A file that is not a packed file opens as no catalog.
    EXPECT_EQ(catalog.openSubCatalog(twin), nullptr);

    // A file deleted after the listing: no stream, a clear error from the entry, no time.
    const auto shared =
        std::make_shared<cZRExternalResourceCatalog>(OmxFiles::Path(WideStringFromUTF8(root.sub("f"))));
    ::unlink(root.sub("f/a.txt").c_str());
    // The index comes from the listing taken before the unlink, so it still names a.txt even
    // though the file is gone.
    const cResourceCatalogEntry entry(shared, find(*shared, u"a.txt"));
    // The catalog itself answers a missing file with null, while the entry turns the same failure
    // into an exception that names the resource.
    EXPECT_EQ(shared->openFile(entry.getIndex()), nullptr);
    EXPECT_EQ(thrownText([&] { entry.openFile(); }), "Could not open file (a.txt)");
    // Only the first 38 characters of the message are compared.
    EXPECT_EQ(thrownText([&] { shared->getEntryModifiedTime(entry.getIndex()); }).substr(0, 38),
              "Error obtaining file or directory info");
    // A default-made entry holds no catalog and reports itself invalid.
    EXPECT_FALSE(cResourceCatalogEntry().isValid());

    // The kinds are the listing's: a scan asks the system nothing more, so a folder removed since the
    // listing still reads as one (and opens as an empty catalog), a file as a file.
    fs::remove_all(root.sub("f/Sub"));
    EXPECT_TRUE(catalog.isSubCatalog(find(catalog, u"sub")));
    std::unique_ptr<iZRResourceCatalog> gone(catalog.openSubCatalog(find(catalog, u"Sub")));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->getResourceCount(), 0);
    // A directory now stands where the file was, yet the child still reads as a plain file,
    // because the kind is the one the listing recorded.
    fs::create_directory(root.sub("f/a.txt")); // the file deleted above
    EXPECT_FALSE(catalog.isSubCatalog(twin));
}

// A listing reports a link as a link: what it points at gives the child's kind.
TEST(ResourceCatalogs, FolderCatalogFollowsLinks)
{
    TempRoot root;
    root.writeFile("elsewhere/kit/x", "x");
    root.writeFile("elsewhere/a.txt", "a");
    fs::create_directories(root.sub("f"));
    // Both children are links: one to a directory, one to a file.
    fs::create_directory_symlink(root.sub("elsewhere/kit"), root.sub("f/kit"));
    fs::create_symlink(root.sub("elsewhere/a.txt"), root.sub("f/a.txt"));
    cZRExternalResourceCatalog catalog(OmxFiles::Path(WideStringFromUTF8(root.sub("f"))));
    ASSERT_EQ(catalog.getResourceCount(), 2);
    // The directory link lists as a sub-catalog, and opening it shows the one child of its target.
    EXPECT_TRUE(catalog.isSubCatalog(find(catalog, u"kit")));
    EXPECT_FALSE(catalog.isSubCatalog(find(catalog, u"a.txt")));
    std::unique_ptr<iZRResourceCatalog> linked(catalog.openSubCatalog(find(catalog, u"kit")));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->getResourceCount(), 1);
}

TEST(ResourceCatalogs, NestedPackedOffsetsAndHolders)
{
    TempRoot root;
    // The seed fixes the bytes, so every run packs the same data.
    const std::string data = randomBytes(3000, 11);
    // "deep" sits three levels down, under L1 and L2, with the layer string "x"; the siblings
    // "pad" and "zz" are placed before it at each level.
    const std::string pak = QPakWriter::buildPacked(
        {fileItem("top", "t"),
         folderItem("L1", {fileItem("pad", "pppp"),
                           folderItem("L2", {fileItem("zz", "zz"), fileItem("deep", data, "x")})})},
        "c");
    root.writeFile("d/all.qpak", pak);
    std::shared_ptr<iZRResourceCatalog> deep;
    {
        cZRExternalResourceCatalog folder(OmxFiles::Path(WideStringFromUTF8(root.sub("d"))));
        // Index 0 is all.qpak, the folder's only child.
        std::shared_ptr<iZRResourceCatalog> top(folder.openSubCatalog(0));
        ASSERT_TRUE(top);
        // The lower-case query finds the folder stored as L1.
        std::shared_ptr<iZRResourceCatalog> l1(top->openSubCatalog(find(*top, u"l1")));
        ASSERT_TRUE(l1);
        EXPECT_TRUE(l1->isSubCatalog(find(*l1, u"L2")));
        deep.reset(l1->openSubCatalog(find(*l1, u"L2")));
        // Leaving this scope destroys the folder catalog, top and l1; only deep is held from here
        // on.
        ASSERT_TRUE(deep);
    }
    // The catalog keeps its whole chain (and the disk file) alive after its parents went.
    const cResourceCatalogEntry entry(deep, find(*deep, u"deep"));
    EXPECT_EQ(UTF8FromWideString(entry.getName()), "deep");
    const Location where = locationOf(*deep, entry.getIndex());
    EXPECT_EQ(where.fPath, root.sub("d/all.qpak"));
    // The sum of the three offsets points at the entry's layer string in the disk file.
    EXPECT_EQ(pak.substr(static_cast<size_t>(where.fOffset), 2), std::string("x\0", 2));
    auto stream = entry.openFile();
    // The size is the 3000 bytes of the stored data.
    EXPECT_EQ(stream->getSize(), 3000);
    std::vector<uint8_t> bytes;
    ReadResourceBytes(*stream, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data);
}

TEST(ResourceCatalogs, DomainsCatalogs)
{
    TempRoot root;
    auto io = createIOResourceInstance();
    // The sound domain has no path set yet, so it opens as no catalog rather than throwing.
    EXPECT_EQ(openResourceCatalog(*io, "sound"), nullptr);
    root.writeFile("home/Documents/Brevanic Drums/Boot.lua", "return 1");
    // The user domain resolves under the temporary root's home/Documents folder, where Boot.lua
    // was just written.
    auto user = openResourceCatalog(*io, "user");
    ASSERT_TRUE(user);
    EXPECT_EQ(nameOf(*user, 0), "Boot.lua");

    root.writeFile("s.qpak", QPakWriter::buildPacked({fileItem("kit.txt", "kit")}, "x"));
    // With its path set to a packed file, the sound domain opens as a packed catalog of that file.
    io->setDomainPath("sound", WideStringFromUTF8(root.sub("s.qpak")));
    auto sound = openResourceCatalog(*io, "sound");
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->getResourceCount(), 1);
    EXPECT_EQ(readAllOf(*std::unique_ptr<iZRResourceInputStream>(sound->openFile(0))), "kit");

    root.writeFile("plain.txt", "not packed");
    io->setDomainPath("logs", WideStringFromUTF8(root.sub("plain.txt")));
    // A domain path naming a file that is not packed throws, and the message names the domain.
    EXPECT_EQ(thrownText([&] { openResourceCatalog(*io, "logs"); }), "Could not open catalog (logs)");
}

TEST(ResourceCatalogs, PlainStreamsAndWholeResources)
{
    TempRoot root;
    root.writeFile("r.bin", "0123456789");
    auto stream = OpenResourceFileStream(WideStringFromUTF8(root.sub("r.bin")));
    char buffer[4] = {};
    stream->seek(2);
    // readAt reads at the offset given and leaves the position at 2, so the read that follows
    // returns "234" from there.
    EXPECT_EQ(stream->readAt(6, 4, buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(stream->read(3, buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "234");
    int high = -1, low = -1;
    int32_t path[512];
    stream->getPhysicalLocation(&high, &low, 511, path);
    // After reading 3 bytes from position 2 the position is 5, and the physical location reports
    // it in the low half.
    EXPECT_EQ(low, 5);
    EXPECT_EQ(UTF8FromWideString(WideStringFromIntArray(path)), root.sub("r.bin"));
    {
        NoAllocScope scope;
        stream->seek(0);
        stream->read(4, buffer);
        stream->readAt(0, 4, buffer);
    }
    EXPECT_EQ(ReadResourceText(*OpenResourceFileStream(WideStringFromUTF8(root.sub("r.bin")))), "0123456789");
    // Only the first 18 characters are compared.
    EXPECT_EQ(thrownText([&] { OpenResourceFileStream(WideStringFromUTF8(root.sub("none"))); }).substr(0, 18),
              "Error opening file");

    // 3 GiB (sparse): the size does not fit, so the whole-resource readers refuse it.
    root.writeFile("huge", "");
    // 3 << 30 is 3221225472 bytes, the number the error messages print; truncate makes the file
    // that long without writing any of it.
    ASSERT_EQ(::truncate(root.sub("huge").c_str(), int64_t(3) << 30), 0);
    auto huge = OpenResourceFileStream(WideStringFromUTF8(root.sub("huge")));
    // getSize reports 0 for this file, yet both whole-resource readers name its true length in
    // their errors.
    EXPECT_EQ(huge->getSize(), 0);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(thrownText([&] { ReadResourceBytes(*huge, bytes); }), "Resource too large (3221225472 bytes)");
    EXPECT_EQ(thrownText([&] { ReadResourceText(*huge); }), "Resource too large (3221225472 bytes)");
}

TEST(ResourceCatalogs, ParseWav)
{
    const std::string wav = wavImage();
    std::vector<float> samples;
    int channels = 0;
    // Samples come out interleaved as floats, six for three stereo frames.
    EXPECT_TRUE(parseWav(static_cast<int>(wav.size()), wav.data(), samples, &channels));
    EXPECT_EQ(channels, 2);
    ASSERT_EQ(samples.size(), 6u);
    EXPECT_FLOAT_EQ(samples[1], 0.5f);
    EXPECT_FLOAT_EQ(samples[5], -1.0f);

    // A data chunk claiming more than the image holds is sized by what is there.
    std::string claimed = wav;
    // Byte 40 is the data chunk's size field; the claimed size is far more than the image holds.
    claimed.replace(40, 4, littleEndian(1u << 30, 4));
    EXPECT_TRUE(parseWav(static_cast<int>(claimed.size()), claimed.data(), samples, &channels));
    EXPECT_EQ(samples.size(), 6u);

    std::vector<float> untouched{1.0f};
    // Four bytes cannot hold a header, so parseWav throws with some message.
    EXPECT_NE(thrownText([&] { parseWav(4, "nope", untouched, nullptr); }), "");
    // The output vector is not touched when parsing fails.
    EXPECT_EQ(untouched, std::vector<float>{1.0f});
}

// Samples are read by seeking, so they are stored with the CRC checked at open ("C"), not while reading.
TEST(ResourceCatalogs, WavReaderOverAPackedEntry)
{
    TempRoot root;
    root.writeFile("w.qpak", QPakWriter::buildPacked({fileItem("hit.wav", wavImage(), "xC")}, ""));
    // The folder catalog covers the whole temporary root, where w.qpak is the only file written.
    cZRExternalResourceCatalog folder(OmxFiles::Path(WideStringFromUTF8(root.path())));
    std::shared_ptr<iZRResourceCatalog> packed(folder.openSubCatalog(find(folder, u"w.qpak")));
    ASSERT_TRUE(packed);
    auto stream = cResourceCatalogEntry(packed, 0).openFile();
    // StreamByteReader gives the WAV reader its byte access over the resource stream.
    OmxAudioFiles::StreamByteReader<iZRResourceInputStream> reader(*stream);
    OmxAudioFiles::WAVReader wav(&reader);
    ASSERT_EQ(wav.getNumFrames(), 3);
    std::vector<float> samples(6);
    // Frames 0 to 3 fill six floats, interleaved by channel.
    wav.readFloats(0, 3, samples.data());
    EXPECT_FLOAT_EQ(samples[1], 0.5f);
    EXPECT_FLOAT_EQ(samples[5], -1.0f);
}
