/*
 * Tests the path operations of OmxFiles: existence and info queries, sorted and filtered listing,
 * copy, move, folder creation, removal, temporary files, raw handle opening and access granting.
 * They also test the retry rules of the operations that touch the disk. The FilesOps fixture
 * installs hooks that count pauses instead of sleeping, so a test can tell how often an operation
 * retried. FilesRetries fails the first tries of one operation with chosen error numbers and then
 * lets it run for real, checking tries, pauses and the final error against a table. A last test
 * leaves the pause unreplaced to show that a retry really waits.
 */
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"
#include "tests/common/OmxFilesTestHelpers.h"
#include "platform/common/SystemErrors.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using filestest::failureOf;
using filestest::u8;
using filestest::w;
using OmxFiles::Path;

// lstat reports a link's own mode, not its target's. 07777 keeps the permission, setuid, setgid
// and sticky bits and drops the file type.
mode_t modeOf(const std::string& iPath)
{
    struct stat st = {};
    EXPECT_EQ(::lstat(iPath.c_str(), &st), 0) << iPath;
    return st.st_mode & 07777;
}

class FilesOps : public ::testing::Test
{
protected:
    Path at(const std::string& iRelative) const { return Path(w(fRoot.sub(iRelative))); }
    // ASSERT in a void helper returns only from the helper, so a failed mkdir still lets the
    // calling test go on.
    void makeFolder(const std::string& iRelative) const
    {
        ASSERT_EQ(::mkdir(fRoot.sub(iRelative).c_str(), 0755), 0);
    }
    // Returns each child's text relative to the folder. Folders come back with a trailing slash
    // because their full path ends in the separator, as the expected lists show.
    std::vector<std::string> names(const Path& iFolder, const OmxFiles::ListFilter& iFilter = {}) const
    {
        std::vector<Path> entries;
        iFolder.list(entries, iFilter);
        std::vector<std::string> result;
        for (const Path& p : entries)
        {
            // Each child's parent is the listed folder in its slash-ended form.
            EXPECT_EQ(p.getParent().getFullPath(), iFolder.getFullPathWithSeparator());
            // A listed child is the path its text makes, to its name's parts.
            const Path parsed(p.getFullPath());
            EXPECT_EQ(p.getFullPath(), parsed.getFullPath());
            EXPECT_EQ(p.getName(), parsed.getName());
            EXPECT_EQ(p.getBaseName(), parsed.getBaseName());
            EXPECT_EQ(p.getExtension(), parsed.getExtension());
            result.push_back(u8(p.getFullPath().substr(iFolder.getFullPathWithSeparator().size())));
        }
        return result;
    }

    qrvtest::TempRoot fRoot;
    // Counts the pauses between retries instead of sleeping.
    int fPauses = 0;
    // The first hook is null, so no operation is made to fail. The second replaces each retry
    // pause, which must be 100 ms.
    OmxFiles::ScopedFaultHooks fHooks{OmxFiles::FaultHooks{nullptr, [this](uint32_t iMilliseconds)
                                                           {
                                                               EXPECT_EQ(iMilliseconds, 100u);
                                                               ++fPauses;
                                                           }}};
};

TEST_F(FilesOps, ExistenceAndKindComeFromTheDisk)
{
    fRoot.writeFile("f.txt", "x");
    makeFolder("d");
    EXPECT_TRUE(at("f.txt").exists());
    EXPECT_TRUE(at("f.txt").isFile());
    EXPECT_FALSE(at("f.txt").isDirectory());
    EXPECT_TRUE(at("d").isDirectory());
    EXPECT_FALSE(at("d").isFile());
    EXPECT_FALSE(at("missing").exists());
    EXPECT_FALSE(at("missing").isFile());
    EXPECT_FALSE(at("missing").isDirectory());
}

