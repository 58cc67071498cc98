/*
 * Tests cQuilloGlobals against files laid out in temporary domain folders and packed .qpak files.
 * The tests cover name resolution for flat and path lookups, reads, writes, hashes and locks, and
 * lazily made shared user resources. They also cover kit and stack discovery with pitch files, and
 * how log files and their inter-process locks are named, claimed and cleaned up, including across
 * forked processes. Each test either builds its own object through build() or uses the
 * process-wide one from getQuilloGlobals, which the fixture releases afterwards. A recording
 * sampler stands in for the sample manager so the order of its calls can be checked.
 */
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/QuilloGlobalsScanners.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cInterProcessLock.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/StringUtils.h"
#include "tests/common/LogCapture.h"
#include "tests/resources/GlobalsTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/NoAllocScope.h"
#include "tools/globals_standin/cRecordingSampler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <cmath>

namespace
{

using qrvtest::DomainRoot;
using qrvtest::thrownText;

// Fixture that keeps one sampler installed per test and leaves no process-wide state behind for
// the next test.
class QuilloGlobals : public ::testing::Test
{
protected:
    // The sampler must be installed before any build that finds kit pieces, otherwise the build
    // throws (see ABadStackNameOrAMissingSamplerFailsTheBuild).
    QuilloGlobals() { cRecordingSampler::install(); }
    ~QuilloGlobals() override
    {
        // Drops the process-wide globals, the fixed log time and the recorded sampler events, so a
        // later test sees none of this one's state.
        releaseQuilloGlobals();
        setLogFileTimeForTests(0);
        cRecordingSampler::uninstall();
        cRecordingSampler::clearEvents();
    }
    // Makes a private globals object with a log file of its own, independent of the shared object
    // from getQuilloGlobals.
    std::shared_ptr<cQuilloGlobals> build() { return std::make_shared<cQuilloGlobals>(openGlobalsLogFile()); }
    std::string readText(const std::shared_ptr<cQuilloGlobals>& iGlobals, const char* iDomain,
                         const char* iName, bool iFlat)
    {
        std::string text;
        iGlobals->getTextResource(iDomain, iName, iFlat, text);
        return text;
    }
    // Downcasts to the recording sampler's stack to reach fName and fKeyOffset; a missing stack
    // gives null, because dynamic_cast of a null pointer is null.
    cRecordingSampler::cStack* stack(const std::shared_ptr<cQuilloGlobals>& iGlobals, int iKitPiece,
                                     int iType)
    {
        return dynamic_cast<cRecordingSampler::cStack*>(iGlobals->findStack(iKitPiece, iType).get());
    }

