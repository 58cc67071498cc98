/*
 * Exercises the process-wide logger through LogCapture, which collects each finished line by
 * callback and puts tracing, the log file and the pending banner in a known state around a test.
 * The tests check the line shape (an 18-character thread-id prefix, indentation, message, line
 * feed), trace scopes and their shared indentation counter, truncation, the banner, the
 * standard-output, standard-error and file sinks, the QRV_THROW convention and locking between
 * threads. The logger's state is global, so tests that switch on standard error or console-only
 * output switch them off again before their checks or their end.
 */
#include "platform/common/LogConsole.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZRExceptions.h"
#include "tests/common/CommaLocale.h"
#include "tests/common/LogCapture.h"
#include "tests/support/NoAllocScope.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace
{

using Lines = std::vector<std::string>;

TEST(LogUtils, LineIsPrefixMessageAndLineFeed)
{
    // The capture must exist before the line so its callback collects it; its constructor has
    // already written out any pending banner, so exactly one line arrives.
    qrvtest::LogCapture log;
    LogMessage("value %d and %s", 42, "x");
    ASSERT_EQ(log.lines().size(), 1u);
    // prefix() prints gettid() as 16 upper-case hex digits plus two spaces, the 18 characters that
    // messages() strips again.
    const std::string prefix = qrvtest::LogCapture::prefix();
    EXPECT_EQ(prefix.size(), 18u);
    EXPECT_TRUE(std::regex_match(prefix, std::regex("[0-9A-F]{16}  ")));
    EXPECT_EQ(log.lines()[0], prefix + "value 42 and x\n");
}

TEST(LogUtils, TextPassedAsArgumentStaysVerbatim)
{
    qrvtest::LogCapture log;
    // The text arrives as an argument, so its % signs are copied as they stand and not read as
    // conversions.
    LogMessage("%s", "100% %d %s");
    EXPECT_EQ(log.messages(), Lines{"100% %d %s"});
}

TEST(LogUtils, NumbersAreFormattedInTheCLocale)
{
    // CommaLocale switches to a locale whose decimal mark is a comma; without one the C locale
    // cannot be told apart, so the test is skipped.
    qrvtest::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma can be had here";
    qrvtest::LogCapture log;
    // 1.25 must come out with a point, not as "1,25" from the active locale.
    LogMessage("%.2f", 1.25);
    EXPECT_EQ(log.messages(), Lines{"1.25"});
}

TEST(LogUtils, ScopesIndentTheLinesBetweenTheirBraces)
{
    qrvtest::LogCapture log;
    // Scopes open and indent only while tracing is on, so it is switched on before the first
    // scope.
    SetTraceEnabled(true);
    {
        // An armed scope logs "name {", indents every later line by two more spaces, and at its
        // end logs "}" at its own depth.
        QRV_TRACE_SCOPE("Outer::run");
        QRV_TRACE("in %d", 1);
        {
            QRV_TRACE_SCOPE("Inner");
            LogMessage("deep");
        }
    }
    LogMessage("after");
    EXPECT_EQ(log.messages(),
              (Lines{"Outer::run {", "  in 1", "  Inner {", "    deep", "  }", "}", "after"}));
}

TEST(LogUtils, TracingOffEvaluatesNothingAndIndentsNothing)
{
    qrvtest::LogCapture log;
    // With tracing off neither macro evaluates its arguments, so the counter stays at zero, and
    // the unarmed scope adds no indentation to "plain".
    int evaluated = 0;
    auto name = [&]
    {
        ++evaluated;
        return "Scope";
    };
    {
        QRV_TRACE_SCOPE(name());
        QRV_TRACE("%d", ++evaluated);
        LogMessage("plain");
    }
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(log.messages(), Lines{"plain"});
}

TEST(LogUtils, ScopeOpenedWhileOffStaysUnarmedWhenTracingStarts)
{
    qrvtest::LogCapture log;
    {
        // Arming is settled when the scope is made: this one was made while tracing was off, so it
        // neither indents "inside" nor logs a brace later.
        QRV_TRACE_SCOPE("Quiet");
        SetTraceEnabled(true);
        LogMessage("inside");
    }
    LogMessage("outside");
    EXPECT_EQ(log.messages(), (Lines{"inside", "outside"}));
}

TEST(LogUtils, ScopeOpenedWhileOnRestoresIndentationWhenTracingStops)
{
    qrvtest::LogCapture log;
    SetTraceEnabled(true);
    {
        // The reverse case: the armed scope still takes back its indentation at its end although
        // tracing is off by then, and its closing brace is not logged.
        QRV_TRACE_SCOPE("Loud");
        SetTraceEnabled(false);
        LogMessage("inside");
    }
    LogMessage("outside");
    EXPECT_EQ(log.messages(), (Lines{"Loud {", "  inside", "outside"}));
}

TEST(LogUtils, IndentationUsesTheLowEightBitsOfTheCounter)
{
    qrvtest::LogCapture log;
    // Constructing cTraceScope directly counts even with tracing off, unlike the macro above; a
    // deque keeps the earlier scopes in place as more are added.
    std::deque<cTraceScope> scopes;
    for (int i = 0; i < 255; ++i)
        scopes.emplace_back("level"); // armed: counts even while tracing is off
    // 255 levels at two spaces each give 510 spaces.
    LogMessage("x");
    // The 256th level wraps the low eight bits to zero, so "y" has no indentation; after clear()
    // all 256 are gone and "z" is back at zero as well.
    scopes.emplace_back("level");
    LogMessage("y");
    scopes.clear();
    LogMessage("z");
    EXPECT_EQ(log.messages(), (Lines{std::string(510, ' ') + "x", "y", "z"}));
}

class Truncation : public ::testing::TestWithParam<int>
{
};

TEST_P(Truncation, CutsTheMessageAt4094LessTheIndentation)
{
    const int depth = GetParam();
    // The room for a message is 4094 bytes less two per level: at depth 255 that is 4094 - 510 =
    // 3584.
    const size_t room = 4094 - 2 * depth;
    qrvtest::LogCapture log;
    std::deque<cTraceScope> scopes;
    for (int i = 0; i < depth; ++i)
        scopes.emplace_back("level");
    const std::string fits(room, 'f');
    // Four bytes past the room, which must be cut.
    const std::string tooLong = std::string(room, 'c') + "TAIL";
    LogMessage("%s", fits.c_str());
    LogMessage("%s", tooLong.c_str());
    const std::string expectedStart = qrvtest::LogCapture::prefix() + std::string(2 * depth, ' ');
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], expectedStart + fits + "\n");
    EXPECT_EQ(log.lines()[1], expectedStart + std::string(room, 'c') + "\n");
    // Whatever the depth, a cut line is 18 prefix bytes, 4094 bytes of indentation and message,
    // and the line feed: 4113.
    EXPECT_EQ(log.lines()[1].size(), 18u + 4094u + 1u);
}