TEST_F(FilesOps, InfoGivesSizeTimesAndAttributes)
{
    const std::string file = fRoot.writeFile(".hidden.bin", std::string(1234, 'a'));
    // utimensat takes access time first, then modification: access 1000000000, modification
    // 1600000000.6.
    const struct timespec times[2] = {{1000000000, 0}, {1600000000, 600000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

    const OmxFiles::Info info = at(".hidden.bin").getInfo();
    EXPECT_FALSE(info.fIsDirectory);
    EXPECT_EQ(info.fSize.getValue(), 1234);
    // The 0.6 second of the modification time comes back rounded up, 1600000000.6 to 1600000001,
    // while the whole-second access time stays 1000000000.
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(info.fLastWriteTime), 1600000001);
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(info.fLastAccessTime), 1000000000);
    EXPECT_TRUE(info.fAttributes.fReadOnly);
    // The leading dot makes the file hidden and mode 0444 makes it read-only. Together they set
    // exactly kReadOnly | kHidden.
    EXPECT_TRUE(info.fAttributes.fHidden);
    EXPECT_EQ(info.fAttributes.fSystemAttributes,
              OmxFiles::Attributes::kReadOnly | OmxFiles::Attributes::kHidden);

    makeFolder("d");
    const OmxFiles::Info folder = at("d").getInfo();
    EXPECT_TRUE(folder.fIsDirectory);
    // A folder carries only kDirectory, and a writable file with no other flag carries kNormal.
    EXPECT_EQ(folder.fAttributes.fSystemAttributes, OmxFiles::Attributes::kDirectory);
    fRoot.writeFile("plain", "");
    EXPECT_EQ(at("plain").getInfo().fAttributes.fSystemAttributes, OmxFiles::Attributes::kNormal);

    const OmxFiles::Exception e = failureOf([&] { at("missing").getInfo(); });
    EXPECT_EQ(e.getMessage(), "Error obtaining file or directory info");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrFileNotFound);
    EXPECT_EQ(e.getPath(), at("missing"));
}

TEST_F(FilesOps, ListingIsSortedWithoutCaseThenByExactText)
{
    for (const char* name : {"b.txt", "a.txt", "A.TXT", "c.dat", "txt", ".hidden.txt", "Zed"})
        fRoot.writeFile(std::string("l/") + name, "");
    makeFolder("l/Sub");
    makeFolder("l/sub.txt");

    // Order ignores case first, so A.TXT and a.txt sit together. Between names equal without case,
    // the exact text decides, putting A.TXT first. Folders mix in with files instead of being
    // grouped, and the dot name sorts before letters.
    EXPECT_EQ(names(at("l")), (std::vector<std::string>{".hidden.txt", "A.TXT", "a.txt", "b.txt", "c.dat",
                                                        "Sub/", "sub.txt/", "txt", "Zed"}));
    OmxFiles::ListFilter files;
    files.fFilesOnly = true;
    // Hidden means the dot name here, so .hidden.txt and both folders drop out.
    files.fSkipHidden = true;
    EXPECT_EQ(names(at("l"), files),
              (std::vector<std::string>{"A.TXT", "a.txt", "b.txt", "c.dat", "txt", "Zed"}));
    OmxFiles::ListFilter folders;
    folders.fDirectoriesOnly = true;
    EXPECT_EQ(names(at("l"), folders), (std::vector<std::string>{"Sub/", "sub.txt/"}));
    // The extension is compared without case; a name without a dot is compared whole.
    OmxFiles::ListFilter txt;
    txt.fExtension = u"txt";
    // The extension filter keeps folders as well as files, so sub.txt/ stays.
    EXPECT_EQ(names(at("l"), txt),
              (std::vector<std::string>{".hidden.txt", "A.TXT", "a.txt", "b.txt", "sub.txt/", "txt"}));
}