    // Temporary root holding one folder per domain ("app", "sound", "user", "logs").
    DomainRoot fDomains;
};

TEST_F(QuilloGlobals, FlatNamesPreferPackedCopiesThenThePathThatSortsLast)
{
    // Kick.png exists both loose and packed. Snare.png exists under two folders, so a flat lookup
    // must pick one of them.
    fDomains.write("app", "Img/Kick.png", "folder copy");
    fDomains.writePak("app", "Data.qpak", {qrvtest::fileItem("Kick.png", "packed copy")});
    fDomains.write("app", "A/Snare.png", "in A");
    fDomains.write("app", "B/Snare.png", "in B");
    auto globals = build();
    EXPECT_EQ(readText(globals, "app", "Kick.png", true), "packed copy");
    EXPECT_EQ(readText(globals, "app", "Img/Kick.png", false), "folder copy");
    // A flat name with two loose matches resolves to B/Snare.png, the path that sorts last.
    EXPECT_EQ(readText(globals, "app", "Snare.png", true), "in B");

    globals->saveTextResource("app", "Snare.png", true, "saved");
    // Saving by flat name overwrites the file the name resolves to rather than making a new one.
    EXPECT_EQ(qrvtest::TempRoot::readFile(fDomains.folder("app") + "B/Snare.png"), "saved");
    // Not in the index: written at the top, found there afterwards.
    globals->saveTextResource("app", "New.txt", true, "new");
    EXPECT_EQ(qrvtest::TempRoot::readFile(fDomains.folder("app") + "New.txt"), "new");
    EXPECT_EQ(readText(globals, "app", "New.txt", true), "new");
}

TEST_F(QuilloGlobals, AFlatNameInsideAPackedFileCannotBeChanged)
{
    // The only copy of Kick.png lives inside the pack, so every write by that flat name has
    // nowhere loose to go.
    fDomains.writePak("app", "Data.qpak", {qrvtest::fileItem("Kick.png", "packed")});
    auto globals = build();
    const std::vector<std::function<void()>> writes = {
        [&] { globals->saveTextResource("app", "Kick.png", true, "x"); },
        [&] { globals->saveRawResource("app", "Kick.png", true, "x", 1); },
        [&] { globals->removeResource("app", "Kick.png", true); },
        [&] { globals->setPermissionsRecursive("app", "Kick.png", true); }};
    for (const auto& write : writes)
        EXPECT_NE(thrownText(write).find("Fapp:Kick.png"), std::string::npos);
    EXPECT_EQ(readText(globals, "app", "Kick.png", true), "packed");
    // The refused writes must also leave no loose file behind that a later flat read would find.
    EXPECT_FALSE(std::filesystem::exists(fDomains.folder("app") + "Kick.png"));
}

TEST_F(QuilloGlobals, ReadsGiveBytesWithAZeroTextsUpToTheFirstZeroAndMissingNamesRaise)
{
    fDomains.write("app", "ten.bin", "0123456789");
    fDomains.write("app", "zero.txt", std::string("ab\0cd", 5));
    auto globals = build();
    std::vector<uint8_t> bytes;
    globals->getRawResource("app", "ten.bin", true, bytes);
    // A raw read appends one zero byte: 10 bytes of content give 11 bytes, the last 0.
    ASSERT_EQ(bytes.size(), 11u);
    EXPECT_EQ(bytes.back(), 0);
    // Text reads stop at the first zero byte, so "ab\0cd" reads back as "ab".
    EXPECT_EQ(readText(globals, "app", "zero.txt", true), "ab");
    EXPECT_TRUE(globals->resourceExists("app", "ten.bin", true));
    EXPECT_FALSE(globals->resourceExists("app", "none.bin", true));
    // Missing names are reported quietly by resourceExists and openResource, but raw reads and
    // hashes throw.
    EXPECT_EQ(globals->openResource("app", "none.bin", true), nullptr);
    EXPECT_EQ(thrownText([&] { globals->getRawResource("app", "none.bin", true, bytes); }),
              "no such file app,none.bin (note CASE SENSITIVE!)");
    EXPECT_EQ(thrownText([&] { globals->getResourceHash("app", "none.bin", true); }),
              "no such file app,none.bin (note CASE SENSITIVE!)");
}

TEST_F(QuilloGlobals, HashesAreMD5OfTheBytesInLowerCaseHex)
{
    fDomains.write("app", "abc.txt", "abc");
    fDomains.writePak("app", "P.qpak", {qrvtest::fileItem("in.txt", "abc")});
    auto globals = build();
    EXPECT_EQ(globals->getResourceHash("app", "abc.txt", false), "900150983cd24fb0d6963f7d28e17f72");
    // A loose file and a packed item with the same content hash alike, so the hash covers only the
    // bytes and not where they are stored.
    EXPECT_EQ(globals->getResourceHash("app", "in.txt", true), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(QuilloGlobals, LocksOfFlatNamesUseTheNameAsGiven)
{
    fDomains.write("app", "Sub/Kick.png", "k");
    auto globals = build();
    // The lock is keyed by the flat name as written, not by Sub/Kick.png, the path it resolves to.
    auto lock = globals->lockResource("app", "Kick.png", true);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(globals->isResourceLocked("app", "Kick.png", true));
    // A path lookup of the file the flat name resolves to therefore reports no lock.
    EXPECT_FALSE(globals->isResourceLocked("app", "Sub/Kick.png", false));
}

// Resource made by creator; it keeps the arguments it was given so the test can check them.
struct cCreated : iUserResourceBase
{
    int fBytes;
    std::string fName;
    std::string fContext;
};
// Global call counter, reset at the start of the test that uses it.
int gCreatorCalls = 0;
std::shared_ptr<iUserResourceBase> creator(int iByteCount, const void*, const char* iName,
                                           const void* iContext)
{
    ++gCreatorCalls;
    auto made = std::make_shared<cCreated>();
    made->fBytes = iByteCount;
    made->fName = iName;
    made->fContext = static_cast<const char*>(iContext);
    return made;
}
// Registered for a key that already has an entry; the first registration must win, so this must
// never run.
std::shared_ptr<iUserResourceBase> otherCreator(int, const void*, const char*, const void*)
{
    ADD_FAILURE() << "the second creator is never called";
    return nullptr;
}

TEST_F(QuilloGlobals, UserResourcesAreMadeOncePerKeyOnTheFirstAcquire)
{
    fDomains.write("app", "Fonts/font.png", "12345");
    // Uses the process-wide object; the fixture's destructor releases it.
    auto globals = getQuilloGlobals();
    gCreatorCalls = 0;
    auto entry = globals->getSharedUserResource("app", "font.png", true, &creator, "ctx", 4);
    // Asking again for the same key returns the same entry and ignores the new creator and
    // context, and nothing is made yet.
    EXPECT_EQ(globals->getSharedUserResource("app", "font.png", true, &otherCreator, "other", 6), entry);
    EXPECT_EQ(gCreatorCalls, 0);
    auto* made = dynamic_cast<cCreated*>(entry->acquire());
    ASSERT_NE(made, nullptr);
    // The creator receives the file's size, 5 for "12345", not the last argument of
    // getSharedUserResource.
    EXPECT_EQ(made->fBytes, 5);
    EXPECT_EQ(made->fName, "font.png");
    EXPECT_EQ(made->fContext, "ctx");
    // Later acquires return the same object without calling the creator again.
    EXPECT_EQ(entry->acquire(), made);
    EXPECT_EQ(gCreatorCalls, 1);

    // A missing file still gets made: zero bytes, with the path-lookup key "_app:gone.png" as its
    // name.
    auto missing = globals->getSharedUserResource("app", "gone.png", false, &creator, "", 1);
    auto* empty = dynamic_cast<cCreated*>(missing->acquire());
    EXPECT_EQ(empty->fBytes, 0);
    EXPECT_EQ(empty->fName, "_app:gone.png");
}

TEST_F(QuilloGlobals, AnEntryThatWasAcquiredTracesItsKeyWhenItGoes)
{
    fDomains.write("app", "used.png", "x");
    qrvtest::LogCapture log;
    {
        // The process-wide object: an acquire reads through it.
        auto globals = getQuilloGlobals();
        globals->getSharedUserResource("app", "never.png", true, &creator, "", 1);
        globals->getSharedUserResource("app", "used.png", true, &creator, "", 1)->acquire();
        // Tracing is on only while the block's reference goes and is turned off right after.
        SetTraceEnabled(true);
    }
    SetTraceEnabled(false);
    size_t used = 0;
    size_t never = 0;
    for (const std::string& line : log.lines())
    {
        used += line.find("Unaccessed resource Fapp:used.png") != std::string::npos;
        never += line.find("never.png") != std::string::npos;
    }
    // Exactly one trace line names the key that was acquired, and none names the entry that was
    // never acquired.
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(never, 0u);
}

TEST_F(QuilloGlobals, TheModelDebugDumpListsEveryParameterOnItsOwnLine)
{
    auto globals = build();
    std::shared_ptr<Model::iStore> store = Model::createStore(16);
    // With the second argument false and an empty store, no dump file is written.
    globals->writeModelDebugDump(store, false, nullptr);
    EXPECT_FALSE(globals->resourceExists("user", "Settings/model_debug.txt", false));
    globals->writeModelDebugDump(store, true, nullptr);
    // With true, the dump file is written even though the store is empty, and it holds nothing.
    EXPECT_EQ(readText(globals, "user", "Settings/model_debug.txt", false), "");

    store->setFloat(store->createObject("Gain", 0), 0.75f);
    store->setString(store->createObject("Text", 1), "two\nlines", -1);
    std::vector<int> ids;
    globals->writeModelDebugDump(store, false, &ids);
    // Each object gives a "name,value" line; 0.75f prints as 0.75, and the newline inside the
    // string is removed so each parameter stays on one line.
    EXPECT_EQ(readText(globals, "user", "Settings/model_debug.txt", false), "Gain,0.75\nText,twolines\n");
    // The ids vector receives the ids of the dumped objects in order.
    EXPECT_EQ(ids, (std::vector<int>{0, 1}));
}

// Without a kit the plug-in is silent: each globals object says so in its log, and stderr (a host's
// terminal) hears it once a process, though a host makes the globals again whenever its last instance
// closed. With kit pieces they say nothing. (A fresh process's line on stderr: the offline host's test.)
TEST_F(QuilloGlobals, SayOnceWhenTheSoundFolderHoldsNoKit)
{
    const std::string expected = "no kit found in " + fDomains.folder("sound");
    std::string err;
    // Builds twice without a kit and then once with one, checking each build's log and gathering
    // stderr across all three.
    for (const bool withKit : {false, false, true})
    {
        SCOPED_TRACE(withKit);
        if (withKit)
            fDomains.write("sound", "000101.kpinfo", "");
        qrvtest::LogCapture log;
        testing::internal::CaptureStderr();
        // Building and dropping at once is enough; the kit message comes from the build itself.
        build().reset();
        err += testing::internal::GetCapturedStderr();
        const std::vector<std::string> messages = log.messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), expected), withKit ? 0 : 1);
    }
    const size_t first = err.find("no kit");
    if (first != std::string::npos)
    {
        // If stderr holds the message at all, its first occurrence must be the whole line with the
        // folder name.
        EXPECT_EQ(first, err.find(expected + "\n")) << err;
    }
    // Searching again from one past the first occurrence must find nothing; when there was none, a
    // search from npos also returns npos.
    EXPECT_EQ(err.find("no kit", first == std::string::npos ? first : first + 1), std::string::npos) << err;
}

