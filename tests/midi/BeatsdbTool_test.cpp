/*
 * Runs the beatsdb command-line tool, built with the project, on a temporary sound folder, and
 * checks its tab-separated rows, its query output and its variants listing. SetUp has the tool
 * make a generated library with a fixed seed, then copies groove files from the build under names
 * that carry the groove name, variation and category. Each test runs subcommands through run,
 * which prepends the --sound folder, and reads the exit code, stdout and stderr from cProgramRun.
 * Exit code 2 marks bad arguments.
 */
#include "tests/midi/MidiFileTestSupport.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{

const std::string kGrooves = std::string(QRV_BUILD_DIR) + "/grooves/";

// Puts the tool's path first, so callers pass only the subcommand and its arguments.
qrvtest::cProgramRun beatsdb(const qrvtest::TempRoot& iRoot, std::vector<std::string> iArgs)
{
    iArgs.insert(iArgs.begin(), QRV_BEATSDB);
    return qrvtest::runProgram(iRoot, std::move(iArgs));
}

// Splits the text into lines and each line into tab-separated cells; a trailing empty cell is
// dropped, because getline stops at the end of the line.
std::vector<std::vector<std::string>> tabbedLines(const std::string& iText)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(iText);
    for (std::string line; std::getline(in, line);)
    {
        std::vector<std::string> cells;
        std::istringstream cellsIn(line);
        for (std::string cell; std::getline(cellsIn, cell, '\t');)
            cells.push_back(cell);
        lines.push_back(cells);
    }
    return lines;
}

class BeatsdbTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skips rather than fails when the build produced no groove MIDI files.
        if (!std::filesystem::exists(kGrooves + "basic.mid"))
            GTEST_SKIP() << "the build made no grooves";
        // make with 40 and seed 7 fills the folder; with the three copies added below, that gives
        // the 43 files counted in the first test.
        ASSERT_EQ(beatsdb(fRoot, {"make", fSound, "40", "--seed", "7"}).fExit, 0);
        std::filesystem::copy_file(kGrooves + "basic.mid", fSound + "/Basic Groove_C_BarCheck.mid");
        std::filesystem::copy_file(kGrooves + "dense.mid", fSound + "/Basic Groove_V_Dense_C_BarCheck.mid");
        // A name containing quotes exercises the escaping in the query output.
        std::filesystem::copy_file(kGrooves + "basic.mid", fSound + "/Say \"Hi\"_C_BarCheck.mid");
    }
    qrvtest::cProgramRun run(std::vector<std::string> iArgs)
    {
        iArgs.insert(iArgs.begin(), {"--sound", fSound});
        return beatsdb(fRoot, std::move(iArgs));
    }

    qrvtest::TempRoot fRoot;
    // Declared after fRoot, so fRoot is already built when sub is called here.
    std::string fSound = fRoot.sub("sound");
};

TEST_F(BeatsdbTool, ARowPerFileWithTheMeasuresOfItsFirstBar)
{
    const qrvtest::cProgramRun rows = run({"rows"});
    ASSERT_EQ(rows.fExit, 0) << rows.fErr;
    const auto lines = tabbedLines(rows.fOut);
    // One row for each .mid file in the folder.
    ASSERT_EQ(lines.size(), 43u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fSound))
        files += entry.path().extension() == ".mid";
    EXPECT_EQ(files, 43u);
    const std::vector<std::string>* basic = nullptr;
    for (const auto& cells : lines)
    {
        ASSERT_EQ(cells.size(), 16u);
        const float tempo = std::stof(cells[6]);
        EXPECT_GE(tempo, 59.9f);
        EXPECT_LE(tempo, 180.1f);
        if (cells[1] == "Basic Groove_C_BarCheck.mid")
            basic = &cells;
    }
    ASSERT_NE(basic, nullptr);
    // Cells 10 and 14 are compared with themselves, so this test does not fix their values.
    EXPECT_EQ(std::vector<std::string>(basic->begin() + 2, basic->end()),
              (std::vector<std::string>{"Basic Groove", "", "BarCheck", "4/4", "120", "beat", "0.5", "0",
                                        (*basic)[10], "HH", "SideStick", "100000000000000000000000",
                                        (*basic)[14], "100000000000100000000000"}));
}

TEST_F(BeatsdbTool, QueriesAndVariants)
{
    const qrvtest::cProgramRun none = run({"query"});
    ASSERT_EQ(none.fExit, 0) << none.fErr;
    // A query without criteria prints a zero count and empty braces.
    EXPECT_EQ(none.fOut, "List_EntryCount = 0\n{\n}\n");
    const qrvtest::cProgramRun barCheck =
        run({"query", "Wanted_Library=All", "Wanted_TimeSign=All", "Wanted_Category=BarCheck"});
    ASSERT_EQ(barCheck.fExit, 0) << barCheck.fErr;
    const size_t main = barCheck.fOut.find("\"Basic Groove \" }");
    const size_t dense = barCheck.fOut.find("\"Basic Groove Dense\" }");
    ASSERT_NE(main, std::string::npos) << barCheck.fOut;
    ASSERT_NE(dense, std::string::npos) << barCheck.fOut;
    // The main variation is listed before the Dense one.
    EXPECT_LT(main, dense);
    EXPECT_NE(barCheck.fOut.find("\"Say \\\"Hi\\\" \" }"), std::string::npos) << barCheck.fOut;
    EXPECT_EQ(barCheck.fOut.substr(0, 20), "List_EntryCount = 3\n");

    // The row of the main variation is the one the main line names.
    const size_t quote = barCheck.fOut.rfind("{ \"", main);
    const std::string row = barCheck.fOut.substr(quote + 3, barCheck.fOut.find('"', quote + 3) - quote - 3);
    const qrvtest::cProgramRun variants = run({"variants", row});
    ASSERT_EQ(variants.fExit, 0) << variants.fErr;
    const size_t mainVariation = variants.fOut.find("\"- Main Variation -\"");
    ASSERT_NE(mainVariation, std::string::npos) << variants.fOut;
    EXPECT_LT(mainVariation, variants.fOut.find("\"Dense\""));

    // A bad option value, an unknown row and make without a count all exit with 2.
    EXPECT_EQ(run({"query", "kWeightHH=x"}).fExit, 2);
    EXPECT_EQ(run({"variants", "x"}).fExit, 2);
    EXPECT_EQ(beatsdb(fRoot, {"make", fSound}).fExit, 2);
}

} // namespace