TEST_F(FilesOps, ListingAppendsAndSkipsNamesAPathCannotHold)
{
    fRoot.writeFile("l/ok", "");
    // A backslash and the lone byte 0xff, which is never valid UTF-8, give names a Path cannot
    // hold. list skips them without an error.
    fRoot.writeFile("l/back\\slash", "");
    fRoot.writeFile("l/bad\xff", "");
    // entries already holds a path; list appends after it instead of clearing the vector.
    std::vector<Path> entries{at("first")};
    at("l").list(entries, {});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], at("first"));
    EXPECT_EQ(entries[1], at("l/ok"));
}

TEST_F(FilesOps, ListingAnEmptyFolderGivesNothingAndAMissingOneThrows)
{
    makeFolder("empty");
    EXPECT_TRUE(names(at("empty")).empty());
    OmxFiles::ListFilter txt;
    txt.fExtension = u"txt";
    fRoot.writeFile("nomatch/a.dat", "");
    // An existing folder with no matching entry also gives nothing, not an error.
    EXPECT_TRUE(names(at("nomatch"), txt).empty());

    const OmxFiles::Exception missing = failureOf([&] { names(at("missing")); });
    EXPECT_EQ(missing.getMessage(), "Error listing file directory");
    EXPECT_EQ(missing.getErrorCode(), OmxErrors::kErrPathNotFound);
    fRoot.writeFile("file", "");
    // Listing a plain file as a folder fails with the same kErrPathNotFound as a missing folder.
    EXPECT_EQ(failureOf([&] { names(at("file")); }).getErrorCode(), OmxErrors::kErrPathNotFound);
}

TEST_F(FilesOps, CopyCopiesBytesAndTimesOntoANewFile)
{
    // The explicit length keeps the leading zero byte, which a plain C string would cut off.
    const std::string source = fRoot.writeFile("src.bin", std::string("\0\1\2data", 7));
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(source.c_str(), 0666), 0);

    at("src.bin").copyTo(at("dst.bin"));
    EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("dst.bin")), std::string("\0\1\2data", 7));
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(at("dst.bin").getInfo().fLastWriteTime), 1500000000);
    // The source is 0666, yet the copy has no group or other write bit.
    EXPECT_EQ(modeOf(fRoot.sub("dst.bin")) & 0022, 0u);
    // No pause means the copy succeeded on its first try.
    EXPECT_EQ(fPauses, 0);
}

// One row of the copy-failure table: source and target relative to the root, and the error copyTo
// must raise.
struct CopyFailure
{
    const char* fSource;
    const char* fTarget;
    uint32_t fError;
};

class FilesCopyFailures : public FilesOps, public ::testing::WithParamInterface<CopyFailure>
{
};

TEST_P(FilesCopyFailures, FailAtOnceAndLeaveNothing)
{
    fRoot.writeFile("src", "new");
    fRoot.writeFile("existing", "old");
    makeFolder("dir");
    const OmxFiles::Exception e = failureOf([&] { at(GetParam().fSource).copyTo(at(GetParam().fTarget)); });
    // Every row gives the same message and names the source in getPath, even when the target is at
    // fault.
    EXPECT_EQ(e.getMessage(), "Error copying directory");
    EXPECT_EQ(e.getErrorCode(), GetParam().fError);
    EXPECT_EQ(e.getPath(), at(GetParam().fSource));
    // The refused overwrite leaves existing untouched. No pauses means none of these errors is
    // retried.
    EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("existing")), "old");
    EXPECT_FALSE(at("new").exists());
    EXPECT_EQ(fPauses, 0);
}

// Rows: an existing target is refused, a missing source is not found, a folder source is access
// denied, and a target in a missing folder is not found.
INSTANTIATE_TEST_SUITE_P(Table, FilesCopyFailures,
                         ::testing::Values(CopyFailure{"src", "existing", OmxErrors::kErrAlreadyExists},
                                           CopyFailure{"missing", "new", OmxErrors::kErrFileNotFound},
                                           CopyFailure{"dir", "new", OmxErrors::kErrAccessDenied},
                                           CopyFailure{"src", "nofolder/new", OmxErrors::kErrFileNotFound}));