// Without any "sound" folder the line names where the kit goes: the content folder beside the library.
TEST_F(QuilloGlobals, NoSoundFolderNamesTheContentBesideTheLibrary)
{
    // Pretends the library is at lib/BrevanicDrums.so under the temporary root, with no "sound"
    // folder written.
    QrvMachine::setModuleFileForTests(WideStringFromUTF8(fDomains.fRoot.sub("lib/BrevanicDrums.so")));
    qrvtest::LogCapture log;
    testing::internal::CaptureStderr();
    build().reset();
    (void)testing::internal::GetCapturedStderr();
    // Resets the module path so later tests resolve their folders normally.
    QrvMachine::setModuleFileForTests(u"");
    const std::vector<std::string> messages = log.messages();
    // The reported folder is installData/installData_sound/ in the library's directory.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "no kit found in " + fDomains.fRoot.sub("lib/installData/installData_sound/")),
              1);
}

// A run that logs nothing leaves no folder, not even the Documents folder above the logs, and takes no
// lock for its log; the lock comes with the first line and its file goes with the log.
TEST_F(QuilloGlobals, TheLogsFolderAndItsLockComeWithTheFirstLineAndTheLockFileGoesWithTheLog)
{
    qrvtest::LogCapture log;
    {
        const cGlobalsLogFile file = openGlobalsLogFile();
        ASSERT_TRUE(file.fLogFile);
        EXPECT_EQ(file.fNoLogFile, "");
        // Asking for the logs path does not create the folder.
        const std::string folder = UTF8FromWideString(file.fIO->getResourcePath("logs", nullptr));
        // The folder two levels above the logs path must not exist yet either.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder).parent_path().parent_path()));
        EXPECT_TRUE(std::filesystem::is_empty(QrvMachine::getLockFolder()));
        // No lock has been taken before any line is logged.
        EXPECT_FALSE(file.fLogFile->getLock());
        LogMessage("first line");
        // The first line takes the lock, puts a lock file in the lock folder and creates the log
        // under the logs folder.
        EXPECT_TRUE(file.fLogFile->getLock());
        EXPECT_FALSE(std::filesystem::is_empty(QrvMachine::getLockFolder()));
        EXPECT_TRUE(std::filesystem::is_regular_file(GetLogFile()));
        EXPECT_EQ(GetLogFile().compare(0, folder.size(), folder), 0);
    }
    // Once the log file object is gone, its lock file is gone too.
    EXPECT_TRUE(std::filesystem::is_empty(QrvMachine::getLockFolder()));
}

