/*
 * Exercises the resource I/O instance against a temporary home folder: loading and saving, sizes
 * and times, locks, folder creation, copying, moving and deleting, permissions, and ZIP extraction
 * with its limits. Each test gets a fresh IOTest whose TempRoot holds the user domain, so a name
 * given to the "user" domain resolves inside fUser and the tests can check the disk directly with
 * std::filesystem. Failures are checked by the exact text thrownText captures, which carries the
 * method name and a resource, or source and destination, suffix. makeZip builds archives with the
 * framework's builder, and the tests then patch central directory fields to drive the refusals on
 * mode, size and entry count.
 */
#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "tests/resources/ResourcesTestSupport.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qrvtest;
namespace fs = std::filesystem;

namespace
{

struct IOTest : ::testing::Test
{
    TempRoot fRoot;
    // The user domain resolves to this folder under the temp root, which is why write() repeats
    // the same relative path; changing one needs the other.
    std::string fUser = fRoot.sub("home/Documents/Brevanic Drums/");
    std::shared_ptr<iIOResourceInstance> fIO = createIOResourceInstance();

    std::string user(const std::string& iRelative) { return fUser + iRelative; }
    void write(const std::string& iRelative, const std::string& iBytes)
    {
        fRoot.writeFile("home/Documents/Brevanic Drums/" + iRelative, iBytes);
    }
    std::vector<uint8_t> load(const char* iSpec)
    {
        std::vector<uint8_t> out;
        // loadTextFile appends a terminating zero, so a three-byte file comes back as four bytes
        // and an empty one as a single zero.
        fIO->loadTextFile("user", iSpec, out);
        return out;
    }
};

mode_t modeOf(const std::string& iPath)
{
    // lstat describes a link itself, never its target, and the mask keeps only the permission
    // bits, dropping the file type.
    struct stat st = {};
    ::lstat(iPath.c_str(), &st);
    return st.st_mode & 07777;
}

// A ZIP made by the framework's builder: (stored name, bytes) pairs, or a disk file (a link stays a link).
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& iEntries,
                    const std::string& iLinkFile = "", const std::string& iLinkName = "")
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, bytes] : iEntries)
        builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), 0, juce::String(name),
                         juce::Time());
    if (!iLinkFile.empty())
        builder.addFile(juce::File(iLinkFile), 0, juce::String(iLinkName));
    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    // Built from pointer and size, so NUL bytes in the archive are kept.
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// Rewrites the size an entry declares in the archive's central directory.
void declareSize(std::string& ioZip, const std::string& iName, uint32_t iSize)
{
    // Walks every central directory record (signature PK\1\2): the stored name starts at offset 46
    // and the uncompressed size is the little-endian word at offset 24. Only the first
    // iName.size() bytes of the stored name are compared, and only the central directory copy of
    // the size is changed.
    for (size_t at = ioZip.find("PK\x01\x02"); at != std::string::npos; at = ioZip.find("PK\x01\x02", at + 4))
        if (ioZip.compare(at + 46, iName.size(), iName) == 0)
            for (size_t i = 0; i < 4; ++i)
                ioZip[at + 24 + i] = static_cast<char>((iSize >> (8 * i)) & 0xFF);
}

} // namespace