TEST_F(FilesOps, MoveRenamesFilesAndFoldersReplacingAFile)
{
    fRoot.writeFile("a", "A");
    fRoot.writeFile("b", "B");
    // moveTo replaces an existing file at the target.
    at("a").moveTo(at("b"));
    EXPECT_FALSE(at("a").exists());
    EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("b")), "A");

    fRoot.writeFile("d/inner", "I");
    // A folder moves together with its contents.
    at("d").moveTo(at("e"));
    EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("e/inner")), "I");

    const OmxFiles::Exception e = failureOf([&] { at("missing").moveTo(at("x")); });
    EXPECT_EQ(e.getMessage(), "Error renaming or moving file or directory");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrFileNotFound);
    EXPECT_EQ(e.getPath(), at("missing"));
    EXPECT_EQ(fPauses, 0);
}

TEST_F(FilesOps, MoveCopiesAcrossFileSystems)
{
    // /dev/shm is a memory file system, normally another one than the temporary root.
    struct stat shm = {}, tmp = {};
    // Skips unless /dev/shm exists on another device than the root, so the move cannot be a plain
    // rename.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fRoot.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system";
    // The process id keeps this name apart from other runs of the test.
    const std::string source = "/dev/shm/qrv-move-" + std::to_string(::getpid());
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "moved", 5), 5);
        ::close(fd);
    }
    Path(w(source)).moveTo(at("target"));
    EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("target")), "moved");
    // The source is deleted after the copy, so the move leaves a single file.
    EXPECT_FALSE(Path(w(source)).exists());
    // Only the moved file joins the root's starting folders, so no temporary file was left behind.
    EXPECT_EQ(names(at("")), (std::vector<std::string>{"home/", "run/", "target", "tmp/"}));
}

TEST_F(FilesOps, CreateDirectoryMakesOneOwnerFolderAndAcceptsAnExistingOne)
{
    // With umask 0 the mode comes from createDirectory alone: 0755, full access for the owner,
    // read and search for others.
    const mode_t oldMask = ::umask(0);
    at("made").createDirectory();
    ::umask(oldMask);
    EXPECT_TRUE(at("made").isDirectory());
    EXPECT_EQ(modeOf(fRoot.sub("made")), 0755u);
    // Creating an existing folder again succeeds without a retry.
    at("made").createDirectory();
    EXPECT_EQ(fPauses, 0);

    const OmxFiles::Exception e = failureOf([&] { at("no/parent").createDirectory(); });
    EXPECT_EQ(e.getMessage(), "Error creating directory");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrFileNotFound);
    // A missing parent is retried: eight failed tries, each followed by a 100 ms pause, before the
    // error is raised.
    EXPECT_EQ(fPauses, 8);
}

TEST_F(FilesOps, RemoveDeletesFilesEmptyFoldersAndLinksButNotWhatTheyPointTo)
{
    fRoot.writeFile("f", "");
    // tryRemove reports success as true instead of throwing on failure.
    EXPECT_TRUE(at("f").tryRemove());
    EXPECT_FALSE(at("f").exists());
    makeFolder("d");
    at("d").remove();
    EXPECT_FALSE(at("d").exists());
    fRoot.writeFile("kept/inside", "x");
    ASSERT_EQ(::symlink(fRoot.sub("kept").c_str(), fRoot.sub("link").c_str()), 0);
    // Removing the symbolic link deletes only the link; the folder it points to keeps its file.
    EXPECT_TRUE(at("link").tryRemove());
    EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("kept/inside")), "x");
    EXPECT_EQ(fPauses, 0);

    // A non-empty folder fails all eight tries, so tryRemove pauses eight times before returning
    // false.
    EXPECT_FALSE(at("kept").tryRemove());
    EXPECT_EQ(fPauses, 8);
    // remove raises what tryRemove hid: kErrDirNotEmpty, naming the folder.
    const OmxFiles::Exception e = failureOf([&] { at("kept").remove(); });
    EXPECT_EQ(e.getMessage(), "Error deleting file or directory");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrDirNotEmpty);
    EXPECT_EQ(e.getPath(), at("kept"));
}