// Each start that ends without releasing (a host's scan, an aborted export) left a lock file named after a
// log never made: now a start that logs nothing takes no lock, and the next start removes the lock file a
// dead process left after its log's first line, never one a live process holds.
TEST_F(QuilloGlobals, AStartClearsTheLogLockFilesOfProcessesThatEndedWithoutReleasing)
{
    // The lock-file name for domain "logs" with an empty name serves as the prefix that every log
    // lock file starts with.
    const std::string logLocks = cInterProcessLock::fileNameOf(makeResourceLockName("logs", ""));
    const auto logLockFiles = [&]
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(QrvMachine::getLockFolder()))
            if (entry.path().filename().string().rfind(logLocks, 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Forks a child that opens a log, optionally logs a line, and leaves through _exit so that no
    // destructor releases anything.
    const auto endWithoutReleasing = [](bool iLogALine)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            const cGlobalsLogFile file = openGlobalsLogFile();
            if (iLogALine)
                LogMessage("a line");
            // The child exits with 0 only when it has a log file and it holds a lock exactly when
            // it logged a line.
            _exit(file.fLogFile && (file.fLogFile->getLock() != nullptr) == iLogALine ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        // Returns the raw waitpid status, which is 0 only for a normal exit with code 0.
        return status;
    };
    qrvtest::LogCapture log;
    EXPECT_EQ(endWithoutReleasing(false), 0);
    // A child that logged nothing leaves no lock file.
    EXPECT_EQ(logLockFiles(), std::vector<std::string>{});
    EXPECT_EQ(endWithoutReleasing(true), 0);
    // A child that logged a line leaves its lock file behind as it dies.
    ASSERT_EQ(logLockFiles().size(), 1u);

    // A live holder in another process keeps its file and its lock.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        auto lock = takeResourceLock("logs", "live Plugin Log.txt");
        const char taken = lock ? 'y' : 'n';
        (void)!write(ready[1], &taken, 1);
        char done;
        (void)!read(release[0], &done, 1);
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');
    const std::string live =
        cInterProcessLock::fileNameOf(makeResourceLockName("logs", "live Plugin Log.txt"));
    // This process's own held lock is not touched either.
    auto own = takeResourceLock("logs", "own Plugin Log.txt");
    ASSERT_TRUE(own);
    const std::string ownFile =
        cInterProcessLock::fileNameOf(makeResourceLockName("logs", "own Plugin Log.txt"));

    // Opening a log here must sweep the dead child's file, even with no line logged.
    const cGlobalsLogFile file = openGlobalsLogFile();
    // Sorted because logLockFiles returns names in sorted order.
    std::vector<std::string> expected{live, ownFile};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logLockFiles(), expected);
    EXPECT_TRUE(file.fIO->isLocked("logs", "live Plugin Log.txt"));
    EXPECT_TRUE(file.fIO->isLocked("logs", "own Plugin Log.txt"));
    (void)!write(release[1], "x", 1);
    waitpid(holder, nullptr, 0);
}

