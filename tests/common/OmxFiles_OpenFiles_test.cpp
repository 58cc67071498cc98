/*
 * Tests the two open-file types. ReadOnlyFile reads bytes at given offsets. ExchangingFile writes
 * into a temporary file beside its target and replaces the target only on commit. Each test works
 * inside its own fRoot through the fixture helpers, which turn a relative name into a Path and
 * read files or folder listings back from disk. Failure tests catch OmxFiles::Exception through
 * failureOf and check its message, error code and path. Fault hooks installed with
 * ScopedFaultHooks make the commit's rename fail without touching the disk.
 */
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"
#include "tests/common/OmxFilesTestHelpers.h"
#include "platform/common/SystemErrors.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

using filestest::failureOf;
using filestest::w;
using OmxFiles::ExchangingFile;
using OmxFiles::Int64;
using OmxFiles::Path;
using OmxFiles::ReadOnlyFile;

class OpenFiles : public ::testing::Test
{
protected:
    // A trailing slash, as in "save/", gives the folder form that getParent returns, so the two
    // compare equal.
    Path at(const std::string& iRelative) const { return Path(w(fRoot.sub(iRelative))); }
    std::string contents(const std::string& iRelative) const
    {
        return qrvtest::TempRoot::readFile(fRoot.sub(iRelative));
    }
    // The names in the folder, so tests see whether a temporary file was left behind.
    std::vector<std::u16string> namesIn(const std::string& iFolder) const
    {
        std::vector<Path> entries;
        // The empty filter lists hidden names and folders too, so a leftover temporary file of any
        // name shows up.
        at(iFolder + "/").list(entries, {});
        std::vector<std::u16string> names;
        for (const Path& p : entries)
            names.push_back(p.getName());
        return names;
    }

    // The save folder holds the target with these contents and nothing else.
    void expectTargetAlone(const std::string& iContents) const
    {
        EXPECT_EQ(contents("save/target.txt"), iContents);
        // Comparing the whole list also fails if an ExchangingFile left its temporary file in the
        // folder.
        EXPECT_EQ(namesIn("save"), std::vector<std::u16string>{u"target.txt"});
    }
    // Fault hooks under which every rename of a commit fails with the error.
    static OmxFiles::FaultHooks commitFails(uint32_t iError)
    {
        // The first hook returns the error only for eFileOp_Commit and nullopt, meaning run for
        // real, for every other operation. The second hook replaces the retry pause with a no-op,
        // so a retried commit does not sleep.
        return OmxFiles::FaultHooks{
            [iError](OmxFiles::eFileOp iOp, const Path&)
            { return iOp == OmxFiles::eFileOp_Commit ? std::optional<uint32_t>(iError) : std::nullopt; },
            [](uint32_t) {}};
    }

    // Starts out holding the folders home, run and tmp, which is why CommitCreatesAMissingTarget
    // counts four names.
    qrvtest::TempRoot fRoot;
};