TEST_F(IOTest, LoadAndSave)
{
    write("empty.txt", "");
    EXPECT_EQ(load("empty.txt"), std::vector<uint8_t>{0});
    fIO->saveFile("user", "deep/er/new.txt", "abc", 3);
    EXPECT_EQ(load("deep/er/new.txt"), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
    // Saving again replaces the file rather than appending: three bytes become one.
    fIO->saveFile("user", "deep/er/new.txt", "z", 1);
    EXPECT_EQ(TempRoot::readFile(user("deep/er/new.txt")), "z");
    EXPECT_EQ(fIO->getFileSize("user", "deep/er/new.txt"), 1);
    // The earlier save into deep/er created both intermediate folders.
    EXPECT_TRUE(fIO->fileExists("user", "deep"));
    EXPECT_TRUE(fIO->isFolder("user", "deep"));
    EXPECT_FALSE(fIO->isFolder("user", "deep/er/new.txt"));
    EXPECT_FALSE(fIO->fileExists("user", "nothing"));

    // Only the prefix and the suffix are fixed; the middle carries system error text.
    const std::string missing = thrownText([&] { load("missing.txt"); });
    EXPECT_TRUE(startsWith(missing, "loadTextFile() exception: Error opening file")) << missing;
    EXPECT_TRUE(endsWith(missing, " | resource: user:missing.txt")) << missing;
    // A name climbing out of the domain folder is refused before anything is written, and the next
    // check confirms nothing reached the parent folder.
    EXPECT_EQ(thrownText([&] { fIO->saveFile("user", "../out.txt", "x", 1); }),
              "saveFile() exception: Error resolving name inside its folder : ../out.txt : " + fUser +
                  " | resource: user:../out.txt");
    EXPECT_FALSE(fs::exists(fRoot.sub("home/Documents/out.txt")));
    EXPECT_TRUE(startsWith(thrownText([&] { fIO->getFileSize("user", "missing"); }),
                           "Error obtaining file or directory info"));

    // 2 GiB or more is refused, not cut to its low 32 bits (a sparse file).
    write("big", "");
    // 2^31 is 2147483648, the size the error quotes; truncate extends the file sparsely, so no
    // disk space is used.
    ASSERT_EQ(::truncate(user("big").c_str(), int64_t(1) << 31), 0);
    EXPECT_EQ(thrownText([&] { load("big"); }),
              "loadTextFile() exception: file too large (2147483648 bytes) | resource: user:big");
}

TEST_F(IOTest, TimesSpaceHostAndLocks)
{
    write("old.txt", "x");
    // Both access and modification time set to 100000 seconds before the epoch.
    const timespec times[2] = {{-100000, 0}, {-100000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, user("old.txt").c_str(), times, 0), 0);
    const std::string before = formatTimeStamp(0);
    const std::string text = fIO->getModifiedTimeText("user", "old.txt");
    // A time before the epoch is shown as the text for time 0.
    EXPECT_TRUE(text == before || text == formatTimeStamp(0)) << text;
    write("new.txt", "x");
    const timespec fixed[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, user("new.txt").c_str(), fixed, 0), 0);
    EXPECT_EQ(fIO->getModifiedTimeText("user", "new.txt"), formatTimeStamp(1700000000));

    // A path on no mounted volume gives -1, a real one a positive byte count.
    EXPECT_EQ(fIO->getFreeDiskSpace("/no/such/volume/x"), -1);
    EXPECT_GT(fIO->getFreeDiskSpace(fRoot.path().c_str()), 0);
    // The host name reported is the test executable's own name.
    EXPECT_STREQ(fIO->getHostExecutableName(), "resources_tests");

    EXPECT_FALSE(fIO->isLocked("user", "a.txt"));
    // lock returns an owning handle; while it is held a second lock on the same name returns an
    // empty one.
    auto held = fIO->lock("user", "a.txt");
    ASSERT_TRUE(held);
    EXPECT_TRUE(fIO->isLocked("user", "a.txt"));
    EXPECT_FALSE(fIO->lock("user", "a.txt"));
    // Releasing the handle ends the lock.
    held.reset();
    EXPECT_FALSE(fIO->isLocked("user", "a.txt"));
}

TEST_F(IOTest, FoldersAndCollisions)
{
    // With the last argument true the final component is taken as a file name, so only a/b is
    // made, as the next two checks show.
    fIO->createFolder("user", "a/b/c", true);
    EXPECT_TRUE(fs::is_directory(user("a/b")));
    EXPECT_FALSE(fs::exists(user("a/b/c")));
    EXPECT_TRUE(fIO->isFolderEmpty("user", "a/b"));
    // A hidden dot-file is enough to make the folder non-empty.
    write("a/b/.hidden", "");
    EXPECT_FALSE(fIO->isFolderEmpty("user", "a/b"));
    // A missing folder throws instead of counting as empty.
    EXPECT_TRUE(
        startsWith(thrownText([&] { fIO->isFolderEmpty("user", "none"); }), "isFolderEmpty() exception: "));

    write("file", "x");
    // A path through an existing file fails, naming the colliding file, and that file's content is
    // left as it was.
    EXPECT_EQ(
        thrownText([&] { fIO->createFolder("user", "file/b/c", false); }),
        "createFolder() exception: createDirPath: A file exists which collides with the desired path: " +
            user("file") + " | resource: user:file/b/c");
    EXPECT_EQ(TempRoot::readFile(user("file")), "x");
}