// Starts together in processes of one user (a host running each plug-in in a process of its own, a
// parallel scan) each take a log of their own at once: the same time, the later one with a counter.
TEST_F(QuilloGlobals, StartsTogetherInTwoProcessesEachWriteTheirOwnLogAtOnce)
{
    // A fixed start time puts both processes in the same second, so their log names collide unless
    // one takes a counter.
    constexpr int64_t kStart = 1781613537;
    setLogFileTimeForTests(kStart);
    const std::string stamp = formatTimeStamp(kStart);
    int go[2];
    int paths[2];
    int release[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(paths), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Both children block on the go pipe, so they build as close together as the scheduler
            // allows.
            char c;
            (void)!read(go[0], &c, 1);
            auto globals = build();
            LogMessage("process %d", i);
            // Paths are shorter than a pipe's atomic write.
            const std::string line = std::to_string(i) + GetLogFile() + "\n";
            (void)!write(paths[1], line.data(), line.size());
            (void)!read(release[0], &c, 1); // both hold their logs at once
            _exit(0);
        }
        children.push_back(child);
    }
    // Closing the parent's write end lets read return 0 if both children die early, instead of
    // blocking forever.
    close(paths[1]);
    (void)!write(go[1], "xx", 2);
    std::string lines;
    char buffer[4096];
    // Reads until two newline-terminated lines have arrived or the pipe reaches end of file.
    for (ssize_t n;
         std::count(lines.begin(), lines.end(), '\n') < 2 && (n = read(paths[0], buffer, sizeof buffer)) > 0;)
        lines.append(buffer, size_t(n));
    (void)!write(release[1], "xx", 2);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
    setLogFileTimeForTests(0);

    std::map<std::string, std::string> logs; // file name -> process
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        logs[std::filesystem::path(line.substr(1)).filename().string()] = line.substr(0, 1);
    ASSERT_EQ(logs.size(), 2u) << lines;
    // The first claimant takes the plain name and the second takes the same time with " (2)"
    // before " Plugin Log.txt".
    const std::string first = stamp + " Plugin Log.txt";
    const std::string second = stamp + " (2) Plugin Log.txt";
    ASSERT_EQ(logs.count(first), 1u) << lines;
    ASSERT_EQ(logs.count(second), 1u) << lines;
    for (const auto& [name, process] : logs)
    {
        const std::string text = qrvtest::TempRoot::readFile(fDomains.folder("logs") + name);
        EXPECT_NE(text.find("process " + process), std::string::npos) << name << ": " << text;
        // Each log holds its own process's line and not the other's.
        EXPECT_EQ(text.find("process " + std::string(process == "0" ? "1" : "0")), std::string::npos) << text;
    }
}

// More starts in one second than the counter reaches: every name has another start's file, or its lock
// is held by a start that will make it. The log then has no file rather than emptying or sharing another's;
// where no lock can be had at all, a name no file has is still taken.
TEST_F(QuilloGlobals, WithEveryNameOfTheSecondTakenTheLogHasNoFileAndTouchesNoOther)
{
    constexpr int64_t kStart = 1781613537;
    const std::string stamp = formatTimeStamp(kStart);
    struct cCase
    {
        const char* fName;
        bool fHeld;    // the names' locks held, no files; else files of the names
        bool fNoLocks; // no lock folder can be made
        int fFree;     // a counter whose name has neither, 0 for none
    };
    const cCase cases[] = {{"files", false, false, 0},
                           {"held", true, false, 0},
                           {"files, no locks", false, true, 0},
                           {"files but the last, no locks", false, true, 100}};
    // A regular file to use as XDG_RUNTIME_DIR, so that no lock folder can be made beneath it.
    const std::string notAFolder = fDomains.fRoot.writeFile("runtime-file", "not a folder");
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const std::string logs = fDomains.folder("logs");
        // Each case starts from an empty logs folder.
        std::filesystem::remove_all(logs);
        std::vector<std::shared_ptr<cResourceLock>> locks;
        // Occupies counters 1 to 100 of the second, with held locks or with other starts' files,
        // except the free counter if the case has one.
        for (int counter = 1; counter <= 100; ++counter)
        {
            const std::string name = cLogFileClaim::nameFor(stamp, counter);
            if (counter == c.fFree)
                continue;
            if (c.fHeld)
            {
                locks.push_back(takeResourceLock("logs", name.c_str()));
                ASSERT_TRUE(locks.back()) << name;
            }
            else
                fDomains.write("logs", name, "another start's log\n");
        }
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
        if (c.fNoLocks)
            setenv("XDG_RUNTIME_DIR", notAFolder.c_str(), 1);
        setLogFileTimeForTests(kStart);
        {
            qrvtest::LogCapture log;
            const cGlobalsLogFile file = openGlobalsLogFile();
            LogMessage("a line");
            // In every case the start ends up without a lock of its own.
            EXPECT_FALSE(file.fLogFile->getLock());
            const auto messages = log.messages();
            if (c.fFree != 0)
                EXPECT_EQ(GetLogFile(), logs + cLogFileClaim::nameFor(stamp, c.fFree));
            else
            {
                // Otherwise there is no log file, yet the line is still delivered and is followed
                // by the reason.
                EXPECT_EQ(GetLogFile(), "");
                // The lines still reach the other sinks, with why there is no file.
                EXPECT_GE(messages.size(), 2u);
                if (messages.size() >= 2)
                {
                    EXPECT_EQ(messages[messages.size() - 2], "a line");
                    EXPECT_EQ(messages.back().rfind("no log file: ", 0), 0u) << messages.back();
                }
            }
        }
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        size_t others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(fDomains.folder("logs")))
        {
            if (c.fFree != 0 && entry.path().filename().string() == cLogFileClaim::nameFor(stamp, c.fFree))
                continue;
            ++others;
            EXPECT_EQ(qrvtest::TempRoot::readFile(entry.path().string()), "another start's log\n")
                << entry.path();
        }
        // Held locks leave no files; with a free counter 99 other files remain, otherwise 100, and
        // every one still holds its original text.
        EXPECT_EQ(others, c.fHeld ? 0u : c.fFree != 0 ? 99u : 100u);
    }
}