TEST_F(OpenFiles, ReadsAtTheNamedOffsetsOnly)
{
    fRoot.writeFile("f.bin", "0123456789");
    auto file = std::make_shared<ReadOnlyFile>(at("f.bin"), false);
    EXPECT_EQ(file->getPath(), at("f.bin"));
    EXPECT_EQ(file->getSize().getValue(), 10);

    // Two holders reading one file at their own offsets get their own bytes.
    std::shared_ptr<ReadOnlyFile> other = file;
    // Four bytes with a zero at the end, so EXPECT_STREQ sees a terminated string after a
    // three-byte read.
    char a[4] = {}, b[4] = {};
    file->read(2, 3, a);
    other->read(7, 3, b);
    // Reading into a again after the other holder's read checks that one read does not move
    // another's position: the bytes still come from offset 2.
    file->read(2, 3, a);
    EXPECT_STREQ(a, "234");
    EXPECT_STREQ(b, "789");

    char buffer[10] = {};
    // readSome stops at end of file. From offset 6 of 10 bytes it returns 4, and at or past the
    // end it returns 0 without throwing. read of the same range throws with kErrHandleEof instead.
    EXPECT_EQ(file->readSome(6, 10, buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(file->readSome(10, 10, buffer), 0u);
    EXPECT_EQ(file->readSome(50, 10, buffer), 0u);
    const OmxFiles::Exception e = failureOf([&] { file->read(6, 10, buffer); });
    EXPECT_EQ(e.getMessage(), "Error reading from file");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrHandleEof);
    EXPECT_EQ(e.getPath(), at("f.bin"));
}

TEST_F(OpenFiles, OpeningAMissingFileOrAFolderFails)
{
    const OmxFiles::Exception missing = failureOf([&] { ReadOnlyFile(at("missing"), true); });
    // what() joins the message, the path, the system text for ENOENT and its number in brackets.
    EXPECT_EQ(std::string(missing.what()),
              "Error opening file : " + fRoot.sub("missing") + " : " + std::strerror(ENOENT) + " [2]");
    // Opening a folder as a file is reported as access denied, not as a missing file.
    const OmxFiles::Exception folder = failureOf([&] { ReadOnlyFile(at("home"), false); });
    EXPECT_EQ(folder.getMessage(), "Error opening file");
    EXPECT_EQ(folder.getErrorCode(), OmxErrors::kErrAccessDenied);
}

TEST_F(OpenFiles, PositionsBeyondFourGigabytesUseTheHighWord)
{
    // 5000000000 is above 2^32 (4294967296), so the offset does not fit in 32 bits.
    const Int64 far = Int64::fromValue(5000000000);
    {
        ExchangingFile saved(at("sparse"));
        // Writing the far block first and then offset 0 gives a size of offset plus four,
        // 5000000004.
        saved.write(far, 4, "tail");
        saved.write(0, 4, "head");
        saved.commit();
        EXPECT_EQ(saved.getSize().getValue(), 5000000004);
        char tail[5] = {};
        saved.read(far, 4, tail);
        EXPECT_STREQ(tail, "tail");
    }
    // Reopening after the ExchangingFile is gone shows that the committed file on disk holds the
    // head written at 0.
    ReadOnlyFile file(at("sparse"), false);
    char head[5] = {};
    file.read(0, 4, head);
    EXPECT_STREQ(head, "head");
}

TEST_F(OpenFiles, CommitReplacesTheTargetWithTheWholeNewFile)
{
    fRoot.writeFile("save/target.txt", "old contents");
    ExchangingFile saved(at("save/target.txt"));
    // Until the commit the object writes a temporary file beside the target.
    EXPECT_NE(saved.getPath(), at("save/target.txt"));
    EXPECT_EQ(saved.getPath().getParent(), at("save/"));
    // The temporary name starts with the target's first three letters, "tar".
    EXPECT_EQ(saved.getPath().getName().substr(0, 3), u"tar");
    saved.write(0, 3, "new");
    saved.write(3, 9, " contents");
    // Writes go only to the temporary file, so the target keeps its old text until commit.
    EXPECT_EQ(contents("save/target.txt"), "old contents");

    saved.commit();
    EXPECT_TRUE(saved.isCommitted());
    expectTargetAlone("new contents");
    // Afterwards the object reads the target.
    EXPECT_EQ(saved.getPath(), at("save/target.txt"));
    char buffer[3] = {};
    saved.read(0, 3, buffer);
    EXPECT_EQ(std::string(buffer, 3), "new");
    // A second commit after a successful one leaves the target as it is.
    saved.commit();
    EXPECT_EQ(contents("save/target.txt"), "new contents");
}

TEST_F(OpenFiles, CommitCreatesAMissingTarget)
{
    {
        ExchangingFile saved(at("fresh.bin"));
        saved.write(0, 2, "ok");
        saved.commit();
    }
    EXPECT_EQ(contents("fresh.bin"), "ok");
    EXPECT_EQ(namesIn("").size(), 4u); // home, run, tmp and the new file
}

TEST_F(OpenFiles, AnAbandonedSaveLeavesTheTargetAndNoTemporaryFile)
{
    fRoot.writeFile("save/target.txt", "old");
    {
        // Leaving the scope without commit must delete the temporary file.
        ExchangingFile saved(at("save/target.txt"));
        saved.write(0, 3, "new");
    }
    expectTargetAlone("old");
}

TEST_F(OpenFiles, AFailedCommitKeepsTheOldTargetAndCanBeTriedAgain)
{
    fRoot.writeFile("save/target.txt", "old");
    ExchangingFile saved(at("save/target.txt"));
    saved.write(0, 3, "new");
    {
        // The hooks last only for this block, so the later commit runs the real rename.
        OmxFiles::ScopedFaultHooks renameFails(commitFails(OmxErrors::kErrAccessDenied));
        const OmxFiles::Exception e = failureOf([&] { saved.commit(); });
        EXPECT_EQ(e.getMessage(), "Error committing file");
        EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrAccessDenied);
        // The exception names the target, not the temporary file.
        EXPECT_EQ(e.getPath(), at("save/target.txt"));
    }
    EXPECT_FALSE(saved.isCommitted());
    EXPECT_EQ(contents("save/target.txt"), "old");

    // The object keeps its written data after the failed commit, so trying again succeeds.
    saved.commit();
    expectTargetAlone("new");
}

