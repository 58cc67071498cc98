// The resprobe tool over a fresh machine root: paths, the globals it builds, reads and the parameter table.
#include "tests/support/TempRoot.h"
#include "tools/qpak_common/cQPakWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

// Handed to posix_spawn, so the child runs with the test's own environment.
extern char** environ;

namespace
{

struct ResprobeRun
{
    // The child's exit code, or -1 when it did not exit normally.
    int fStatus;
    std::string fOut;
    std::string fErr;
};

class Resprobe : public ::testing::Test
{
protected:
    // Runs resprobe --root <machine> with the arguments, started with an argument vector.
    ResprobeRun run(std::vector<std::string> iArgs)
    {
        // The resprobe path becomes argv[0], which is also the file posix_spawn starts.
        iArgs.insert(iArgs.begin(), {QRV_RESPROBE, "--root", fMachine});
        std::vector<char*> argv;
        for (std::string& arg : iArgs)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string out = fRoot.sub("out.txt");
        const std::string err = fRoot.sub("err.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output and standard error go to files truncated on each run, so each result
        // holds only that run's output.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        int status = -1;
        // Waiting for the exit first means both files are complete when they are read below.
        waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, qrvtest::TempRoot::readFile(out),
                qrvtest::TempRoot::readFile(err)};
    }
    std::string domain(const std::string& iDomain)
    {
        std::string path = run({"path", iDomain}).fOut;
        // Removes the newline that ends the printed path before creating the folder.
        path.pop_back();
        std::filesystem::create_directories(path);
        return path;
    }
    void write(const std::string& iDomain, const std::string& iName, const std::string& iBytes)
    {
        // The domain path and the name are joined by plain concatenation, with no separator added.
        std::filesystem::path path = domain(iDomain) + iName;
        std::filesystem::create_directories(path.parent_path());
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(iBytes.data(), 1, iBytes.size(), file);
        std::fclose(file);
    }
    static std::string lastLine(std::string iText)
    {
        if (!iText.empty() && iText.back() == '\n')
            iText.pop_back();
        // With no newline left, rfind gives npos, npos + 1 is 0, and the whole text is returned.
        return iText.substr(iText.rfind('\n') + 1);
    }
    static bool hasLine(const std::string& iText, const std::string& iLine)
    {
        // The leading newline lets a match on the first line count; the line must end with a
        // newline to match.
        return ("\n" + iText).find("\n" + iLine + "\n") != std::string::npos;
    }

    static std::string folder(const std::string& iPath)
    {
        std::filesystem::create_directories(iPath);
        return iPath;
    }

    qrvtest::TempRoot fRoot;
    // Members are initialised in declaration order, so fRoot already exists when this is built
    // from it.
    std::string fMachine = folder(fRoot.sub("machine"));
};

TEST_F(Resprobe, PathsAndAnUnknownDomain)
{
    const ResprobeRun path = run({"path", "user", "Settings/do_trace.txt"});
    EXPECT_EQ(path.fStatus, 0);
    EXPECT_TRUE(path.fOut.ends_with("Brevanic Drums/Settings/do_trace.txt\n")) << path.fOut;
    const ResprobeRun unknown = run({"path", "au", "x"});
    EXPECT_EQ(unknown.fStatus, 1);
    EXPECT_EQ(lastLine(unknown.fErr), "resprobe: getSystemPath: Unknown domain: au");
    // An unknown command exits with 2, unlike the 1 of a command that failed.
    EXPECT_EQ(run({"bogus"}).fStatus, 2);
}

TEST_F(Resprobe, GlobalsListTheSlotAndTheStacksOfTheKitPieces)
{
    write("sound", "000101.kpinfo", "");
    write("sound", "000101_064.stackv3", "a");
    write("sound", "000101_076.stackv3", "b");
    write("app", "101_mods.txt", "type,cents\n64,1200\n");
    write("app", "start.luaInit", "");
    const ResprobeRun globals = run({"globals"});
    ASSERT_EQ(globals.fStatus, 0) << globals.fErr;
    EXPECT_TRUE(hasLine(globals.fOut, "slot\t0")) << globals.fOut;
    EXPECT_TRUE(hasLine(globals.fOut, "luaInit\tstart.luaInit"));
    EXPECT_TRUE(hasLine(globals.fOut, "kitPiece\t101"));
    EXPECT_TRUE(hasLine(globals.fOut, "stack\t101\t12\t-52\t1\t000101_064.stackv3 Ranged generated"));
    EXPECT_TRUE(hasLine(globals.fOut, "stack\t101\t64\t0\t2\t000101_064.stackv3"));
    EXPECT_TRUE(hasLine(globals.fOut, "stack\t101\t77\t1\t1\t000101_076.stackv3 Ranged generated"));
    size_t stacks = 0;
    // Each match advances the search past itself; only lines that follow a newline are counted, so
    // a stack line at the very start of the output would be missed.
    for (size_t at = 0; (at = globals.fOut.find("\nstack\t", at)) != std::string::npos; ++at)
        ++stacks;
    EXPECT_EQ(stacks, 109u);

    // One stack file name that is not numeric fails the whole command with status 1.
    write("sound", "abc.stackv3", "");
    const ResprobeRun bad = run({"globals"});
    EXPECT_EQ(bad.fStatus, 1);
    EXPECT_EQ(lastLine(bad.fErr), "resprobe: Invalid id in stack file name: abc.stackv3");
}

TEST_F(Resprobe, ReadsAndHashesPreferThePackedCopyOfAFlatName)
{
    write("app", "Img/Kick.png", "folder copy");
    QPakWriter::Item item;
    item.fName = "Kick.png";
    item.fData = "packed copy";
    write("app", "Data.qpak", QPakWriter::buildPacked({item}, ""));
    // With --flat the bare name is served from the packed copy, while the full folder path still
    // reads the folder copy.
    EXPECT_EQ(run({"get", "app", "Kick.png", "--flat"}).fOut, "packed copy");
    EXPECT_EQ(run({"get", "app", "Img/Kick.png"}).fOut, "folder copy");
    // Only the length of the hash output is checked.
    EXPECT_EQ(run({"hash", "app", "Img/Kick.png"}).fOut.size(), 33u);
}

TEST_F(Resprobe, ParamsPrintTheStoreFromTheTableOrItsDefaults)
{
    const ResprobeRun defaults = run({"params"});
    // With no Params.csv in the app domain, the defaults are printed.
    EXPECT_TRUE(hasLine(defaults.fOut, "PlugWidth,320")) << defaults.fOut << defaults.fErr;
    write("app", "Params.csv", "SymbolName,Type,Default\nGain,float,0.75\n");
    EXPECT_TRUE(hasLine(run({"params"}).fOut, "Gain,0.75"));
}

} // namespace