TEST_F(FilesOps, TemporaryFilesAreNewUniqueAndPlacedByTheirPath)
{
    makeFolder("d");
    // A folder path, so the temporary file is made inside it, with extension tmp.
    const Path inside1 = at("d").createTemporaryFile();
    const Path inside2 = at("d").createTemporaryFile();
    EXPECT_NE(inside1, inside2);
    EXPECT_EQ(inside1.getParent(), at("d/"));
    EXPECT_TRUE(inside1.isFile());
    EXPECT_EQ(inside1.getInfo().fSize.getValue(), 0);
    EXPECT_EQ(inside1.getExtension(), u"tmp");

    // A file path, so the temporary file is made beside it and named from its first three letters.
    // The target itself is not created.
    const Path beside = at("d/Target.wav").createTemporaryFile();
    EXPECT_EQ(beside.getParent(), at("d/"));
    EXPECT_EQ(beside.getName().substr(0, 3), u"Tar");
    EXPECT_FALSE(at("d/Target.wav").exists());
    // The new file has no group or other write bit.
    EXPECT_EQ(modeOf(u8(beside.getFullPath())) & 0022, 0u);

    const OmxFiles::Exception e = failureOf([&] { at("missing/t").createTemporaryFile(); });
    EXPECT_EQ(e.getMessage(), "Error creating temporary file");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrFileNotFound);
    // This error carries no path.
    EXPECT_TRUE(e.getPath().isEmpty());
}

TEST_F(FilesOps, OpenHandleNamesOpeningOrCreatingInItsError)
{
    // O_EXCL makes this call create the file, and the returned descriptor is set close-on-exec.
    const int fd = at("new").openHandle(O_RDWR | O_CREAT | O_EXCL);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(failureOf([&] { at("missing").openHandle(O_RDONLY); }).getMessage(), "Error opening file");
    // The message follows the flags: with O_CREAT it says creating, without it opening.
    const OmxFiles::Exception e = failureOf([&] { at("new").openHandle(O_RDWR | O_CREAT | O_EXCL); });
    EXPECT_EQ(e.getMessage(), "Error creating file");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrAlreadyExists);
}

TEST_F(FilesOps, GrantingGivesTheOwnerAccessAndNobodyElse)
{
    const std::string file = fRoot.writeFile("f", "");
    makeFolder("d");
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    ASSERT_EQ(::chmod(fRoot.sub("d").c_str(), 0), 0);
    // Both start at mode 0. Granting without write gives the owner 0400 on the file and 0500 on
    // the folder, whose execute bit lets the owner enter it.
    EXPECT_TRUE(OmxFiles::grantUsersAccess(at("f").getFullPath(), false));
    EXPECT_TRUE(OmxFiles::grantUsersAccess(at("d").getFullPath(), false));
    EXPECT_EQ(modeOf(file), 0400u);
    EXPECT_EQ(modeOf(fRoot.sub("d")), 0500u);
    // With write as well: 0600 and 0700, still with no group or other bits.
    EXPECT_TRUE(OmxFiles::grantUsersAccess(at("f").getFullPath(), true));
    EXPECT_TRUE(OmxFiles::grantUsersAccess(at("d").getFullPath(), true));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(fRoot.sub("d")), 0700u);
    // A missing path or an empty one returns false instead of throwing.
    EXPECT_FALSE(OmxFiles::grantUsersAccess(at("missing").getFullPath(), false));
    EXPECT_FALSE(OmxFiles::grantUsersAccess(u"", false));
}

