/*
 * Runs the midifile command-line tool as a separate program on files written into a temporary
 * directory, then checks its exit code, standard output and standard error. The cases cover
 * byte-exact copying, merging and naming on copy, a fixed point for a groove the build makes,
 * quantizing through transform, the reader's liberties reported by dump, and refusal of a meta
 * event too large for its file.
 */
#include "tests/midi/MidiFileTestSupport.h"
#include "tests/support/TempRoot.h"

#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace midifiletest;

namespace
{

// The tool's path goes first as the program argument, followed by the test's arguments.
qrvtest::cProgramRun midifile(const qrvtest::TempRoot& iRoot, std::vector<std::string> iArgs)
{
    iArgs.insert(iArgs.begin(), QRV_MIDIFILE);
    return qrvtest::runProgram(iRoot, std::move(iArgs));
}

// Returns the full path of the written file, which the tests pass on to the tool.
std::string writeMidi(const qrvtest::TempRoot& iRoot, const std::string& iName, const tBytes& iBytes)
{
    return iRoot.writeFile(iName, std::string(iBytes.begin(), iBytes.end()));
}

const std::string kBasicGroove = std::string(QRV_BUILD_DIR) + "/grooves/basic.mid";

} // namespace

TEST(MidifileTool, CopiesTheWritersFormByteForByte)
{
    qrvtest::TempRoot root;
    // Already in the writer's own form, so a copy must reproduce it exactly.
    const tBytes bytes = bytesFromHex("4D546864 00000006 0000 0001 01E0 4D54726B 0000002A"
                                      " 00FF0304 4B69636B 00FF5103 07A120 00FF5804 04021808"
                                      " 00 992464 8360 2400 00 C005 00 E00040 00 FF2F00");
    const std::string in = writeMidi(root, "in.mid", bytes);
    const qrvtest::cProgramRun run = midifile(root, {"copy", in, root.sub("out.mid")});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(qrvtest::TempRoot::readFile(root.sub("out.mid")), std::string(bytes.begin(), bytes.end()));
}

