/*
 * Runs the graphrun program as a separate process over scripts and data files written under a
 * temporary root. It checks the four MIDI transform block types: a CSV-driven filter map, velocity
 * reshaping, a Lua processor and chord detection. Each test writes its files and script, runs for
 * a number of blocks, and compares the watched events and printed values it finds on stdout. The
 * Lua tests also read stderr for the alerts raised by scripts that never end.
 */
#include "tests/midi/EdrumTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace qrvtest;

// graphrun on a script written below the root, with files beside it; of stdout the watched events and
// the printed values (the log shares it).
struct cGraphrun
{
    // The script is written as graph.txt under the root and run with --blocks.
    cProgramRun run(const std::string& iScript, int iBlocks = 20)
    {
        const std::string script = fRoot.writeFile("graph.txt", iScript);
        return runProgram(fRoot, {QRV_GRAPHRUN, "--blocks", std::to_string(iBlocks), script});
    }
    // Only "midi ..." lines and printed "NAME = value" lines are kept, so the log lines that share
    // stdout drop out. A final line with no newline after it is not kept.
    static std::vector<std::string> lines(const std::string& iText)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = iText.find('\n', start)) != std::string::npos; start = end + 1)
        {
            const std::string line = iText.substr(start, end - start);
            const size_t space = line.find(' ');
            if (line.rfind("midi ", 0) == 0 ||
                (space != std::string::npos && line.compare(space, 3, " = ") == 0))
                lines.push_back(line);
        }
        return lines;
    }
    // Returns the path of the written file, ready to follow "@" in a create line.
    std::string file(const std::string& iName, const std::string& iText)
    {
        return fRoot.writeFile(iName, iText);
    }

    TempRoot fRoot;
};

