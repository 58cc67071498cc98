/*
 * Tests execute(), which resolves a target in a domain and then starts it as a program, opens it
 * through xdg-open, or opens a web address. Launch failures become alerts. The fixture swaps the
 * launcher for a recorder, so most tests see the argument vector and the PATH search flag without
 * starting anything. It also swaps the alert presenter to collect alert texts. The ExecuteSpawn
 * tests use the real launcher on small shell scripts that write results to a file, to check
 * argument passing, inherited descriptors and reaping of ended children.
 */
#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "platform/common/Alert.h"
#include "tests/resources/ResourcesTestSupport.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qrvtest;
namespace fs = std::filesystem;

namespace
{

// Alert text expected whenever elevation is asked for; nothing is started in that case.
const char kDeclined[] =
    "The application needs to be authorized in order to be able to install. Please run again.";

// Collects alert and error box texts in order; showAlertBox answers true, as if the user
// confirmed.
struct RecordingAlerts : iAlertPresenter
{
    std::vector<std::string> fTexts;
    bool showAlertBox(const std::string&, const std::string& iText) override
    {
        fTexts.push_back(iText);
        return true;
    }
    void showErrorBox(const std::string&, const std::string& iText) override { fTexts.push_back(iText); }
};

// A program in the user domain (see pidScript) and the instance that starts it.
struct PidScript
{
    TempRoot fRoot;
    std::string fPidFile = fRoot.sub("home/Documents/Brevanic Drums/pid.txt");
    // Held so that the children it started can be inspected through getChildren() after start().
    std::shared_ptr<cIOResourceInstance> fIO = std::make_shared<cIOResourceInstance>();

    explicit PidScript(const std::string& iThen)
    {
        // The script goes in the user domain so that execute("exe", "user", "run.sh") finds it;
        // 0700 makes it executable for its owner only.
        const std::string script = fRoot.writeFile("home/Documents/Brevanic Drums/run.sh", pidScript(iThen));
        ::chmod(script.c_str(), 0700);
    }
    pid_t start()
    {
        // The pid file path is quoted because the product folder name contains a blank; unquoted,
        // the split would make it two arguments.
        EXPECT_TRUE(fIO->execute("exe", "user", "run.sh", ("\"" + fPidFile + "\"").c_str(), false));
        // Starting doesn't wait for the program, so the pid is only read once the script has
        // written its file.
        EXPECT_TRUE(waitForFile(fPidFile));
        return static_cast<pid_t>(std::stoi(TempRoot::readFile(fPidFile)));
    }
};

struct Spawn
{
    std::vector<std::string> fArguments;
    // True when the launcher should look the program up in PATH, as it does for xdg-open.
    bool fSearchPath;
};

struct ExecuteTest : ::testing::Test
{
    TempRoot fRoot;
    std::string fUser = fRoot.sub("home/Documents/Brevanic Drums/");
    std::shared_ptr<iIOResourceInstance> fIO = createIOResourceInstance();
    RecordingAlerts fAlerts;
    std::vector<Spawn> fSpawns;
    // errno value the recording launcher returns; 0 means the start succeeded.
    int fResult = 0;

    ExecuteTest()
    {
        // Alert state is reset before the recording presenter is installed and again after it is
        // removed, so no test sees another's alerts.
        ResetAlertStateForTests();
        SetAlertPresenter(&fAlerts);
        // Each launch is recorded instead of started; the destructor passes nullptr so that other
        // tests get the real launcher back.
        QrvExecute::setLauncherForTests(
            [this](const std::vector<std::string>& iArguments, bool iSearchPath)
            {
                fSpawns.push_back({iArguments, iSearchPath});
                return fResult;
            });
    }
    ~ExecuteTest() override
    {
        QrvExecute::setLauncherForTests(nullptr);
        SetAlertPresenter(nullptr);
        ResetAlertStateForTests();
    }
};

} // namespace