TEST(MidifileTool, MergesAndNamesOnCopy)
{
    qrvtest::TempRoot root;
    const std::string in =
        writeMidi(root, "in.mid", smf({"00 903C64 0A 803C40 00 FF2F00", "00 993E64 00 FF2F00"}));
    // Mask 0xFDFF clears only bit 9, so the track on status 0x99 is left out. The format 0 result
    // holds the first track's notes under the name Beat.
    const qrvtest::cProgramRun run = midifile(
        root, {"copy", in, root.sub("out.mid"), "--merge", "0xFDFF", "--flags", "6", "--name", "Beat"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    const std::string out = qrvtest::TempRoot::readFile(root.sub("out.mid"));
    EXPECT_EQ(hexFromBytes(tBytes(out.begin(), out.end())),
              hexFromBytes(smf({"00 FF030442656174 00 903C64 0A 803C40 00 FF2F00"}, 480, 0)));
}

TEST(MidifileTool, AMaskOfAllBitsMergesEveryChannel)
{
    qrvtest::TempRoot root;
    const std::string in =
        writeMidi(root, "in.mid", smf({"00 903C64 0A 803C40 00 FF2F00", "05 993E64 00 FF2F00"}));
    // -1 sets every bit, so both tracks merge and their events interleave by absolute tick: 0,
    // then 5, then the note off at 10, written as delta 5. An empty name, a tempo and a time
    // signature are written ahead of them.
    const qrvtest::cProgramRun run = midifile(root, {"copy", in, root.sub("out.mid"), "--merge", "-1"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    const std::string out = qrvtest::TempRoot::readFile(root.sub("out.mid"));
    EXPECT_EQ(hexFromBytes(tBytes(out.begin(), out.end())),
              hexFromBytes(smf({"00 FF0300 00 FF5103 07A120 00 FF5804 04021808 00 903C64 05 993E64 05 803C40 "
                                "00 FF2F00"},
                               480, 0)));
}

TEST(MidifileTool, TheBasicGrooveCopiesToAFixedPointAndPlaysAtItsLength)
{
    // The groove exists only when the build produced it.
    if (!std::filesystem::exists(kBasicGroove))
        GTEST_SKIP() << "the build made no grooves";
    qrvtest::TempRoot root;
    ASSERT_EQ(midifile(root, {"copy", kBasicGroove, root.sub("once.mid")}).fExit, 0);
    // Copying the copy must change nothing, so the writer's output is a fixed point.
    ASSERT_EQ(midifile(root, {"copy", root.sub("once.mid"), root.sub("twice.mid")}).fExit, 0);
    EXPECT_EQ(qrvtest::TempRoot::readFile(root.sub("once.mid")),
              qrvtest::TempRoot::readFile(root.sub("twice.mid")));
    const qrvtest::cProgramRun original = midifile(root, {"dump", kBasicGroove});
    ASSERT_EQ(original.fExit, 0);
    // Identical dumps show the copy kept every event the original had.
    EXPECT_EQ(midifile(root, {"dump", root.sub("twice.mid")}).fOut, original.fOut);
    const qrvtest::cProgramRun player = midifile(root, {"player", kBasicGroove});
    ASSERT_EQ(player.fExit, 0);
    EXPECT_EQ(player.fOut.rfind("tempo 120 length 491520 ", 0), 0u) << player.fOut.substr(0, 80);
}

TEST(MidifileTool, TransformQuantizesTheNoteAndItsNoteOff)
{
    qrvtest::TempRoot root;
    const std::string in = writeMidi(root, "q.mid", smf({"81 7A 993C64 83 42 893C40 B6 44 FF2F00"}, 1920));
    const qrvtest::cProgramRun run = midifile(root, {"transform", in, "Quantize_Enable=1"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    // The dump gives tempo, length and count, then one line per event; after quantizing, the note
    // off sits at 479, just before the note on at 480.
    EXPECT_EQ(run.fOut, "tempo 120 length 7680 events 2\n479 89 3C 40\n480 99 3C 64\n");
    // A misspelt setting name is refused with exit code 2, and the message repeats the name.
    const qrvtest::cProgramRun unknown = midifile(root, {"transform", in, "Quantise=1"});
    EXPECT_EQ(unknown.fExit, 2);
    EXPECT_EQ(unknown.fErr, "midifile: unknown setting: Quantise\n");
}

// dump shows a damaged file as the product's reader takes it, exit 0, and says on standard error, a line
// each, where that reader took a liberty: a sound file says nothing there.
TEST(MidifileTool, DumpSaysEachLibertyTheReaderTook)
{
    qrvtest::TempRoot root;
    // Each case pairs a file with its first dumped event and the exact warning text, which is
    // empty for a sound file.
    const struct
    {
        tBytes fFile;
        std::string fDump; // its first event
        std::string fSaid;
    } kCases[] = {
        {smf({"00 992464 00 FF2F00"}), "0 99 24 64\n", ""},
        {smf({"00 2464 00 FF2F00", "00 2464 00 3C64 00 FF2F00"}), "0 00 24 64\n",
         "midifile: warning: 3 events before any status byte of the track (the first in track 0), stored "
         "with "
         "status 0\n"},
        {smf({"00 992464 00 FF2F00", "8FFFFFFF7F 992464 00 FF2F00"}), "2147483647 99 24 64\n",
         "midifile: warning: 1 variable-length number longer than 4 bytes (the first in track 1), its high "
         "bits "
         "shifted out\n"},
        {smf({"00 992464 00 FF2F00"}, 0), "0 99 24 64\n",
         "midifile: warning: division 0 (no ticks per quarter note), read as given\n"},
        {smf({"00 992464 00 FF2F00"}, 0xE728), "0 99 24 64\n",
         "midifile: warning: division 0xE728 is SMPTE time (25 frames a second, 40 ticks a frame), read as "
         "59176 ticks per quarter note\n"},
    };
    for (const auto& c : kCases)
    {
        const qrvtest::cProgramRun run = midifile(root, {"dump", writeMidi(root, "damaged.mid", c.fFile)});
        EXPECT_EQ(run.fExit, 0) << run.fErr;
        // Searching for the event after a newline makes it match the start of a dump line.
        EXPECT_NE(run.fOut.find("\n" + c.fDump), std::string::npos) << run.fOut;
        EXPECT_EQ(run.fErr, c.fSaid);
    }
}

TEST(MidifileTool, RefusesAHugeMetaEventAtOnce)
{
    qrvtest::TempRoot root;
    // The meta event's variable-length size FFFFFF7F runs far beyond the bytes in the file, and
    // dump must fail with exit 1.
    const std::string in = writeMidi(root, "huge.mid", smf({"00 FF01 FFFFFF7F 00 FF2F00"}));
    const qrvtest::cProgramRun run = midifile(root, {"dump", in});
    EXPECT_EQ(run.fExit, 1);
    EXPECT_EQ(run.fErr, "midifile: not a standard MIDI file: " + in + "\n");
}