TEST(GraphRunTransforms, ListsTheFourTypes)
{
    cGraphrun graphrun;
    const cProgramRun run = runProgram(graphrun.fRoot, {QRV_GRAPHRUN, "--list-types"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    // Each type must appear as a whole line of the listing.
    for (const char* type : {"cMidiFilterMap", "cMidiXMod", "cMidiChordTransform", "cLuaMidiProcessor"})
        EXPECT_NE(run.fOut.find(std::string(type) + "\n"), std::string::npos) << type;
}

TEST(GraphRunTransforms, FilterMapFromACsvFileMapsPadsAndThePedal)
{
    cGraphrun graphrun;
    const std::string table = graphrun.file("map.csv", edrumTable());
    // The "@" passes the CSV file as the block's argument. The set lines give the map's parameters
    // under the M_ prefix, and the pedal is CC 4.
    const cProgramRun run = graphrun.run("create M cMidiFilterMap @" + table +
                                         " M_\n"
                                         "set M_MAP_KeyMap_036 1\nset M_MAP_Global_Vel_Hi 1\n"
                                         "set M_MAP_ST001_Vel_Modifier 0.5\n"
                                         "set M_MAP_Internal_SampleRate 44100\n"
                                         "set M_MAP_CCHihat_ChickSensitivity 0.5\n"
                                         "set M_MAP_CCHihat_PedalControllerNumber 4\n"
                                         "connect inMidi M.inMidi\nwatch M.outMidi\n"
                                         "midi 0 90 24 64\nmidi 1 90 25 64\n"
                                         "midi 0 B0 04 64\nmidi 1000 B0 04 14\n");
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    // Note 0x25 gives no output at all. The pedal change at frame 1000 comes out in block 15, time
    // 40, because 15 * 64 + 40 = 1000.
    EXPECT_EQ(cGraphrun::lines(run.fOut),
              (std::vector<std::string>{"midi 0 0 9F 26 64", "midi 0 0 BF 04 64", "midi 0 1 3D 3D 3D",
                                        "midi 15 40 9F 30 26"}));
}

TEST(GraphRunTransforms, XModReshapesVelocities)
{
    cGraphrun graphrun;
    // GlobalVelocityResponse is set without a prefix.
    const cProgramRun run = graphrun.run("create X cMidiXMod\nset GlobalVelocityResponse 0.75\n"
                                         "connect inMidi X.inMidi\nwatch X.outMidi\nmidi 0 90 3C 40\n",
                                         2);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    // With a response of 0.75, velocity 0x40 comes out as 0x5F, while the note and time are
    // unchanged.
    EXPECT_EQ(cGraphrun::lines(run.fOut), (std::vector<std::string>{"midi 0 0 90 3C 5F"}));
}

TEST(GraphRunTransforms, ATransposingScriptMovesNotesAnOctave)
{
    cGraphrun graphrun;
    // Statuses 0x80 to 0x9F are note-off and note-on on any channel. Only these are raised 12
    // semitones, and every event is pushed on, changed or not.
    const std::string script = graphrun.file("up.lua", "function process(t, s, d1, d2, sp)\n"
                                                       "  if s >= 0x80 and s < 0xA0 then d1 = d1 + 12 end\n"
                                                       "  proc('pushMidiEvent', t, s, d1, d2, sp)\n"
                                                       "end\n");
    const cProgramRun run = graphrun.run("create L cLuaMidiProcessor @" + script +
                                             "\nconnect inMidi L.inMidi\nwatch L.outMidi\n"
                                             "midi 0 90 3C 64\nmidi 70 80 3C 40\n",
                                         3);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    // The note-off at frame 70 appears in block 1 at time 6.
    EXPECT_EQ(cGraphrun::lines(run.fOut),
              (std::vector<std::string>{"midi 0 0 90 48 64", "midi 1 6 80 48 40"}));
}

TEST(GraphRunTransforms, AHeldChordIsReportedOnceGlobalTimeMoves)
{
    cGraphrun graphrun;
    // The same input feeds both the chord input and the MIDI input. GlobalTime moves at block 20,
    // and the two feedback values are printed after the run.
    const cProgramRun run =
        graphrun.run("create C cMidiChordTransform - C_\nconnect inMidi C.inMidiChord\n"
                     "connect inMidi C.inMidi\n"
                     "watch C.outMidi\nmidi 0 90 3C 64\nmidi 0 90 40 64\nmidi 0 90 43 64\n"
                     "at 20 set GlobalTime 0.05\nprint C_ChordAndBassFeedback\n"
                     "print C_BassFeedback\n",
                     25);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    // The chord notes pass through unchanged.
    EXPECT_EQ(cGraphrun::lines(run.fOut),
              (std::vector<std::string>{"midi 0 0 90 3C 64", "midi 0 0 90 40 64", "midi 0 0 90 43 64",
                                        "C_ChordAndBassFeedback = 65681", "C_BassFeedback = 1"}));
}

TEST(GraphRunTransforms, RunawayScriptsEndWithAnAlertAndTheRunGoesOn)
{
    cGraphrun graphrun;
    // loop.lua never returns from process, while top.lua loops at top level while its script is
    // loaded.
    const std::string loop = graphrun.file("loop.lua", "function process() while true do end end\n");
    const std::string top = graphrun.file("top.lua", "while true do end\n");
    const cProgramRun run =
        graphrun.run("create L cLuaMidiProcessor @" + loop + "\ncreate T cLuaMidiProcessor @" + top +
                         "\nconnect inMidi L.inMidi\nwatch L.outMidi\nmidi 0 90 3C 64\n",
                     3);
    // The run still exits with 0, and both scripts report their failures on stderr.
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fErr.find("cLuaMidiProcessor script init exception: "), std::string::npos) << run.fErr;
    EXPECT_NE(run.fErr.find("cLuaMidiProcessor process exception: L  "), std::string::npos) << run.fErr;
    EXPECT_NE(run.fErr.find("ran past its budget"), std::string::npos) << run.fErr;
    // Because L's process call fails, the note-on never reaches its output.
    EXPECT_EQ(cGraphrun::lines(run.fOut), std::vector<std::string>{});
}

} // namespace