TEST_F(OpenFiles, AFailedCommitAbandonedLeavesNoTemporaryFile)
{
    fRoot.writeFile("save/target.txt", "old");
    {
        ExchangingFile saved(at("save/target.txt"));
        saved.write(0, 3, "new");
        // Here the error is disk full; the destructor must still remove the temporary file.
        OmxFiles::ScopedFaultHooks renameFails(commitFails(OmxErrors::kErrDiskFull));
        EXPECT_THROW(saved.commit(), OmxFiles::Exception);
    }
    expectTargetAlone("old");
}

TEST_F(OpenFiles, AShortWriteIsAnErrorAndTheTargetStays)
{
    fRoot.writeFile("save/target.txt", "old");
    // A file-size limit makes the system stop a write part way, then refuse the rest.
    struct sigaction ignore = {}, previous = {};
    // Exceeding RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. Ignoring it makes
    // the write fail with EFBIG instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit oldLimit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit limit = oldLimit;
    // A 1000-byte limit against a 4096-byte write: the system stores 1000 bytes, then the next
    // write is refused, which surfaces as kErrFileTooLarge.
    limit.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Declared outside the block, so the exception outlives the ExchangingFile and the limit is
    // restored before any check runs.
    OmxFiles::Exception e("none", 0);
    {
        ExchangingFile saved(at("save/target.txt"));
        const std::string big(4096, 'x');
        e = failureOf([&] { saved.write(0, static_cast<uint32_t>(big.size()), big.data()); });
    }
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(e.getMessage(), "Error writing to file");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrFileTooLarge);
    expectTargetAlone("old");
}

TEST_F(OpenFiles, ReadOnlyAttributeMakesTheSavedFileReadOnly)
{
    OmxFiles::Attributes attributes;
    attributes.fReadOnly = true;
    {
        ExchangingFile saved(at("ro.txt"), attributes);
        saved.write(0, 2, "ro");
        saved.commit();
    }
    EXPECT_EQ(contents("ro.txt"), "ro");
    // The library's attributes and the raw mode must agree; 0222 masks the write bits of owner,
    // group and other.
    EXPECT_TRUE(at("ro.txt").getInfo().fAttributes.fReadOnly);
    struct stat st = {};
    ASSERT_EQ(::stat(fRoot.sub("ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(OpenFiles, ASaveIntoAMissingFolderFailsToCreateItsTemporaryFile)
{
    // The constructor itself creates the temporary file, so a missing folder fails at
    // construction.
    const OmxFiles::Exception e = failureOf([&] { ExchangingFile(at("missing/target.txt")); });
    EXPECT_EQ(e.getMessage(), "Error creating temporary file");
    EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrFileNotFound);
}

} // namespace