// Depth 255 is the largest the low eight bits can show.
INSTANTIATE_TEST_SUITE_P(Depths, Truncation, ::testing::Values(0, 1, 255));

TEST(LogUtils, BannerPrecedesTheNextLineAfterItIsSet)
{
    qrvtest::LogCapture log;
    // The banner is kept verbatim, % signs and inner line feed included, and goes out once as its
    // own line just before the next logged line.
    SetBuildInfoText("Build 100% %d\nsecond");
    LogMessage("first");
    LogMessage("again");
    EXPECT_EQ(log.messages(), (Lines{"Build 100% %d\nsecond", "first", "again"}));
    EXPECT_EQ(log.lines()[0], qrvtest::LogCapture::prefix() + "Build 100% %d\nsecond\n");

    log.clear();
    // An empty text brings back the default banner, which GetBuildInfoText returns and which again
    // precedes the next line.
    SetBuildInfoText("");
    LogMessage("next");
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_TRUE(std::regex_match(log.messages()[0],
                                 std::regex("Built on [A-Z][a-z]{2} [ 123][0-9] [0-9]{4}\nLinux\n")))
        << log.messages()[0];
    EXPECT_EQ(log.messages()[0], GetBuildInfoText());
}

TEST(LogUtils, StandardOutputGetsEveryLine)
{
    qrvtest::LogCapture log;
    // With standard error off, each line is printed to standard output with the same prefix and
    // line feed the callback gets.
    testing::internal::CaptureStdout();
    LogMessage("to %s", "stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), qrvtest::LogCapture::prefix() + "to stdout\n");
}

TEST(LogUtils, StandardErrorGetsTheLinesInsteadWhenAsked)
{
    qrvtest::LogCapture log;
    // Standard error then takes the lines instead of standard output, not as well; the setting is
    // switched off again before the checks.
    SetLogOnStandardError(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LogMessage("to %s", "stderr");
    SetLogOnStandardError(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), qrvtest::LogCapture::prefix() + "to stderr\n");
}

// A plug-in library's setting: a named log file takes the lines alone; without one, or for a line the
// file cannot take (its folder cannot be made), standard error has them.
TEST(LogUtils, TheConsoleCanBeLeftToLinesWithoutAFile)
{
    qrvtest::LogCapture log;
    qrvtest::TempRoot root;
    SetLogOnStandardError(true);
    // With both settings, a line goes to the named file when its folder can be made, and otherwise
    // to standard error, never to standard output.
    SetLogConsoleOnlyWithoutFile(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LogMessage("no file");
    SetLogFile(root.sub("log.txt"));
    LogMessage("to the file");
    // writeFile makes a plain file, so a folder beneath it cannot be made and "no place" falls
    // back to standard error.
    SetLogFile(root.writeFile("file", "") + "/logs/log.txt");
    LogMessage("no place");
    SetLogFile("");
    SetLogConsoleOnlyWithoutFile(false);
    SetLogOnStandardError(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              qrvtest::LogCapture::prefix() + "no file\n" + qrvtest::LogCapture::prefix() + "no place\n");
    // The file holds only its own line, ending in CR LF.
    EXPECT_EQ(qrvtest::TempRoot::readFile(root.sub("log.txt")),
              qrvtest::LogCapture::prefix() + "to the file\r\n");
    // The callback still gets all three lines wherever the console output went.
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST(LogUtils, RemovedCallbackGetsNoMoreLines)
{
    qrvtest::LogCapture log;
    // Removing the callback stops collection at once, although the capture still lives.
    SetLogCallback(nullptr, nullptr);
    LogMessage("unseen");
    EXPECT_TRUE(log.lines().empty());
}

class LogFile : public ::testing::Test
{
protected:
    // Members are built in declaration order and destroyed in reverse, so the capture lets go of
    // the log file before the temporary folder is removed.
    qrvtest::TempRoot fRoot;
    qrvtest::LogCapture fLog;
};

TEST_F(LogFile, FirstLineMakesTheFolderAndEmptiesTheFile)
{
    // The folder and the file name, space included, are only made once the first line is written.
    const std::string path = fRoot.sub("logs/run Log.txt");
    SetLogFile(path);
    EXPECT_EQ(GetLogFile(), path);
    LogMessage("one");
    LogMessage("two");
    const std::string prefix = qrvtest::LogCapture::prefix();
    EXPECT_EQ(qrvtest::TempRoot::readFile(path), prefix + "one\r\n" + prefix + "two\r\n");

    // The made folder must not be writable by others, nor the file by group or others.
    struct stat info = {};
    ASSERT_EQ(stat(fRoot.sub("logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IWOTH, 0u);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_IWOTH | S_IWGRP), 0u);

    SetLogFile(path); // naming the file again starts it afresh
    LogMessage("three");
    EXPECT_EQ(qrvtest::TempRoot::readFile(path), prefix + "three\r\n");
}

// A claimed file's name is settled by its first line, and the claim let go once the file is made.
TEST_F(LogFile, AClaimSettlesThePathAtTheFirstLine)
{
    // The claim is asked for the real path only when a line first needs the file; until then the
    // planned path is reported and nothing is made.
    struct cClaim final : iLogFileClaim
    {
        std::string fPath;
        int fCalls = 0;
        std::string claimLogFile() override
        {
            ++fCalls;
            return fPath;
        }
    };
    auto claim = std::make_shared<cClaim>();
    claim->fPath = fRoot.sub("logs/taken (2).txt");
    SetLogFile(fRoot.sub("logs/planned.txt"), claim);
    const uint64_t changes = GetLogFileChanges();
    EXPECT_EQ(claim->fCalls, 0);
    EXPECT_EQ(GetLogFile(), fRoot.sub("logs/planned.txt"));
    EXPECT_FALSE(std::filesystem::exists(fRoot.sub("logs")));

    LogMessage("one");
    LogMessage("two");
    EXPECT_EQ(claim->fCalls, 1);
    // After the claim is used the logger keeps no reference to it, so only this test's pointer is
    // left.
    EXPECT_EQ(claim.use_count(), 1);
    EXPECT_EQ(GetLogFile(), claim->fPath);
    // Switching to the claimed path counts as exactly one file change.
    EXPECT_EQ(GetLogFileChanges(), changes + 1);
    EXPECT_FALSE(std::filesystem::exists(fRoot.sub("logs/planned.txt")));
    const std::string prefix = qrvtest::LogCapture::prefix();
    EXPECT_EQ(qrvtest::TempRoot::readFile(claim->fPath), prefix + "one\r\n" + prefix + "two\r\n");
}

TEST_F(LogFile, ExistingFileIsEmptiedFirst)
{
    // writeFile returns the full path of the file it made with the old content.
    const std::string path = fRoot.writeFile("logs/old.txt", "old content\n");
    SetLogFile(path);
    LogMessage("new");
    EXPECT_EQ(qrvtest::TempRoot::readFile(path), qrvtest::LogCapture::prefix() + "new\r\n");
}

TEST_F(LogFile, CarriageReturnsAreDroppedAndLineFeedsBecomeCrLf)
{
    const std::string path = fRoot.sub("log.txt");
    SetLogFile(path);
    // In the file only, each \r is dropped and each \n, the line's own included, becomes \r\n.
    LogMessage("%s", "a\r\nb\rc\n");
    EXPECT_EQ(qrvtest::TempRoot::readFile(path), qrvtest::LogCapture::prefix() + "a\r\nbc\r\n\r\n");
    EXPECT_EQ(fLog.lines(), Lines{qrvtest::LogCapture::prefix() + "a\r\nb\rc\n\n"}); // other sinks unchanged
}

TEST_F(LogFile, TheFirstLineMakesEveryMissingLevelAndNotBefore)
{
    const std::string path = fRoot.sub("a/b/c/log.txt");
    SetLogFile(path);
    // Naming the file makes no folder yet.
    EXPECT_FALSE(std::filesystem::exists(fRoot.sub("a")));
    LogMessage("kept");
    EXPECT_EQ(qrvtest::TempRoot::readFile(path), qrvtest::LogCapture::prefix() + "kept\r\n");
}

TEST_F(LogFile, AFolderThatCannotBeMadeLeavesTheLinesToTheOtherSinks)
{
    // A plain file where a folder is needed makes the folder impossible; the line still reaches
    // the callback and the plain file is left as it was.
    const std::string file = fRoot.writeFile("plain-file", "not a folder");
    SetLogFile(file + "/Documents/Logs/log.txt");
    LogMessage("lost");
    EXPECT_EQ(fLog.messages(), Lines{"lost"});
    EXPECT_EQ(qrvtest::TempRoot::readFile(file), "not a folder");
    SetLogFile("");
}

TEST_F(LogFile, FolderNameThatIsNotUtf8ThrowsOnceWithoutRecursing)
{
    // \xFF makes the folder name invalid UTF-8; the failure is thrown from the line that first
    // needs the file.
    SetLogFile(fRoot.sub("bad\xFF/log.txt"));
    try
    {
        LogMessage("line");
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
    }
    const Lines messages = fLog.messages();
    // Only three lines: the line itself, then the exception's two logged lines, so logging the
    // exception did not throw again.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "line");
    EXPECT_EQ(
        messages[1].rfind("  Exception std::runtime_error(\"Invalid UTF-8 sequence found in input string.\") "
                          "thrown at ",
                          0),
        0u)
        << messages[1];
    EXPECT_EQ(messages[2], "  Invalid UTF-8 sequence found in input string.");
    SetLogFile("");
    // Without a file the logger works normally again.
    LogMessage("fine again");
    EXPECT_EQ(fLog.messages().back(), "fine again");
}

TEST_F(LogFile, LineAllocatesNothingOnceTheFileIsStarted)
{
    int count = 0;
    // This callback replaces the capture's and only counts lines.
    SetLogCallback([](const char*, void* iCount) { ++*static_cast<int*>(iCount); }, &count);
    SetLogFile(fRoot.sub("quiet.txt"));
    // The first line opens the file, which may allocate, so it stays outside the no-allocation
    // scope.
    LogMessage("start");
    {
        // Inside, a formatted line, an untraced QRV_TRACE and an unarmed scope must not allocate
        // at all.
        qrvtest::NoAllocScope noAlloc;
        LogMessage("number %d, text %s, %.3f", 7, "abc", 0.5);
        QRV_TRACE("not %s", "traced");
        QRV_TRACE_SCOPE("Unarmed");
    }
    // "start" and the formatted line; QRV_TRACE added none because the capture switched tracing
    // off.
    EXPECT_EQ(count, 2);
}

TEST(GeneralErrorMessage, DefaultsUntilATextIsSet)
{
    const std::string outOfMemory =
        "Sorry! You seem to have run out of memory! Make sure you are running in 64 bit, "
        "and that you have enough RAM\n\n Error information:\n\n";
    const std::string serious =
        "Sorry! A serious error occurred, try running the QRV Online Installer again. If this "
        "does not fix the problem, contact support.\n\n Error information:\n\n";
    EXPECT_EQ(GetGeneralErrorMessage(true), outOfMemory);
    EXPECT_EQ(GetGeneralErrorMessage(false), serious);
    // A set text replaces both defaults whatever the flag.
    SetGeneralErrorMessage("Script says: ");
    EXPECT_EQ(GetGeneralErrorMessage(true), "Script says: ");
    EXPECT_EQ(GetGeneralErrorMessage(false), "Script says: ");
    // An empty text brings both defaults back.
    SetGeneralErrorMessage("");
    EXPECT_EQ(GetGeneralErrorMessage(true), outOfMemory);
    EXPECT_EQ(GetGeneralErrorMessage(false), serious);
}

// The throw convention.

int ThrowUnlessPositive(int iValue)
{
    if (iValue > 0)
        return iValue;
    QRV_THROW(xZRFormatException("not positive")); // no return needed: the macro never falls through here
}

TEST(ThrowConvention, BareTextIsLoggedAndExecutionContinues)
{
    qrvtest::LogCapture log;
    bool continued = false;
    const int line = __LINE__ + 1;
    // Text that is not an exception object is only logged, two spaces deep, with this file and
    // line; nothing is thrown.
    QRV_THROW("plain text");
    continued = true;
    EXPECT_TRUE(continued);
    EXPECT_EQ(log.messages(), Lines{"  Exception \"plain text\" thrown at " + std::string(__FILE__) + ":" +
                                    std::to_string(line)});
}

TEST(ThrowConvention, ExceptionObjectIsLoggedFourTimesOneLevelDeeperAndThrown)
{
    qrvtest::LogCapture log;
    int line = 0;
    try
    {
        line = __LINE__ + 1;
        // An exception object is logged four times, each indented by two spaces, and then thrown
        // as its own type.
        QRV_THROW(xZRFormatException("bad cell"));
    }
    catch (const xZRFormatException& e)
    {
        EXPECT_STREQ(e.what(), "bad cell");
    }
    EXPECT_EQ(log.messages(), (Lines{"  Exception xZRFormatException(\"bad cell\") thrown at " +
                                         std::string(__FILE__) + ":" + std::to_string(line),
                                     "  Exception: bad cell", "  bad cell", "  Exception: bad cell"}));
    // Indentation is back to zero after the throw.
    LogMessage("after");
    EXPECT_EQ(log.messages().back(), "after");
}

TEST(ThrowConvention, TracingShowsTheExceptionScope)
{
    qrvtest::LogCapture log;
    // With tracing on, QRV_THROW wraps its logged lines in an "Exception thrown" scope: six
    // messages counting both braces.
    SetTraceEnabled(true);
    EXPECT_THROW(ThrowUnlessPositive(0), xZRFormatException);
    const Lines messages = log.messages();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0], "Exception thrown {");
    EXPECT_EQ(messages[1].rfind("  Exception xZRFormatException(\"not positive\") thrown at ", 0), 0u);
    EXPECT_EQ(messages[2], "  Exception: not positive");
    EXPECT_EQ(messages[5], "}");
    // A positive value passes through without logging or throwing.
    EXPECT_EQ(ThrowUnlessPositive(3), 3);
}

TEST(ThrowConvention, ExpressionIsEvaluatedTwiceAndItsTypeKept)
{
    qrvtest::LogCapture log;
    int made = 0;
    try
    {
        // The expression is logged as written, evaluated once for the logged message ("made 1")
        // and once more for the thrown object ("made 2"); a std::out_of_range gives two logged
        // lines, not four.
        QRV_THROW(std::out_of_range("made " + std::to_string(++made) + " 100%"));
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "made 2 100%");
    }
    EXPECT_EQ(made, 2);
    const Lines messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind(
                  "  Exception std::out_of_range(\"made \" + std::to_string(++made) + \" 100%\") thrown "
                  "at ",
                  0),
              0u)
        << messages[0];
    EXPECT_EQ(messages[1], "  made 1 100%");
}

// Concurrency.

TEST(LogConcurrency, LinesOfThreadsNeverMix)
{
    qrvtest::LogCapture log;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < kLines; ++i)
                    LogMessage("thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
            });
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(log.lines().size(), static_cast<size_t>(kThreads * kLines));
    const std::regex shape("([0-9A-F]{16})  thread ([0-9]) line ([0-9]+) ([a-d]{100})\n");
    std::map<int, int> nextLine;
    std::map<int, std::string> prefixOf;
    for (const std::string& line : log.lines())
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[2]);
        // Within a thread, lines arrive in the order they were logged.
        EXPECT_EQ(std::stoi(m[3]), nextLine[t]++);
        EXPECT_EQ(m[4].str(), std::string(100, 'a' + t));
        if (prefixOf.count(t) == 0)
            prefixOf[t] = m[1];
        EXPECT_EQ(prefixOf[t], m[1].str()); // each thread has its own id
    }
    // All four thread numbers were seen.
    EXPECT_EQ(prefixOf.size(), static_cast<size_t>(kThreads));
}