TEST(ExecuteParameters, SplitAtUnquotedBlanksOnly)
{
    using V = std::vector<std::string>;
    // Splits only at unquoted blanks and tabs. Double quotes group and are removed even inside a
    // word ("a\"b c\"d" gives "ab cd"), and an empty pair gives an empty argument. Single quotes,
    // backquotes and shell operators stay ordinary characters.
    const std::vector<std::pair<std::string, V>> cases = {
        {"", V{}},
        {"  a   b ", V{"a", "b"}},
        {"a \"b c\" d", V{"a", "b c", "d"}},
        {"\"\" x", V{"", "x"}},
        {"a\"b c\"d", V{"ab cd"}},
        {"'q' ; $(touch x) `y` a|b >f", V{"'q'", ";", "$(touch", "x)", "`y`", "a|b", ">f"}},
        {"tab\there", V{"tab", "here"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(QrvExecute::splitParameters(text), expected) << text;
}

TEST_F(ExecuteTest, KindsAndTargets)
{
    // exe resolves the target in the domain and passes the split parameters without a PATH search.
    // file ignores its parameters and goes through xdg-open with one. web accepts nullptr for
    // domain and parameters.
    EXPECT_TRUE(fIO->execute("exe", "user", "Tools/run", "-a \"b c\"", false));
    EXPECT_TRUE(fIO->execute("exe_bg", "user", "run", "", false));
    EXPECT_TRUE(fIO->execute("file", "user", "doc.pdf", "ignored", false));
    EXPECT_TRUE(fIO->execute("web", "", "https://example.org/a?b=c;d", "", false));
    EXPECT_TRUE(fIO->execute("web", nullptr, "http://example.org", nullptr, false));
    // Only web addresses go to the opener as "web".
    EXPECT_FALSE(fIO->execute("web", "", "file:///etc/passwd", "", false));
    EXPECT_FALSE(fIO->execute("web", "", "--help", "", false));
    // The refused file: address and option-like text never reach the launcher, which leaves five
    // recorded launches.
    ASSERT_EQ(fSpawns.size(), 5u);
    EXPECT_EQ(fSpawns[0].fArguments, (std::vector<std::string>{fUser + "Tools/run", "-a", "b c"}));
    EXPECT_FALSE(fSpawns[0].fSearchPath);
    EXPECT_EQ(fSpawns[1].fArguments, std::vector<std::string>{fUser + "run"});
    EXPECT_EQ(fSpawns[2].fArguments, (std::vector<std::string>{"xdg-open", fUser + "doc.pdf"}));
    EXPECT_TRUE(fSpawns[2].fSearchPath);
    EXPECT_EQ(fSpawns[3].fArguments, (std::vector<std::string>{"xdg-open", "https://example.org/a?b=c;d"}));

    // With the launcher reporting ENOENT, a file launch returns false. The kind is case-sensitive,
    // and an escaping target throws before any launch. None of these raise an alert.
    fResult = ENOENT;
    EXPECT_FALSE(fIO->execute("file", "user", "doc.pdf", "", false));
    EXPECT_EQ(thrownText([&] { fIO->execute("EXE", "user", "run", "", false); }),
              "Error: systemExecute expected 'exe', 'web' or 'file'");
    EXPECT_TRUE(startsWith(thrownText([&] { fIO->execute("exe", "user", "../x", "", false); }),
                           "Error resolving name inside its folder"));
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(ExecuteTest, RefusalsBecomeAlerts)
{
    struct Case
    {
        int fErrno;
        const char* fAlert;
        const char* fThrown; // "" when true is returned
    };
    // Any errno without its own case leads to this general text, which holds the code after "nr"
    // and then the target; with ENOENT the code is 2.
    const std::string target = fUser + "run";
    const std::string general = "Error: ShellExecuteEx failed: nr2  " + target;
    // EACCES alerts and still returns true, ENOEXEC alerts and throws a short text, and other
    // codes show and throw the general text.
    const std::vector<Case> cases = {
        {EACCES,
         "Access Denied! (If you are running Windows XP, you need to uncheck the 'Protect my computer and "
         "data from "
         "unauthorized program activity' box in order to install. Please try again.)",
         ""},
        {ENOEXEC,
         "Your system seem to have a broken exe association. Google it! Contact support if you need help.",
         "ShellExecuteEx 1155, broken exe association"},
        {ENOENT, general.c_str(), general.c_str()},
    };
    for (const Case& c : cases)
    {
        fResult = c.fErrno;
        fAlerts.fTexts.clear();
        bool result = false;
        EXPECT_EQ(thrownText([&] { result = fIO->execute("exe", "user", "run", "", false); }), c.fThrown);
        // The returned value is checked only for cases that don't throw.
        if (*c.fThrown == 0)
        {
            EXPECT_TRUE(result);
        }
        EXPECT_EQ(fAlerts.fTexts, std::vector<std::string>{c.fAlert});
    }
}

TEST_F(ExecuteTest, ElevationIsDeclined)
{
    // Asking for elevation and calling restartAsAdmin each raise the declined alert once and
    // launch nothing; execute still returns true.
    fSpawns.clear();
    EXPECT_TRUE(fIO->execute("exe", "user", "run", "", true));
    fIO->restartAsAdmin();
    EXPECT_TRUE(fSpawns.empty());
    EXPECT_EQ(fAlerts.fTexts, (std::vector<std::string>{kDeclined, kDeclined}));
}

TEST_F(ExecuteTest, ZippedTargetsAreUnpackedFirst)
{
    // A zip with a single Setup.exe entry holding a small script, written under two names.
    juce::ZipFile::Builder builder;
    builder.addEntry(new juce::MemoryInputStream("#!/bin/sh\n", 10, true), 0, "Setup.exe", juce::Time());
    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    const std::string zip(static_cast<const char*>(out.getData()), out.getDataSize());
    fRoot.writeFile("home/Documents/Brevanic Drums/Tools/Setup.exe.zip", zip);
    fRoot.writeFile("home/Documents/Brevanic Drums/Top.exe.ZIP", zip);
    // A lower-case .zip target is unpacked beside itself and the unpacked file is launched. The
    // upper-case .ZIP one is launched as it is, with nothing unpacked. A missing zip fails during
    // extraction.
    EXPECT_TRUE(fIO->execute("exe", "user", "Tools/Setup.exe.zip", "", false));
    EXPECT_TRUE(fs::exists(fUser + "Tools/Setup.exe"));
    EXPECT_TRUE(fIO->execute("exe", "user", "Top.exe.ZIP", "", false));
    EXPECT_FALSE(fs::exists(fUser + "Setup.exe"));
    ASSERT_EQ(fSpawns.size(), 2u);
    EXPECT_EQ(fSpawns[0].fArguments[0], fUser + "Tools/Setup.exe");
    EXPECT_EQ(fSpawns[1].fArguments[0], fUser + "Top.exe.ZIP");
    EXPECT_TRUE(startsWith(thrownText([&] { fIO->execute("exe", "user", "none.zip", "", false); }),
                           "extractFile() failed: "));
}

TEST(ExecuteSpawn, HelperGetsItsArgumentsVerbatim)
{
    TempRoot root;
    ResetAlertStateForTests();
    const std::string out = root.sub("home/Documents/Brevanic Drums/args.txt");
    // The helper writes each argument after the first on its own line to a temporary file and then
    // renames it, so waitForFile never sees a half-written result.
    const std::string script =
        root.writeFile("home/Documents/Brevanic Drums/helper.sh",
                       "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\n' "
                       "\"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    ::chmod(script.c_str(), 0700);
    auto io = createIOResourceInstance();
    // Shell syntax among the parameters must reach the helper as plain text; if a shell ran them,
    // a file named pwned would appear.
    const std::string parameters = "\"" + out + "\" 'single' ; $(touch pwned) \"two words\" `id`";
    ASSERT_TRUE(io->execute("exe", "user", "helper.sh", parameters.c_str(), false));
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(TempRoot::readFile(out), "'single'\n;\n$(touch\npwned)\ntwo words\n`id`\n");
    EXPECT_FALSE(fs::exists(root.sub("home/Documents/Brevanic Drums/pwned")));
    EXPECT_FALSE(fs::exists("pwned"));

    // A file without execute permission: access denied, reported by an alert and true.
    root.writeFile("home/Documents/Brevanic Drums/plain.sh", "#!/bin/sh\n");
    EXPECT_TRUE(io->execute("exe", "user", "plain.sh", "", false));
    // A missing program throws the general failure text with errno 2.
    EXPECT_TRUE(startsWith(thrownText([&] { io->execute("exe", "user", "missing", "", false); }),
                           "Error: ShellExecuteEx failed: nr2  "));
    ResetAlertStateForTests();
}

TEST(ExecuteSpawn, AStartedProgramGetsOnlyTheStandardDescriptors)
{
    TempRoot root;
    const std::string out = root.sub("home/Documents/Brevanic Drums/fds.txt");
    const std::string script =
        root.writeFile("home/Documents/Brevanic Drums/fds.sh",
                       "#!/bin/sh\nls -l /proc/self/fd > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
    ::chmod(script.c_str(), 0700);
    // A descriptor the host left inheritable (no close-on-exec).
    const int inheritable = ::open(root.writeFile("marker", "m").c_str(), O_RDONLY);
    // The descriptor must be above the standard three, or the listing couldn't show whether the
    // launch closes extra descriptors.
    ASSERT_GE(inheritable, 3);
    auto io = createIOResourceInstance();
    const bool started = io->execute("exe", "user", "fds.sh", ("\"" + out + "\"").c_str(), false);
    ::close(inheritable);
    ASSERT_TRUE(started);
    ASSERT_TRUE(waitForFile(out));

    // "N -> target" lines; the one folder ls itself opened to list them is left out.
    const std::string listing = TempRoot::readFile(out);
    std::istringstream lines(listing);
    std::vector<int> open;
    for (std::string line; std::getline(lines, line);)
    {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const std::string target = line.substr(arrow + 4);
        // The descriptor number is the last blank-separated field before the arrow; for "... 64
        // Jan 3 -> /proc/123/fd" that gives 3.
        const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
        if (fd >= 3 && startsWith(target, "/proc/") && endsWith(target, "/fd"))
            continue;
        open.push_back(fd);
    }
    EXPECT_EQ(open, (std::vector<int>{0, 1, 2})) << listing;
}

TEST(ExecuteSpawn, AProgramThatEndsIsReaped)
{
    PidScript program("");
    const pid_t pid = program.start();
    // Polls up to 500 times every 10 ms, about five seconds, until the instance lists no running
    // children.
    for (int i = 0; i < 500 && !program.fIO->getChildren().getRunning().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(program.fIO->getChildren().getRunning().empty());
    // Reaped: no zombie is left for anyone to wait for.
    errno = 0;
    // WNOHANG keeps the call from blocking; ECHILD means the pid is no longer a child of this
    // process that could be waited for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