TEST_F(IOTest, CopyMoveDelete)
{
    write("a.txt", "A");
    write("b.txt", "B");
    // Without overwrite, copying onto an existing file throws.
    const std::string plain = thrownText([&] { fIO->copyFile("user", "a.txt", "user", "b.txt", false); });
    EXPECT_TRUE(startsWith(plain, "copyFile() exception: ")) << plain;
    EXPECT_TRUE(endsWith(plain, " | source: user:a.txt | destination: user:b.txt")) << plain;
    fIO->copyFile("user", "a.txt", "user", "b.txt", true);
    EXPECT_EQ(TempRoot::readFile(user("b.txt")), "A");
    // Missing destination folders are made for the copy.
    fIO->copyFile("user", "a.txt", "user", "new/c.txt", false);
    EXPECT_EQ(TempRoot::readFile(user("new/c.txt")), "A");

    write("tree/x/1", "1");
    write("tree/2", "2");
    write("copy/keep", "k");
    // Copying a folder merges into the existing one: copy/keep, absent from the source, stays.
    fIO->copyFile("user", "tree", "user", "copy", true);
    EXPECT_EQ(TempRoot::readFile(user("copy/x/1")), "1");
    EXPECT_EQ(TempRoot::readFile(user("copy/2")), "2");
    EXPECT_EQ(TempRoot::readFile(user("copy/keep")), "k");
    // Copying a file onto a folder is refused as a file-versus-folder mismatch.
    const std::string mismatch = thrownText([&] { fIO->copyFile("user", "a.txt", "user", "tree", true); });
    EXPECT_TRUE(startsWith(mismatch,
                           "copyFile() copyRecursive: exception: copyRecursive() mismatching file vs dirs? "))
        << mismatch;

    EXPECT_TRUE(fIO->moveRenameFile("user", "a.txt", "user", "moved/a.txt", false));
    EXPECT_EQ(TempRoot::readFile(user("moved/a.txt")), "A");
    // A missing source returns false when the last argument is true, and throws when it is false.
    EXPECT_FALSE(fIO->moveRenameFile("user", "gone", "user", "x", true));
    EXPECT_TRUE(startsWith(thrownText([&] { fIO->moveRenameFile("user", "gone", "user", "x", false); }),
                           "moveRenameFile() exception: "));
    // Half a destination is an error, not a silent success.
    EXPECT_EQ(
        thrownText([&] { fIO->moveRenameFile("user", "b.txt", "user", nullptr, false); }),
        "moveRenameFile() exception: destination domain and name must both be given, or neither | source: "
        "user:b.txt | destination: user:NULL");
    // A null destination domain with a name is also refused, here quietly since the last argument
    // is true, and the source stays.
    EXPECT_FALSE(fIO->moveRenameFile("user", "b.txt", nullptr, "x", true));
    EXPECT_TRUE(fs::exists(user("b.txt")));

    // Deleting a tree removes links, never what they point to; copying leaves links out.
    fRoot.writeFile("outside/keep.txt", "safe");
    // tree/link points out of the domain at a folder holding keep.txt.
    fs::create_directory_symlink(fRoot.sub("outside"), user("tree/link"));
    fIO->copyFile("user", "tree", "user", "copy2", true);
    EXPECT_FALSE(fs::exists(user("copy2/link")));
    // Nor is a tree copied into a link at the destination.
    fs::create_directory(user("copy3"));
    fs::create_directory_symlink(fRoot.sub("outside"), user("copy3/x"));
    // copy3/x is a link where the tree's x folder would go; the copy stops there and nothing
    // reaches the outside folder.
    EXPECT_TRUE(startsWith(thrownText([&] { fIO->copyFile("user", "tree", "user", "copy3", true); }),
                           "copyFile() copyRecursive: exception: copyRecursive() destination is a link: " +
                               user("copy3/x")));
    EXPECT_FALSE(fs::exists(fRoot.sub("outside/1")));
    // Both destination parts null means delete.
    EXPECT_TRUE(fIO->moveRenameFile("user", "tree", nullptr, nullptr, false));
    EXPECT_FALSE(fs::exists(user("tree")));
    EXPECT_EQ(TempRoot::readFile(fRoot.sub("outside/keep.txt")), "safe");
    EXPECT_TRUE(fIO->moveRenameFile("user", "tree", nullptr, nullptr, false)); // nothing to delete
}