// Playing needs neither the user's folders nor the log: where the Documents folder cannot be made (HOME a
// file, as a sandbox may give) or named (no HOME) the globals are built, read the user domain as empty,
// name no log file and make no folder, and one line says what is missing and why, once a process.
TEST_F(QuilloGlobals, WithoutADocumentsFolderTheyAreBuiltAndSayOnceWhatIsMissing)
{
    fDomains.write("app", "Boot.lua", "");
    // A regular file used as HOME, so the Documents folder beneath it cannot be made.
    const std::string home = fDomains.fRoot.writeFile("home-file", "not a folder");
    struct cCase
    {
        const char* fHome;
        std::string fLine;
    };
    // The two expected lines differ only in what could not be made and why.
    const std::string missing = "user presets and the log file are not available: cannot make ";
    const std::string console = "; log lines go to standard error";
    for (const cCase& c : {cCase{home.c_str(), missing + home + "/Documents/ (Not a directory)" + console},
                           cCase{nullptr, missing + "~/Documents/ (HOME is not set)" + console}})
    {
        SCOPED_TRACE(c.fLine);
        // Sets or unsets HOME for this case only.
        const qrvtest::cScopedEnv variable("HOME", c.fHome);
        qrvtest::LogCapture log;
        // Two builds per case show that the line is said only once per process.
        for (int i = 0; i < 2; ++i)
        {
            std::shared_ptr<cQuilloGlobals> globals;
            // Building must not throw, and there must be no log file.
            EXPECT_EQ(thrownText([&] { globals = build(); }), "");
            ASSERT_TRUE(globals);
            EXPECT_EQ(GetLogFile(), "");
            // App resources still read while both user domains look empty.
            EXPECT_TRUE(globals->resourceExists("app", "Boot.lua", true));
            EXPECT_FALSE(globals->resourceExists("user", "Settings/do_trace.txt", false));
            EXPECT_FALSE(globals->resourceExists("QRV Online Installer/user", "user.csv", true));
            LogMessage("a line");
        }
        const std::vector<std::string> messages = log.messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), c.fLine), 1)
            << ::testing::PrintToString(messages);
        // The file standing in for HOME is left exactly as it was.
        EXPECT_EQ(qrvtest::TempRoot::readFile(home), "not a folder");
    }
}

TEST_F(QuilloGlobals, StacksFillTheRangesBetweenNumberedStrokeTypes)
{
    // Only pieces with a .kpinfo file count: 101 and 103 (the latter behind a prefix), but not
    // 102.
    fDomains.write("sound", "000101.kpinfo", "");
    fDomains.write("sound", "Kits/000101_064.stackv3", "sixty-four");
    fDomains.write("sound", "Kits/000101_076.stackv3", "seventy-six");
    fDomains.write("sound", "000101_hit.stackv3", "hit");
    fDomains.write("sound", "000102_064.stackv3", "no kit piece");
    fDomains.write("sound", "ab--xxxxxxxx000103.kpinfo", "");
    fDomains.write("sound", "ab--xxxxxxxx000103_125.stackv3", "high");
    fDomains.write("sound", "kick.omac", "samples");
    auto globals = build();
    ASSERT_TRUE(globals->getSampleManager());
    EXPECT_EQ(globals->getKitPieceIds(), (std::vector<int>{101, 103}));
    EXPECT_EQ(globals->findStack(102, 64), nullptr);
    // The named stroke type "hit" maps to id 127 and is found under its own file name.
    EXPECT_EQ(globals->strokeTypeNameToId("hit"), 127);
    EXPECT_EQ(stack(globals, 101, 127)->fName, "000101_hit.stackv3");

    std::vector<int> expected;
    // Piece 101 answers every type from 12 through 120, plus 127.
    for (int type = 12; type <= 120; ++type)
        expected.push_back(type);
    expected.push_back(127);
    EXPECT_EQ(globals->getStrokeTypeIds(101), expected);
    struct Expect
    {
        int fType;
        const char* fName;
        int fOffset;
    };
    // Gaps are filled from the nearest numbered stack, with offset = requested type minus the
    // stack's type. Types 12 to 68 use 064 (12 gives -52, 68 gives +4), and types 69 to 120 use
    // 076 (69 gives -7, 120 gives +44). Filled-in stacks carry " Ranged generated" after the name.
    for (const Expect& e :
         {Expect{12, "000101_064.stackv3 Ranged generated", -52}, Expect{64, "000101_064.stackv3", 0},
          Expect{68, "000101_064.stackv3 Ranged generated", 4},
          Expect{69, "000101_076.stackv3 Ranged generated", -7}, Expect{76, "000101_076.stackv3", 0},
          Expect{77, "000101_076.stackv3 Ranged generated", 1},
          Expect{120, "000101_076.stackv3 Ranged generated", 44}})
    {
        ASSERT_NE(stack(globals, 101, e.fType), nullptr) << e.fType;
        EXPECT_EQ(stack(globals, 101, e.fType)->fName, e.fName) << e.fType;
        EXPECT_EQ(stack(globals, 101, e.fType)->fKeyOffset, e.fOffset) << e.fType;
    }
    // A single stack above 120 fills below itself but is not registered itself.
    EXPECT_EQ(globals->getStrokeTypeIds(103).front(), 12);
    EXPECT_EQ(globals->getStrokeTypeIds(103).back(), 124);
    EXPECT_EQ(globals->findStack(103, 125), nullptr);

    // The manager saw every record, then the stacks were made, then it started.
    const auto events = cRecordingSampler::events();
    // Everything before the first "stack" event counts as the record phase.
    const auto firstStack =
        std::find_if(events.begin(), events.end(), [](auto& e) { return e.rfind("stack", 0) == 0; });
    // Both loose sample files and stack files were recorded before any stack was made, and "start"
    // came last.
    EXPECT_NE(std::find(events.begin(), firstStack, "record kick.omac"), firstStack);
    EXPECT_NE(std::find(events.begin(), firstStack, "record Kits/000101_076.stackv3"), firstStack);
    EXPECT_EQ(events.back(), "start");
}

