/*
 * Checks parseGraphScript on its own. Each script line becomes a cGraphCommand with its kind,
 * words, values, bytes and line number. The rate line sets the script's rate, comments and blank
 * lines are dropped, and @file arguments are replaced by the file's text. File reads go through
 * noFiles, which knows only args.txt. A parameterised suite checks that each bad line throws
 * xGraphScriptError with its line and exact message.
 */
#include "tools/graphrun/cGraphScript.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Any other path throws, and the parser passes that message on as a script error, as the
// missing.txt case shows.
std::string noFiles(const std::string& iPath)
{
    if (iPath == "args.txt")
        return "in,2,out,2";
    throw std::runtime_error("Cannot read file: " + iPath);
}

cGraphScript parse(const std::string& iText)
{
    cGraphScript script;
    parseGraphScript(iText, noFiles, script);
    return script;
}

TEST(GraphScript, ReadsEveryCommand)
{
    const cGraphScript script = parse("rate 48000   # comment\n"
                                      "\n"
                                      "create Mix cMixer @args.txt Mix_ 0 1\n"
                                      "create G cGain - -\n"
                                      "connect G.out outAudio\n"
                                      "at 3 set Vol 0.5\n"
                                      "text Name two words # not this\n"
                                      "floats Mix_Setup 1 0.5\n"
                                      "hex Blob 00ff 10\n"
                                      "midi 130 90 3c 64\n"
                                      "print Vol\n");
    EXPECT_EQ(script.fRate, 48000.0);
    // Eleven lines give nine commands: the rate line only sets fRate, and the blank line is
    // dropped.
    ASSERT_EQ(script.fCommands.size(), 9u);
    const cGraphCommand& create = script.fCommands[0];
    // Line numbers count every line, blank and rate lines included.
    EXPECT_EQ(create.fLine, 3);
    // @args.txt is replaced by the file's text. The trailing 0 and 1 become the two flags and are
    // removed from the words.
    EXPECT_EQ(create.fWords, (std::vector<std::string>{"Mix", "cMixer", "in,2,out,2", "Mix_"}));
    EXPECT_FALSE(create.fAddToStateSet);
    EXPECT_TRUE(create.fRegisterInSets);
    // A - stands for an empty word.
    EXPECT_EQ(script.fCommands[1].fWords, (std::vector<std::string>{"G", "cGain", "", ""}));
    EXPECT_EQ(script.fCommands[3].fAtBlock, 3);
    EXPECT_EQ(script.fCommands[3].fValue, 0.5f);
    // A text line keeps its remaining words up to the comment.
    EXPECT_EQ(script.fCommands[4].fBytes, "two words");
    // The two floats are stored as eight raw bytes in native layout, and the second starts at byte
    // 4.
    ASSERT_EQ(script.fCommands[5].fBytes.size(), 8u);
    float second = 0.0f;
    std::memcpy(&second, script.fCommands[5].fBytes.data() + 4, 4);
    EXPECT_EQ(second, 0.5f);
    // Hex digits run on across words, so 00ff and 10 give three bytes.
    EXPECT_EQ(script.fCommands[6].fBytes, std::string("\x00\xff\x10", 3));
    EXPECT_EQ(script.fCommands[7].fFrame, 130);
    EXPECT_EQ(script.fCommands[7].fEvent.fStatus, 0x90);
    EXPECT_EQ(script.fCommands[7].fEvent.fData2, 0x64);
    EXPECT_EQ(script.fCommands[8].fKind, eGraphCommand_Print);
}

struct cBadLine
{
    const char* fText;
    int fLine;
    const char* fError;
};

void PrintTo(const cBadLine& iCase, std::ostream* oStream)
{
    *oStream << '"' << iCase.fText << '"';
}

class GraphScriptErrors : public ::testing::TestWithParam<cBadLine>
{
};

TEST_P(GraphScriptErrors, NameTheLineAndTheFault)
{
    try
    {
        parse(GetParam().fText);
        FAIL() << "no error";
    }
    catch (const xGraphScriptError& e)
    {
        EXPECT_EQ(e.fLine, GetParam().fLine);
        EXPECT_STREQ(e.what(), GetParam().fError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphScriptErrors,
    ::testing::Values(
        cBadLine{"\nplay x", 2, "Unknown command: play"}, cBadLine{"set X", 1, "Missing arguments for set"},
        cBadLine{"set X 1 2", 1, "Too many arguments for set"}, cBadLine{"set X 1,5", 1, "Bad number: 1,5"},
        cBadLine{"at -1 set X 1", 1, "Bad block: -1"},
        cBadLine{"at 2 connect a b", 1,
                 "Only set, text, floats, hex, sample, groove and wait-idle can follow at"},
        cBadLine{"create A cGain - - 1", 1, "Give both flags: STATE SETS"},
        cBadLine{"create A cGain - - 1 2", 1, "Bad flag (0 or 1): 2"},
        cBadLine{"create A cGain @missing.txt", 1, "Cannot read file: missing.txt"},
        cBadLine{"midi 0 190 1 1", 1, "Bad byte: 190"}, cBadLine{"midi 0 9g 1 1", 1, "Bad number: 9g"},
        cBadLine{"midi -5 90 1 1", 1, "Bad frame: -5"}, cBadLine{"hex B 123", 1, "Odd number of hex digits"},
        cBadLine{"rate 100", 1, "Rate outside 500 to 500000: 100"},
        cBadLine{"floats S 1 x", 1, "Bad number: x"}));

} // namespace