TEST_F(IOTest, PermissionsNeverFollowLinks)
{
    write("p/f", "x");
    fRoot.writeFile("outside/o", "x");
    fs::create_symlink(fRoot.sub("outside/o"), user("p/l"));
    ::chmod(user("p/f").c_str(), 0200);
    ::chmod(fRoot.sub("outside/o").c_str(), 0200);
    // Both files start write-only (0200); the recursive pass sets 0600 on the regular file and
    // leaves the link's target at 0200.
    fIO->setPermissionsRecursive("user", "p");
    EXPECT_EQ(modeOf(user("p/f")), 0600u);
    EXPECT_EQ(modeOf(fRoot.sub("outside/o")), 0200u);
    fIO->setPermissionsRecursive("user", "missing"); // nothing, no error
}

TEST_F(IOTest, ExtractWritesOnlyInsideTheDestination)
{
    // A nested file, a script and an empty folder entry named with a trailing slash.
    std::string zip = makeZip({{"dir/a.txt", "A"}, {"run.sh", "#!/bin/sh\n"}, {"sub/", ""}});
    // Mark "run.sh" owner-executable and group/world-writable in its central directory record.
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
        if (zip.compare(at + 46, 6, "run.sh") == 0)
        {
            // The Unix mode sits in the high 16 bits of the external attributes, the little-endian
            // word at offset 38: regular-file type 0100000 with permissions 0777.
            const uint32_t attributes = (0100777u) << 16;
            for (int i = 0; i < 4; ++i)
                zip[at + 38 + static_cast<size_t>(i)] = static_cast<char>((attributes >> (8 * i)) & 0xFF);
        }
    write("z/good.zip", zip);
    fIO->extractFile("user", "z/good.zip", "user", "out");
    EXPECT_EQ(TempRoot::readFile(user("out/dir/a.txt")), "A");
    EXPECT_TRUE(fs::is_directory(user("out/sub")));
    // Extraction keeps the owner's execute bit but drops group and world write, so 0777 becomes
    // 0755; an entry with no mode gets 0644.
    EXPECT_EQ(modeOf(user("out/run.sh")), 0755u);
    EXPECT_EQ(modeOf(user("out/dir/a.txt")), 0644u);

    fRoot.writeFile("target.txt", "t");
    fs::create_symlink(fRoot.sub("target.txt"), fRoot.sub("link"));
    // Three archives to refuse: an entry climbing out with "..", an entry with an absolute path
    // under the temp root, and a link entry.
    write("z/evil.zip", makeZip({{"../evil.txt", "E"}}));
    write("z/abs.zip", makeZip({{fRoot.sub("abs.txt"), "E"}}));
    write("z/link.zip", makeZip({{"ok.txt", "o"}}, fRoot.sub("link"), "link"));
    for (const char* archive : {"z/evil.zip", "z/abs.zip", "z/link.zip"})
    {
        const std::string error = thrownText([&] { fIO->extractFile("user", archive, "user", "bad"); });
        EXPECT_TRUE(startsWith(error, "extractFile() failed: ")) << archive << error;
        EXPECT_TRUE(endsWith(error, std::string(" | source: user:") + archive + " | destination: user:bad"))
            << error;
    }
    EXPECT_FALSE(fs::exists(fUser.substr(0, fUser.size() - 1) + "/evil.txt"));
    EXPECT_FALSE(fs::exists(user("evil.txt")));
    EXPECT_FALSE(fs::exists(fRoot.sub("abs.txt")));
    EXPECT_FALSE(fs::exists(user("bad/link")));

    // A destination (or a folder in it) that is a link is not written through.
    fRoot.writeFile("outside/x", "");
    // The destination folder itself is a link to outside.
    fs::create_directory_symlink(fRoot.sub("outside"), user("linked"));
    EXPECT_TRUE(startsWith(thrownText([&] { fIO->extractFile("user", "z/good.zip", "user", "linked"); }),
                           "extractFile() failed: Not writing through a link"));
    fs::create_directory(user("out2"));
    // out2 is a real folder, but dir inside it, where dir/a.txt would go, links outside.
    fs::create_directory_symlink(fRoot.sub("outside"), user("out2/dir"));
    EXPECT_TRUE(startsWith(thrownText([&] { fIO->extractFile("user", "z/good.zip", "user", "out2"); }),
                           "extractFile() failed: Not writing through a link"));
    EXPECT_FALSE(fs::exists(fRoot.sub("outside/a.txt")));
    // A missing archive fails with the same prefix.
    EXPECT_TRUE(startsWith(thrownText([&] { fIO->extractFile("user", "z/none.zip", "user", "o"); }),
                           "extractFile() failed: "));
}