TEST(LogConcurrency, ScopesOfOneThreadIndentLinesOfAnother)
{
    qrvtest::LogCapture log;
    // Indentation is one counter for the process, not one per thread.
    SetTraceEnabled(true);
    std::promise<void> opened;
    std::promise<void> logged;
    std::thread other(
        [&]
        {
            QRV_TRACE_SCOPE("Other");
            opened.set_value();
            logged.get_future().wait();
        });
    // The main thread logs only while the other thread's scope is open, and that thread waits
    // until the line is out, so "main" is indented by a scope it never opened.
    opened.get_future().wait();
    LogMessage("main");
    logged.set_value();
    other.join();
    EXPECT_EQ(log.messages(), (Lines{"Other {", "  main", "}"}));
}

// A setter called while another thread is inside a line must wait until that line is finished.
class SettersTakeTheLogLock : public ::testing::TestWithParam<void (*)()>
{
};

TEST_P(SettersTakeTheLogLock, SetterWaitsForTheLineInProgress)
{
    struct Probe
    {
        void (*fSetter)() = nullptr;
        std::atomic<bool> fDone{false};
        // Starts true so the check fails if the callback never ran.
        bool fDoneWhileLineRan = true;
        std::thread fThread;
    } probe;
    probe.fSetter = GetParam();
    // Runs inside the line; it starts the setter on another thread and waits up to 200 ms for it
    // to finish.
    auto insideLine = [](const char*, void* iProbe)
    {
        Probe& p = *static_cast<Probe*>(iProbe);
        // Assigning over a joinable std::thread ends the program, so this callback must run only
        // once, which is why any pending banner is written before it is installed.
        p.fThread = std::thread(
            [&p]
            {
                p.fSetter();
                p.fDone = true;
            });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!p.fDone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Records whether the setter finished while the line was still running; it must not have.
        p.fDoneWhileLineRan = p.fDone;
    };
    SetLogFile("");
    LogMessage("before"); // any pending banner goes out now, before the probe is installed
    SetLogCallback(insideLine, &probe);
    LogMessage("a line in progress");
    // Once the line ends the setter can finish, so the join returns.
    probe.fThread.join();
    SetLogCallback(nullptr, nullptr);
    EXPECT_TRUE(probe.fDone);
    EXPECT_FALSE(probe.fDoneWhileLineRan);
}

// The banner setter leaves "probe banner" pending; a later capture's constructor writes it out and
// discards it.
INSTANTIATE_TEST_SUITE_P(Setters, SettersTakeTheLogLock,
                         ::testing::Values([] { SetLogFile(""); }, [] { SetBuildInfoText("probe banner"); },
                                           [] { SetLogCallback(nullptr, nullptr); },
                                           [] { SetGeneralErrorMessage(""); }));

} // namespace