TEST_F(QuilloGlobals, PitchFilesMultiplyTheRatioOfTheNamedStrokeTypeOnly)
{
    fDomains.write("sound", "000101.kpinfo", "");
    fDomains.write("sound", "000101_064.stackv3", "s");
    fDomains.write("sound", "000101_hit.stackv3", "h");
    // Two rows of 64 at 1200 cents each double the ratio, giving 4.0. Row 65 at 0 cents leaves
    // 1.0. The rows for 200, "hit", "12x" and 0 leave the checked types unchanged.
    fDomains.write("app", "Tuning/101_mods.txt",
                   "type,cents\n64,1200\n64,1200\n65,0\n200,50\nhit,1200\n12x,600\n0,1200\n");
    auto globals = build();
    EXPECT_DOUBLE_EQ(stack(globals, 101, 64)->GetPitchRatio(), 4.0);
    EXPECT_DOUBLE_EQ(stack(globals, 101, 65)->GetPitchRatio(), 1.0);
    EXPECT_DOUBLE_EQ(stack(globals, 101, 127)->GetPitchRatio(), 1.0);
    // Type 12 is filled from stack 064, yet it keeps ratio 1.0, so the change applies to type 64
    // alone.
    EXPECT_DOUBLE_EQ(stack(globals, 101, 12)->GetPitchRatio(), 1.0);
}