TEST_F(IOTest, ExtractIsBoundedByEntriesBytesAndFreeSpace)
{
    // Puts the free-space override back to -1 on every exit from the test, including an early
    // return from a failed ASSERT.
    struct FreeSpace
    {
        ~FreeSpace() { QrvMachine::setFreeDiskSpaceForTests(-1); }
    } restore;
    std::vector<std::pair<std::string, std::string>> many;
    // kZipMaxEntries + 1 entries, one over the limit, all the same folder name.
    for (int i = 0; i <= cIOResourceInstance::kZipMaxEntries; ++i)
        many.push_back({"d/", ""});
    write("z/many.zip", makeZip(many));
    // Two bytes that claim half the limit and one byte each.
    std::string huge = makeZip({{"a", "a"}, {"b", "b"}});
    // Each entry claims half the limit plus one, so the pair claims two more than the limit; with
    // a limit of 100 each would claim 51 and the sum 102 be refused.
    const uint32_t half = static_cast<uint32_t>(cIOResourceInstance::kZipMaxTotalBytes / 2) + 1;
    declareSize(huge, "a", half);
    declareSize(huge, "b", half);
    write("z/huge.zip", huge);
    // Ten bytes that claim one.
    std::string lying = makeZip({{"l", "0123456789"}});
    declareSize(lying, "l", 1);
    write("z/lying.zip", lying);
    // Ten bytes that claim twenty: a cut or damaged archive.
    std::string cut = makeZip({{"c", "0123456789"}});
    declareSize(cut, "c", 20);
    write("z/cut.zip", cut);
    write("z/three.zip", makeZip({{"t", "abc"}}));

    const std::string limit = std::to_string(cIOResourceInstance::kZipMaxTotalBytes);
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"z/many.zip", "Archive has " + std::to_string(cIOResourceInstance::kZipMaxEntries + 1) +
                           " entries, more than " + std::to_string(cIOResourceInstance::kZipMaxEntries)},
        {"z/huge.zip", "Archive unpacks to " + std::to_string(2 * int64_t(half)) +
                           " bytes, more than the limit of " + limit + " bytes"},
        {"z/lying.zip", "Archive entry l is larger than its declared size"},
        {"z/cut.zip", "Archive entry c is shorter than its declared size"},
    };
    for (const auto& [archive, text] : refused)
    {
        // archive = archive copies the structured binding into the lambda, since a lambda cannot
        // capture a binding before C++20.
        EXPECT_EQ(thrownText([&, archive = archive] { fIO->extractFile("user", archive, "user", "out"); }),
                  "extractFile() failed: " + text + " | source: user:" + archive +
                      " | destination: user:out");
    }
    // None of the refused archives left any of its entries at the destination.
    EXPECT_FALSE(fs::exists(user("out/d")));
    EXPECT_FALSE(fs::exists(user("out/a")));

    // With 2 bytes free, 3 bytes to unpack are refused; with exactly 3 free the same archive
    // unpacks, so equal space is enough.
    QrvMachine::setFreeDiskSpaceForTests(2);
    EXPECT_EQ(
        thrownText([&] { fIO->extractFile("user", "z/three.zip", "user", "out"); }),
        "extractFile() failed: Archive unpacks to 3 bytes, more than the 2 bytes free at the destination | "
        "source: user:z/three.zip | destination: user:out");
    EXPECT_FALSE(fs::exists(user("out/t")));
    QrvMachine::setFreeDiskSpaceForTests(3);
    fIO->extractFile("user", "z/three.zip", "user", "out");
    EXPECT_EQ(TempRoot::readFile(user("out/t")), "abc");
}