// The retry rules, driven by failing tries through the fault hooks.
struct RetryCase
{
    // Also names the generated test.
    const char* fLabel;
    OmxFiles::eFileOp fOp;
    std::vector<uint32_t> fInjected; // the first tries fail with these, later ones run for real
    uint32_t fError;                 // 0: the operation succeeds
    // How many times the hook saw the operation under test.
    int fTries;
    // How many retry pauses were asked for.
    int fPauses;
};

// A separate fixture without FilesOps's hooks, since each case installs hooks that both fail tries
// and count pauses.
class FilesRetries : public ::testing::TestWithParam<RetryCase>
{
protected:
    Path at(const std::string& iRelative) const { return Path(w(fRoot.sub(iRelative))); }

    // Runs the operation on prepared files; returns the error number, or 0 on success.
    uint32_t run(OmxFiles::eFileOp iOp)
    {
        // Every operation starts from src holding S and existing holding E, so a real run shows
        // its effect.
        fRoot.writeFile("src", "S");
        fRoot.writeFile("existing", "E");
        try
        {
            switch (iOp)
            {
            case OmxFiles::eFileOp_Copy:
                at("src").copyTo(at("copy"));
                EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("copy")), "S");
                break;
            case OmxFiles::eFileOp_Move:
                // Moving onto an existing file, so a real try must replace it.
                at("src").moveTo(at("existing"));
                EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("existing")), "S");
                break;
            case OmxFiles::eFileOp_Commit:
            {
                // The commit case writes N over existing through a temporary file.
                OmxFiles::ExchangingFile saved(at("existing"));
                saved.write(0, 1, "N");
                saved.commit();
                EXPECT_EQ(qrvtest::TempRoot::readFile(fRoot.sub("existing")), "N");
                break;
            }
            case OmxFiles::eFileOp_CreateDirectory:
                // An existing folder, so that a try failed as already-exists leaves what a real one would.
                at("home").createDirectory();
                EXPECT_TRUE(at("home").isDirectory());
                break;
            case OmxFiles::eFileOp_Remove:
                at("src").remove();
                EXPECT_FALSE(at("src").exists());
                break;
            }
        }
        catch (const OmxFiles::Exception& e)
        {
            // A zero error code means what() carries no bracketed number; a nonzero one means it
            // does.
            EXPECT_EQ(e.getErrorCode() == 0, std::string(e.what()).find('[') == std::string::npos);
            // Maps a failure without a code to 0xFFFFFFFF, so it differs from success, which
            // returns 0.
            return e.getErrorCode() == 0 ? 0xFFFFFFFF : e.getErrorCode();
        }
        return 0;
    }

    qrvtest::TempRoot fRoot;
};

TEST_P(FilesRetries, RetryOnlyWhatTheRuleAllows)
{
    const RetryCase& c = GetParam();
    int tries = 0;
    int pauses = 0;
    OmxFiles::ScopedFaultHooks hooks(
        OmxFiles::FaultHooks{[&](OmxFiles::eFileOp iOp, const Path&) -> std::optional<uint32_t>
                             {
                                 // Checks for other operations are neither failed nor counted.
                                 if (iOp != c.fOp)
                                     return std::nullopt;
                                 ++tries;
                                 // The nth try gets the nth injected error, and an injected 0
                                 // fails with no code. Tries past the list run for real.
                                 if (static_cast<size_t>(tries) <= c.fInjected.size())
                                     return c.fInjected[static_cast<size_t>(tries) - 1];
                                 return std::nullopt;
                             },
                             [&](uint32_t) { ++pauses; }});
    EXPECT_EQ(run(c.fOp), c.fError);
    EXPECT_EQ(tries, c.fTries);
    EXPECT_EQ(pauses, c.fPauses);
}

const uint32_t kShare = OmxErrors::kErrSharingViolation;
const uint32_t kDenied = OmxErrors::kErrAccessDenied;
const uint32_t kNoCode = 0xFFFFFFFF; // failed with error number 0
// Eight injected failures use up every try, so the real operation never runs.
const std::vector<uint32_t> kEightShares(8, kShare);
const std::vector<uint32_t> kEightDenied(8, kDenied);