// Cents that give no finite, positive ratio (not a number, infinite, or beyond the double's range) change
// nothing: the stack would otherwise play at a NaN, infinite or zero rate.
TEST(PitchAdjustments, RowsWithoutAFinitePositiveRatioAreSkipped)
{
    const std::vector<cPitchAdjustment> rows = parsePitchAdjustments(
        "type,cents\n64,nan\n64,inf\n64,-inf\n64,1e999\n64,1e300\n64,-1e300\n65,-1200\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fStrokeType, 65);
    EXPECT_EQ(rows[0].fCents, -1200.0);
}

TEST_F(QuilloGlobals, WithoutKitPiecesThereIsNoManagerAndNoStrokeType)
{
    // A stack file with no .kpinfo gives no kit piece, so there is no manager and no call reaches
    // the sampler.
    fDomains.write("sound", "000101_064.stackv3", "s");
    fDomains.write("app", "Scripts/one.luaInit", "");
    fDomains.write("app", "two.luaInit", "");
    auto globals = build();
    EXPECT_EQ(globals->getSampleManager(), nullptr);
    EXPECT_EQ(globals->strokeTypeNameToId("000"), -1);
    EXPECT_TRUE(cRecordingSampler::events().empty());
    // The top-level .luaInit comes before the one under Scripts/.
    EXPECT_EQ(globals->getLuaInitFiles(), (std::vector<std::string>{"two.luaInit", "one.luaInit"}));
}

TEST_F(QuilloGlobals, ABadStackNameOrAMissingSamplerFailsTheBuild)
{
    fDomains.write("sound", "000101.kpinfo", "");
    fDomains.write("sound", "abc.stackv3", "s");
    // A stack name without a numeric id fails the build with the file name in the message.
    EXPECT_EQ(thrownText([] { getQuilloGlobals(); }), "Invalid id in stack file name: abc.stackv3");
    std::filesystem::remove(fDomains.folder("sound") + "abc.stackv3");
    cRecordingSampler::uninstall();
    // With the name fixed, the missing sampler is the next failure; a failed build leaves nothing
    // behind, so each call to getQuilloGlobals tries again.
    EXPECT_NE(thrownText([] { getQuilloGlobals(); }).find("no sampler is installed"), std::string::npos);
    cRecordingSampler::install();
    EXPECT_NO_THROW(getQuilloGlobals());
}

TEST_F(QuilloGlobals, InstancesShareOneObjectUntilItIsReleased)
{
    constexpr int64_t kStart = 1781613537;
    setLogFileTimeForTests(kStart);
    // Every call returns the same object until it is released.
    auto first = getQuilloGlobals();
    EXPECT_EQ(getQuilloGlobals(), first);
    const std::string firstLog = GetLogFile();
    EXPECT_TRUE(std::filesystem::is_directory(fDomains.folder("logs")));
    // What the script method clearCache runs: the globals installed their release there.
    runClearCacheAction();
    // In the same second the old object still holds its log's name: the new one takes the same time with
    // a counter.
    auto second = getQuilloGlobals();
    // The test still holds first, so its log name stays claimed and the new object takes counter
    // 2.
    EXPECT_NE(second, first);
    EXPECT_NE(GetLogFile(), firstLog);
    EXPECT_EQ(std::filesystem::path(GetLogFile()).filename().string(),
              cLogFileClaim::nameFor(formatTimeStamp(kStart), 2));
    LogMessage("a line for the new log");
    // The new log file appears only once it receives its first line.
    EXPECT_TRUE(std::filesystem::exists(GetLogFile()));
}

TEST_F(QuilloGlobals, ReleasingTheGlobalsWhileAStartedProgramRunsLeavesNoThreadBehind)
{
    // The script records its pid in the file given as its argument and is then replaced by a
    // 30-second sleep.
    const std::string script = fDomains.write("user", "run.sh", qrvtest::pidScript("exec sleep 30\n"));
    ::chmod(script.c_str(), 0700);
    const std::string pidFile = fDomains.folder("user") + "pid.txt";
    // Thread count before anything starts, to compare against after the release.
    const size_t threads = qrvtest::threadCount();
    auto globals = getQuilloGlobals();
    // The pid file path is quoted as the argument.
    ASSERT_TRUE(globals->execute("exe", "user", "run.sh", ("\"" + pidFile + "\"").c_str(), false));
    ASSERT_TRUE(qrvtest::waitForFile(pidFile));
    const pid_t pid = static_cast<pid_t>(std::stoi(qrvtest::TempRoot::readFile(pidFile)));
    // What unloading the library does: the last holder lets go.
    globals.reset();
    releaseQuilloGlobals();
    // Releasing leaves the process with no more threads than before it began.
    EXPECT_EQ(qrvtest::threadCount(), threads);
    // The program runs on, and nothing of ours waits for it.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
}

TEST_F(QuilloGlobals, SlotsHeldByOtherProcessesAreSkipped)
{
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> children;
    // Three children take slots 00, 01 and 02, and each reports whether its lock was taken.
    for (int slot = 0; slot < 3; ++slot)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            cInterProcessLock lock(StringPrintf("QRV_Process/%02d", slot));
            const char taken = lock.enter(0) ? 'y' : 'n';
            (void)!write(ready[1], &taken, 1);
            char done;
            (void)!read(release[0], &done, 1);
            _exit(0);
        }
        children.push_back(child);
    }
    for (int i = 0; i < 3; ++i)
    {
        char taken = 0;
        ASSERT_EQ(read(ready[0], &taken, 1), 1);
        ASSERT_EQ(taken, 'y');
    }
    auto globals = build();
    // The globals skip the three held slots and take 3.
    EXPECT_EQ(globals->getProcessSlot(), 3);
    const char done[3] = {1, 1, 1};
    (void)!write(release[1], done, 3);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
}

TEST_F(QuilloGlobals, StackLookupsAndScratchPadsAllocateNothing)
{
    fDomains.write("sound", "000101.kpinfo", "");
    fDomains.write("sound", "000101_064.stackv3", "s");
    auto globals = build();
    auto pad = globals->getMidiScratchPad();
    cMidiEvent event;
    event.fStatus = 0x90;
    {
        // Inside this scope, lookups of a found stack, a missing type and a missing piece, plus a
        // pad push and pop, must not allocate.
        qrvtest::NoAllocScope noAlloc;
        EXPECT_NE(globals->findStack(101, 64), nullptr);
        EXPECT_EQ(globals->findStack(101, 5), nullptr);
        EXPECT_EQ(globals->findStack(7, 64), nullptr);
        EXPECT_EQ(pad->push(&event), 1);
        cMidiEvent out;
        EXPECT_TRUE(pad->pop(&out));
        EXPECT_EQ(out.fStatus, 0x90);
    }
}

TEST_F(QuilloGlobals, AttributesAndTheAudioScratchPadRegistration)
{
    auto globals = build();
    auto store = globals->createModelStore(100);
    const int width = store->lookupId("PlugWidth");
    // An attribute that was never set returns the given default.
    EXPECT_EQ(globals->getAttributeFloat(store, width, "Default", 7.0f), 7.0f);
    globals->setAttributeFloat(store, width, "Default", 320.0f);
    // Setting it stores the value on the object named "PlugWidth.Default".
    EXPECT_EQ(store->getFloat(store->lookupId("PlugWidth.Default")), 320.0f);
    // No audio scratch pad is registered by default, and registering null keeps it that way.
    EXPECT_EQ(globals->getAudioScratchPad(), nullptr);
    globals->setAudioScratchPad(nullptr);
    EXPECT_EQ(globals->getAudioScratchPad(), nullptr);
}

} // namespace