// Reading a row: three sharing violations on move fail three tries, each followed by a pause, and
// the fourth runs for real, giving 4 tries and 3 pauses. Copy, move and commit retry sharing
// violations but raise a denial at once. Create and remove go on after other errors, but stop at
// once on a failure without a code, and create counts already-exists as success.
INSTANTIATE_TEST_SUITE_P(
    Table, FilesRetries,
    ::testing::Values(
        RetryCase{"MoveWaitsOutASharingViolation", OmxFiles::eFileOp_Move, {kShare, kShare, kShare}, 0, 4, 3},
        RetryCase{"MoveGivesUpAfterEightTries", OmxFiles::eFileOp_Move, kEightShares, kShare, 8, 8},
        RetryCase{"MoveRaisesOtherErrorsAtOnce", OmxFiles::eFileOp_Move, {kDenied}, kDenied, 1, 0},
        RetryCase{
            "CopyRetriesOnlySharingViolations", OmxFiles::eFileOp_Copy, {kShare, kDenied}, kDenied, 2, 1},
        RetryCase{"CopyWaitsOutASharingViolation", OmxFiles::eFileOp_Copy, {kShare}, 0, 2, 1},
        RetryCase{"CommitWaitsOutASharingViolation", OmxFiles::eFileOp_Commit, {kShare, kShare}, 0, 3, 2},
        RetryCase{"CommitRaisesOtherErrorsAtOnce", OmxFiles::eFileOp_Commit, {kDenied}, kDenied, 1, 0},
        RetryCase{"CommitGivesUpAfterEightTries", OmxFiles::eFileOp_Commit, kEightShares, kShare, 8, 8},
        RetryCase{"CreateRetriesAnyError", OmxFiles::eFileOp_CreateDirectory, {kDenied, kDenied}, 0, 3, 2},
        RetryCase{"CreateCountsAlreadyExistsAsSuccess",
                  OmxFiles::eFileOp_CreateDirectory,
                  {OmxErrors::kErrAlreadyExists},
                  0,
                  1,
                  0},
        RetryCase{"CreateStopsAtAFailureWithoutCode",
                  OmxFiles::eFileOp_CreateDirectory,
                  {kDenied, 0},
                  kNoCode,
                  2,
                  1},
        RetryCase{"CreateGivesUpAfterEightTries", OmxFiles::eFileOp_CreateDirectory, kEightDenied, kDenied, 8,
                  8},
        RetryCase{"RemoveRetriesAnyError", OmxFiles::eFileOp_Remove, {kShare, kDenied}, 0, 3, 2},
        RetryCase{"RemoveStopsAtAFailureWithoutCode", OmxFiles::eFileOp_Remove, {0}, kNoCode, 1, 0},
        RetryCase{"RemoveGivesUpAfterEightTries", OmxFiles::eFileOp_Remove, kEightDenied, kDenied, 8, 8}),
    [](const ::testing::TestParamInfo<RetryCase>& iInfo) { return std::string(iInfo.param.fLabel); });

// With no pause replacement, the retry after one sharing violation must really wait. The check
// uses 95 ms, a little under the 100 ms pause.
TEST(FilesRetryPause, WithoutAReplacementThePauseSleeps)
{
    qrvtest::TempRoot root;
    root.writeFile("a", "");
    int tries = 0;
    OmxFiles::ScopedFaultHooks hooks(OmxFiles::FaultHooks{
        [&](OmxFiles::eFileOp, const Path&) -> std::optional<uint32_t>
        { return ++tries == 1 ? std::optional<uint32_t>(OmxErrors::kErrSharingViolation) : std::nullopt; },
        nullptr});
    const auto start = std::chrono::steady_clock::now();
    Path(w(root.sub("a"))).moveTo(Path(w(root.sub("b"))));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    // One failed try, then one that runs for real.
    EXPECT_EQ(tries, 2);
}

} // namespace
