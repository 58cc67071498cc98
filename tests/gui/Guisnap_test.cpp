// guisnap, run as a user runs it, beside the staged content.
#include "raster/sdPngDecoder.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace
{
using qrvtest::LoopbackHttpServer;

// Takes the arguments by value so the program path can be put first as argv[0] without touching
// the caller's list.
qrvtest::cProgramRun guisnap(const qrvtest::TempRoot& iRoot, std::vector<std::string> iArgs)
{
    iArgs.insert(iArgs.begin(), QRV_GUISNAP);
    return qrvtest::runProgram(iRoot, iArgs);
}
} // namespace

TEST(Guisnap, RunsItsStepsInOrderOnTheDefaultContent)
{
    qrvtest::TempRoot root;
    const auto run =
        guisnap(root, {"--move", "3,7", "--wheel", "0,0,0,1.5", "--wheel", "0,0,0,-0.5", "--ticks", "3",
                       "--broadcast", "hi", "--ticks", "1", "-e",
                       "return cpp:get('MousePosChange'), cpp:get('MouseWheelY'), "
                       "cpp:get('IdleTimerTick'), cpp:get('CommandLine'), cpp:get('KWVersion')"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    // One line per returned value after the opening repaint of the 900 x 600 window: the two wheel
    // steps sum to 1.5 - 0.5 = 1, the two tick steps give 3 + 1 = 4, and the broadcast text comes
    // back as the command line.
    const std::string head = "repaint 0 0 900 600\n5007\n1\n4\nhi\n0.0 build ";
    // The version ends in six digits and a newline, seven characters past the fixed head.
    ASSERT_EQ(run.fOut.size(), head.size() + 7) << run.fOut;
    EXPECT_EQ(run.fOut.substr(0, head.size()), head);
    for (size_t i = head.size(); i < head.size() + 6; ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(run.fOut[i]))) << run.fOut;
    EXPECT_EQ(run.fOut.back(), '\n');
    // The staged content has its GUI script, so nothing about a missing GUIBoot may reach standard
    // error.
    EXPECT_EQ(run.fErr.find("GUIBoot"), std::string::npos) << run.fErr;
}

TEST(Guisnap, WithoutGUIBootAlertsAndTheWindowStillAnswers)
{
    qrvtest::TempRoot root;
    // A folder with only the size parameters gives a 300 x 200 window and no GUI script.
    root.writeFile("app/Params.csv", "SymbolName,Type,Default\nPlugWidth,float,300\nPlugHeight,float,200\n");
    const auto run =
        guisnap(root, {"--app", root.sub("app"), "--move", "1,2", "-e", "return cpp:get('MouseY')"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fErr.find("No GUIBoot found!"), std::string::npos) << run.fErr;
    EXPECT_EQ(run.fOut, "repaint 0 0 300 200\n2\n");
}

// A failing step ends the run: the steps after it do not run.
TEST(Guisnap, AFailingStepReportsAndEndsTheRun)
{
    qrvtest::TempRoot root;
    // Each case must exit with 1, report its step, and never print the "5" of the step after it;
    // the second case still prints its earlier "4".
    for (const auto& [steps, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--move", "x,1", "-e", "return 5"}, "guisnap: --move: not a number: x"},
             {{"-e", "return 4", "-e", "error('bad')", "-e", "return 5"},
              "guisnap: -e: Lua doString exception"},
             {{"--close", "--close", "-e", "return 5"}, "guisnap: --close: no editor is open"}})
    {
        const auto run = guisnap(root, steps);
        EXPECT_EQ(run.fExit, 1);
        EXPECT_NE(run.fErr.find(error), std::string::npos) << run.fErr;
        EXPECT_EQ(run.fOut.find("5\n"), std::string::npos) << run.fOut;
    }
}

// A button is a whole number an int holds; anything else is refused before it reaches the window.
TEST(Guisnap, ABadButtonIsRefused)
{
    qrvtest::TempRoot root;
    // 1e10 is whole but beyond an int, 0.5 fits but is not whole; both are refused while parsing,
    // so only the opening repaint is printed.
    for (const auto& [button, error] :
         std::vector<std::pair<std::string, std::string>>{{"0,0,1e10", "guisnap: --down: not a button: 1e10"},
                                                          {"0,0,0.5", "guisnap: --down: not a button: 0.5"}})
    {
        const auto run = guisnap(root, {"--down", button, "-e", "return cpp:get('RMouseDown')"});
        EXPECT_EQ(run.fExit, 1);
        EXPECT_NE(run.fErr.find(error), std::string::npos) << run.fErr;
        EXPECT_EQ(run.fOut, "repaint 0 0 900 600\n");
    }
    // A whole button inside an int's range reaches the window, and RMouseDown then reads 1.
    const auto run = guisnap(root, {"--down", "0,0,1", "-e", "return cpp:get('RMouseDown')"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(run.fOut, "repaint 0 0 900 600\n1\n");
}

TEST(Guisnap, AnUnknownOptionPrintsTheUsage)
{
    qrvtest::TempRoot root;
    const auto run = guisnap(root, {"--frobnicate"});
    EXPECT_EQ(run.fExit, 2);
    EXPECT_NE(run.fErr.find("usage: guisnap"), std::string::npos);
    // A known option without its value is also a usage error with exit code 2.
    EXPECT_EQ(guisnap(root, {"--move"}).fExit, 2);
}

TEST(Guisnap, DropsAndTextEditsReachTheScript)
{
    qrvtest::TempRoot root;
    // The dropped path, apostrophe included, reaches onFilesDropped unchanged; --text leaves the
    // editor editing (1) and --text-done ends it (0).
    const auto run = guisnap(
        root, {"-e", "function onFilesDropped(p) dropped = p end", "--drop", "/a/it's.wav", "--text",
               "typing", "-e", "return dropped, cpp:get('TextEditorText'), cpp:get('TextEditorIsEditing')",
               "--text-done", "done", "-e", "return cpp:get('TextEditorIsEditing')"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(run.fOut, "repaint 0 0 900 600\n/a/it's.wav\ntyping\n1\n0\n");
}

// The window's procedures over a fixture content folder, with the service addresses on a loopback server.
TEST(Guisnap, ProceduresAnswerOrReportAndTheScriptGoesOn)
{
    qrvtest::TempRoot root;
    qrvtest::LoopbackHttpServer server;
    LoopbackHttpServer::Response listing;
    listing.fBody = "3,a.txt\n5,b.txt\n";
    // One queued answer, the one the shared-preset listing at the end of the run fetches.
    server.queue(listing);
    // Points the three service parameters at the loopback server, so no request leaves the
    // machine.
    root.writeFile("app/Params.csv", "SymbolName,Type,Default\nPlugWidth,float,300\nPlugHeight,float,200\n"
                                     "StateProductName,string,Brevanic Drums\nEvents,string,\n"
                                     "CloudListURL,string," +
                                         server.url("/list") + "\nCloudDownloadURL,string," +
                                         server.url("/dl/") + "\nPresetServiceURL,string," +
                                         server.url("/presets") + "\n");
    root.writeFile("app/GUIBoot.lua", "");
    // A 10 x 100 picture; getBitmapSize below reports it as 10 by 33.
    root.writeFile("app/knob__fc3.tga", qrvtest::tgaFile(10, 100, 0xFF808080u));
    root.writeFile("app/tone.wav", qrvtest::floatWav(1, std::vector<float>(44100, 0.25f)));
    const auto run = guisnap(
        root,
        {"--app",
         root.sub("app"),
         "-e",
         "return string.byte(proc('getVersion'), 1, -1)",
         "-e",
         "proc('getTextExtent', 'a', 'x') proc('loadFont') proc('noSuchProc') proc('getBitmapSize', 7)"
         "proc('loadBitmap', 'app', 'logo__big.png', true) proc('createBlock', 'n', 'cNope', '', 'n_')"
         "return 'on'",
         "-e",
         "return proc('getBitmapSize', proc('loadBitmap', 'app', 'knob__fc3.tga', true))",
         "-e",
         "s = proc('loadWavFile', 'app', 'tone.wav', true) "
         "return proc('getBitmapSize', proc('createBitmapFromWav', s, 441, 20))",
         "-e",
         "return proc('getBitmapSize', proc('createBitmapFromWav', s, 200, 40))",
         "-e",
         "proc('sendMidiEvent', 'Events', 16843009, 400, 60, 100) return string.byte(cpp:get('Events'), 5)",
         "-e",
         "proc('addBeatToDB', 'G', '', '', 'C', '4/4', 120, true, false, 0.5, 0, 0, '', '', '101', '', '', "
         "false) for _, n in ipairs({'Library', 'Category', 'TimeSign'}) do cpp:create('Q_Wanted_' .. n, "
         "'All') end "
         "proc('doBeatsDBQuery', 'Q_') return proc('getBeatFromDB', cpp:get('Q_List_EntryCount') - 1).HH_Vel",
         "-e",
         "proc('createBlock', 'Vol', 'cGain', 'Vol', 'Vol_') proc('connect', 'inAudio', 'Vol.in')"
         "proc('connect', 'Vol.out', 'outAudio') proc('swapAudioRoot')",
         "--blocks",
         "2",
         "--ticks",
         "1",
         "-e",
         "return cpp:get('AudioRootPtrCount'), cpp:get('BlockReflectionCSV'):find('Vol') ~= nil",
         "-e",
         "proc('nimbrel', 'Shared Presets') return cpp:get('SharedPresetsList')"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    // In order: the version's bytes, "on" after the failing procs, the knob's size, the waveform
    // bitmap's 441 x 20 for both requests, the fifth byte of Events after the MIDI event, the
    // beat's HH_Vel, the root count and block check after a second repaint, and the listing as a
    // Lua table.
    EXPECT_EQ(run.fOut, "repaint 0 0 300 200\n177\n192\n222\non\n10\n33\n441\n20\n441\n20\n144\n5\n"
                        "repaint 0 0 300 200\n1\ntrue\n"
                        "{  { [[a.txt]], 3}, { [[b.txt]], 5},  }\n");
    // Each failing proc is reported on standard error while the script goes on, as the "on"
    // printed above shows.
    for (const char* report :
         {"getTextExtent  Type mismatch: 'number' was expected but 'string' was found.",
          "loadFont  Type mismatch: 'string' was expected but 'nil' was found.",
          "noSuchProc  No such proc: noSuchProc", "getBitmapSize  no such bitmap: 7",
          "Expected _ while parsing bitmap name: logo__big.png", "Unknown block type: cNope"})
        EXPECT_NE(run.fErr.find(report), std::string::npos) << report << "\n" << run.fErr;
}

namespace
{
// A 200 x 160 window whose draw() fills, writes text and draws a spectrum.
const char* const kFaceScript = R"(
GUIPrimitives = {}
GUIPrimitivesN = 0
function draw()
    local p = {1002, 0, 0, 200, 160, 0x203040, 1, 0, 0,
               1002, 10, 10, 30, 20, 0xFF8800, 1, 0, 0,
               1001, 50, 10, 140, 20, -1, 0xFFFFFF, 1, 0, 1, 4, 72, 105, 116, 115,
               1012, 10, 40, 180, 110, 0.5, 0.3, 0.6, 0.5, 0.3, 0.4, 0.3, 1, 0x44AAEE, 0.5, 0xFFFFFF, 1, 0}
    GUIPrimitives = p
    GUIPrimitivesN = #p
end
)";

// Each test gets a 200 x 160 content folder whose draw() is kFaceScript, unless the test writes
// another GUIBoot.lua.
class GuisnapFace : public ::testing::Test
{
protected:
    GuisnapFace()
    {
        fRoot.writeFile("app/Params.csv",
                        "SymbolName,Type,Default\nPlugWidth,float,200\nPlugHeight,float,160\n");
        fRoot.writeFile("app/GUIBoot.lua", kFaceScript);
    }
    qrvtest::cProgramRun snap(std::vector<std::string> iArgs)
    {
        // Every run points --app at the fixture's folder before the test's own steps.
        iArgs.insert(iArgs.begin(), {"--app", fRoot.sub("app")});
        return guisnap(fRoot, iArgs);
    }
    // The "png" line's checksum.
    static std::string crcOf(const std::string& iOut)
    {
        const size_t at = iOut.find(" crc32 ");
        // The eight hex digits after " crc32 ", or an empty string when no picture was written.
        return at == std::string::npos ? "" : iOut.substr(at + 7, 8);
    }
    std::string ops(const std::string& iName, const std::string& iNumbers)
    {
        // Writes the opcode numbers to a file of the root and returns its path for --ops.
        return fRoot.writeFile(iName, iNumbers);
    }
    qrvtest::TempRoot fRoot;
};

TEST_F(GuisnapFace, ADrawPassWritesTheSamePictureEveryRun)
{
    const std::string png = fRoot.sub("face.png");
    const auto first = snap({"--draw", "--png", png});
    EXPECT_EQ(first.fExit, 0) << first.fErr;
    // Two repaints, then one region for the draw pass, then the picture's line.
    const std::string head =
        "repaint 0 0 200 160\nrepaint 0 0 200 160\nregions 1\npng " + png + " 200 x 160 crc32 ";
    EXPECT_EQ(first.fOut.substr(0, head.size()), head);
    EXPECT_EQ(crcOf(first.fOut).size(), 8u);
    const auto second = snap({"--draw", "--png", png});
    // Only a deterministic draw gives equal checksums across two separate runs.
    EXPECT_EQ(crcOf(second.fOut), crcOf(first.fOut));
    EXPECT_EQ(first.fErr.find("Alert"), std::string::npos) << first.fErr;
}

TEST_F(GuisnapFace, OpsDrawOntoAClearedBufferAndReportTheirErrors)
{
    const std::string png = fRoot.sub("ops.png");
    // A single fill record; its picture is kept to compare with the later failing run.
    const auto fillOnly = snap({"--ops", ops("fill.txt", "1002 2 3 4 5 0xFF0000 1 0 0"), "--png", png});
    EXPECT_EQ(fillOnly.fExit, 0) << fillOnly.fErr;
    const std::string picture = qrvtest::TempRoot::readFile(png);
    // The fill is followed by opcode 999, which the window has no drawing for.
    const auto bad =
        snap({"--ops", ops("bad.txt", "1002 2 3 4 5 0xFF0000 1 0 0\n999 0 0 0 0 0 0 0 0"), "--png", png});
    EXPECT_EQ(bad.fExit, 1);
    EXPECT_NE(bad.fErr.find("guisnap: --ops: cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!"),
              std::string::npos)
        << bad.fErr;
    // The run ends at the failing step: the picture of the earlier run stays.
    EXPECT_EQ(bad.fOut.find("png "), std::string::npos) << bad.fOut;
    // The failing --ops step ended the run before --png, so the file still holds the first run's
    // picture.
    EXPECT_EQ(qrvtest::TempRoot::readFile(png), picture);
    // A text record asking for font number 5, which this content does not hold; the run fails with
    // exit code 1.
    const auto font = snap({"--ops", ops("font.txt", "1001 0 0 50 20 5 0xFFFFFF 1 0 1 1 65")});
    EXPECT_EQ(font.fExit, 1);
    EXPECT_NE(font.fErr.find("cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!"),
              std::string::npos);
    // A non-number in the stream is refused while reading, before any drawing, and nothing after
    // that step runs.
    const auto junk = snap({"--ops", ops("junk.txt", "1002 x"), "--png", png});
    EXPECT_EQ(junk.fExit, 1);
    EXPECT_NE(junk.fErr.find("guisnap: --ops: not a number: x"), std::string::npos);
    EXPECT_EQ(junk.fOut.find("png "), std::string::npos) << "no step after a failing one";
}

TEST_F(GuisnapFace, HostileStreamsEndQuickly)
{
    // Each stream carries extreme values (a count of 1e9, a negative band); every one must finish
    // drawing and let the png step run with exit code 0.
    const auto run =
        snap({"--ops", ops("grid.txt", "1016 0 0 200 160 0xFF 1 1e9 0.5"), "--ops",
              ops("crush.txt", "1009 0 0 200 160 0.5 2 0.5 1"), "--ops",
              ops("spectrum.txt", "1012 0 0 200 160 0.5 0.9 0.7 -5 0.3 0.4 0.3 1 255 1 255 1 0"), "--ops",
              ops("line.txt", "1004 0 0 10 10 255 1 1e9 1 5 5"), "--png", fRoot.sub("h.png")});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fOut.find("png "), std::string::npos);
}

TEST_F(GuisnapFace, FailingScriptsAreReportedAndThePictureIsStillWritten)
{
    // A draw() that raises is reported as a Lua draw exception, yet the pass still counts one
    // region and writes the picture.
    fRoot.writeFile("app/GUIBoot.lua",
                    "GUIPrimitives = {} GUIPrimitivesN = 0 function draw() error('no face') end");
    const auto raising = snap({"--draw", "--png", fRoot.sub("r.png")});
    EXPECT_NE(raising.fErr.find("cLuaGGUIWindow lua draw exception: "), std::string::npos) << raising.fErr;
    EXPECT_NE(raising.fOut.find("regions 1\npng "), std::string::npos) << raising.fOut;

    // Without GUIPrimitivesN the draw pass reports it and yields no regions.
    fRoot.writeFile("app/GUIBoot.lua", "GUIPrimitives = {}");
    const auto missing = snap({"--draw"});
    EXPECT_NE(missing.fErr.find("draw() missing GUIPrimitivesN!"), std::string::npos) << missing.fErr;
    EXPECT_NE(missing.fOut.find("regions 0"), std::string::npos) << missing.fOut;
}

// The face shows the notes of the kit beside the program (the build makes one when the drum samples are
// installed); without a kit its pads say so, and the face says where the kit was looked for, a folder of
// this build tree, so that picture is only the same from run to run.
TEST(Guisnap, TheDefaultFaceIsTheSameInEveryRun)
{
    const bool kit = std::filesystem::exists(std::filesystem::path(QRV_GUISNAP).parent_path() /
                                             "installData/installData_sound/kit.kvsampler");
    qrvtest::TempRoot root;
    const auto run = guisnap(root, {"--draw", "--png", root.sub("gui.png")});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    const std::string line = "regions 1\npng " + root.sub("gui.png") + " 900 x 600 crc32 ";
    const size_t at = run.fOut.find(line);
    ASSERT_NE(at, std::string::npos) << run.fOut;
    const std::string crc = run.fOut.substr(at + line.size(), 8);
    if (kit)
        EXPECT_EQ(crc, "AC07B971");
    else
    {
        // Without a kit the checksum depends on this build tree's path, so a second run in the
        // same root must only repeat the first one exactly.
        const auto again = guisnap(root, {"--draw", "--png", root.sub("gui.png")});
        EXPECT_NE(again.fOut.find(line + crc + "\n"), std::string::npos) << again.fOut;
    }
}
} // namespace

namespace
{
bool defaultKitIsBuilt()
{
    // The same kit check as the default-face test: a kit file below the program's own folder.
    return std::filesystem::exists(std::filesystem::path(QRV_GUISNAP).parent_path() /
                                   "installData/installData_sound/kit.kvsampler");
}

// The planar channels of a 32-bit float WAV as guisnap --wav writes it.
std::vector<std::vector<float>> floatWavChannels(const std::string& iBytes)
{
    // Walks the RIFF chunks from byte 12, past the RIFF header and the WAVE tag; the channel count
    // comes from "fmt " and the interleaved data is split per channel.
    std::vector<std::vector<float>> channels;
    uint16_t count = 0;
    for (size_t at = 12; at + 8 <= iBytes.size();)
    {
        uint32_t size = 0;
        // Sizes are read in host byte order, which matches the file's little-endian fields on a
        // little-endian machine.
        std::memcpy(&size, iBytes.data() + at + 4, 4);
        const std::string id = iBytes.substr(at, 4);
        if (id == "fmt " && at + 12 <= iBytes.size())
            std::memcpy(&count, iBytes.data() + at + 10, 2);
        // Needs "fmt " before "data"; with no channel count yet the data chunk is stepped over.
        if (id == "data" && count > 0)
        {
            // Frames come from the bytes actually present: 16 channels of 224000 frames need
            // 224000 * 16 * 4 bytes.
            const size_t frames = std::min<size_t>(size, iBytes.size() - at - 8) / 4 / count;
            channels.assign(count, std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (size_t c = 0; c < count; ++c)
                    std::memcpy(&channels[c][f], iBytes.data() + at + 8 + (f * count + c) * 4, 4);
            break;
        }
        at += 8 + size;
    }
    return channels;
}

double rmsOf(const std::vector<float>& iSignal, long iFrom, long iTo)
{
    double sum = 0.0;
    // The range is clipped to the signal, but the sum is still divided by the full span, so frames
    // outside count as silence.
    for (long f = std::max(iFrom, 0L); f < std::min<long>(iTo, long(iSignal.size())); ++f)
        sum += double(iSignal[size_t(f)]) * iSignal[size_t(f)];
    return std::sqrt(sum / double(iTo - iFrom));
}

// The output without the host's "repaint" lines.
std::string withoutRepaints(const std::string& iOut)
{
    // Keeps every other line, each with its newline even when the output's last line had none.
    std::string kept;
    std::istringstream lines(iOut);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("repaint ", 0) != 0)
            kept += line + "\n";
    return kept;
}

// Clicks as a user makes them: the pointer moves there, presses and lets go.
void click(std::vector<std::string>& ioArgs, int iX, int iY)
{
    const std::string at = std::to_string(iX) + "," + std::to_string(iY);
    // Button 0 goes down and up at the point the pointer moved to.
    ioArgs.insert(ioArgs.end(), {"--move", at, "--down", at + ",0", "--up", at + ",0"});
}

// The groove section: ">" steps the category (All, Blues, Funk, Latin, Pop, Rock), a row of the list
// chooses its groove, Play and Stop drive the player, "Drag MIDI" saves the groove and drags it out.
constexpr int kNextCategoryX = 876, kCategoryY = 370, kListX = 700, kListTopY = 386, kListRowH = 18;
// The bottom row's y and the x of Play, Stop and Drag MIDI.
constexpr int kButtonsY = 552, kPlayX = 700, kStopX = 780, kDragX = 850;

std::vector<std::string> chooseStraightRock()
{
    std::vector<std::string> args;
    // Five steps of ">" go from All through Blues, Funk, Latin and Pop to Rock.
    for (int i = 0; i < 5; ++i)
        click(args, kNextCategoryX, kCategoryY);
    // The middle of the second row: 386 + 18 + 9 = 413.
    click(args, kListX, kListTopY + kListRowH + kListRowH / 2); // Rock's second row
    return args;
}

// Straight Rock at the host's 120 BPM: a sixteenth is 5512.5 frames at 44.1 kHz; kicks on steps 0, 8
// and 10, snares on 4 and 12 of each bar. Each onset is a jump of the stem's level.
TEST(GuisnapGrooves, AGrooveChosenInTheFacePlaysItsNotesThroughTheKitAndStops)
{
    if (!defaultKitIsBuilt())
        GTEST_SKIP() << "the build made no kit (no drum samples installed)";
    qrvtest::TempRoot root;
    std::vector<std::string> args = chooseStraightRock();
    // Straight Rock's file name and its length in PPQ, 15360.
    args.insert(args.end(), {"-e", "return cpp:get('Groove_Chosen'), cpp:get('Groove_LengthPPQ')"});
    click(args, kPlayX, kButtonsY);
    // 2800 blocks of playing, then Groove_Play still reads 1.
    args.insert(args.end(), {"--blocks", "2800", "-e", "return cpp:get('Groove_Play')"});
    click(args, kStopX, kButtonsY);
    const std::string wav = root.sub("groove.wav");
    // 700 more blocks after Stop; the file's 224000 frames match the 3500 blocks at 64 frames
    // each.
    args.insert(args.end(), {"--blocks", "700", "-e", "return cpp:get('Groove_Play')", "--wav", wav});
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(withoutRepaints(run.fOut),
              "Straight Rock_C_Rock.mid\n15360\n1\n0\nwav " + wav + " 16 channels, 224000 frames\n");

    const auto channels = floatWavChannels(qrvtest::TempRoot::readFile(wav));
    ASSERT_EQ(channels.size(), 16u);
    // Channel 2 is the kick's stem, 3 the snare's and 0 the main mix.
    const std::vector<float>&kick = channels[2], &snare = channels[3], &main = channels[0];
    long start = 0;
    // The first frame whose kick sample reaches 0.01 is taken as step 0; steps are counted from
    // there.
    while (start < long(kick.size()) && std::fabs(kick[size_t(start)]) < 0.01f)
        ++start;
    // The first kick must sound within the first 2000 frames.
    ASSERT_LT(start, 2000) << "the first kick comes with the first blocks";
    const auto jump = [&](const std::vector<float>& iStem, int iStep)
    {
        // Step 8, for example, sits 8 * 5512.5 = 44100 frames after the start; the ratio compares
        // 256 frames from there with the 512 before, the floor of 1e-9 keeping a silent lead-in
        // from dividing by zero.
        const long at = start + std::lround(iStep * 5512.5);
        return rmsOf(iStem, at, at + 256) / std::max(rmsOf(iStem, at - 512, at), 1e-9);
    };
    // Step 0 is left out, as it is the start itself with nothing before it.
    for (int step : {8, 10, 16, 24, 26})
        EXPECT_GT(jump(kick, step), 4.0) << "kick on step " << step;
    for (int step : {4, 12, 20, 28})
        EXPECT_GT(jump(snare, step), 3.0) << "snare on step " << step;
    // Off-beats where the snare must stay at most half again as loud as before.
    for (int step : {2, 6, 14, 22})
        EXPECT_LT(jump(snare, step), 1.5) << "no snare on step " << step;
    // Stopped: the kit falls silent.
    float tail = 0.0f;
    // The last 20000 frames fall in the 700 blocks after Stop and must be exactly zero.
    for (size_t f = main.size() - 20000; f < main.size(); ++f)
        tail = std::max(tail, std::fabs(main[f]));
    EXPECT_EQ(tail, 0.0f);
}

// The strip under the kit draws the player's own pattern: emptied behind the face's back it shows no
// notes, and the same groove written into the player again draws the same picture.
TEST(GuisnapGrooves, ThePatternIsDrawnFromThePlayer)
{
    if (!defaultKitIsBuilt())
        GTEST_SKIP() << "the build made no grooves (no drum samples installed)";
    qrvtest::TempRoot root;
    std::vector<std::string> args = chooseStraightRock();
    const std::string png = root.sub("p.png");
    // Three pictures: the chosen groove, after its events are emptied, and after the same MIDI
    // file is loaded into the player again.
    args.insert(args.end(),
                {"--draw", "--png", png, "-e", "cpp:set('Groove_Events_1', '')", "--draw", "--png", png, "-e",
                 "proc('loadMidiFile', 'sound', cpp:get('Groove_Chosen'), true, 'Groove')", "--draw", "--png",
                 png});
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    std::vector<std::string> crcs;
    // Collects each picture line's checksum in run order.
    for (size_t at = run.fOut.find(" crc32 "); at != std::string::npos; at = run.fOut.find(" crc32 ", at + 1))
        crcs.push_back(run.fOut.substr(at + 7, 8));
    ASSERT_EQ(crcs.size(), 3u) << run.fOut;
    EXPECT_NE(crcs[1], crcs[0]);
    EXPECT_EQ(crcs[2], crcs[0]);
}

// Dragged out, the chosen groove becomes a MIDI file in the user's "Grooves" folder with the notes of
// the groove; without a chosen groove the handle only says so.
TEST(GuisnapGrooves, AGrooveDraggedOutIsAMidiFileInTheUsersFolder)
{
    if (!defaultKitIsBuilt())
        GTEST_SKIP() << "the build made no grooves (no drum samples installed)";
    qrvtest::TempRoot root;
    std::vector<std::string> args;
    const std::string handle = std::to_string(kDragX) + "," + std::to_string(kButtonsY);
    // A point nine pixels below the handle, so the press, move and release make a drag.
    const std::string away = std::to_string(kDragX) + "," + std::to_string(kButtonsY + 9);
    const std::vector<std::string> dragGesture = {"--move", handle, "--down", handle + ",0",
                                                  "--move", away,   "--up",   away + ",0"};
    args.insert(args.end(), dragGesture.begin(), dragGesture.end());
    // The first drag comes before any groove is chosen and must write no file: "false".
    args.insert(args.end(), {"-e", "return cpp:resourceExists('user', 'Grooves/Straight Rock.mid', false)"});
    const auto before = chooseStraightRock();
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), dragGesture.begin(), dragGesture.end());
    // Counts the note-on events (status 144) on channel 9 of the saved file's first track; the run
    // expects 26.
    args.insert(args.end(),
                {"-e", "local m = proc('loadMidiFile', 'user', 'Grooves/Straight Rock.mid', false) "
                       "local notes = 0 for _, e in ipairs(m.tracks[1].events) do "
                       "if e.status == 144 and e.channel == 9 then notes = notes + 1 end end "
                       "return type(m), notes"});
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(withoutRepaints(run.fOut), "false\ntable\n26\n");
}
} // namespace

namespace
{
// The state of "Set_State" as one line, in name order.
const char* const kStateLine =
    "local s = proc('getState') local k = {} for n in pairs(s) do k[#k + 1] = n end "
    "table.sort(k) local t = {} for _, n in ipairs(k) do t[#t + 1] = n .. '=' .. s[n] end "
    "return table.concat(t, ';')";

// What the steps' scripts printed, without the repaints, the text editor's and the regions' lines.
std::vector<std::string> printedLines(const std::string& iOut)
{
    std::vector<std::string> lines;
    // Repaints are dropped first, then the text editor's and the regions' lines.
    std::istringstream stream(withoutRepaints(iOut));
    for (std::string line; std::getline(stream, line);)
        if (line.rfind("texteditor ", 0) != 0 && line.rfind("regions ", 0) != 0)
            lines.push_back(line);
    return lines;
}

// The header: the name field opens the text editor, ">" loads the next saved preset, "Save" saves.
constexpr int kPresetY = 26, kNameFieldX = 600, kNextPresetX = 800, kSaveX = 850;

// Types the name into the header's name field and presses "Save".
void savePresetAs(std::vector<std::string>& ioArgs, const std::string& iName)
{
    // A click on the name field opens the editor, --text-done commits the name, and Save stores
    // it.
    click(ioArgs, kNameFieldX, kPresetY);
    ioArgs.insert(ioArgs.end(), {"--text-done", iName});
    click(ioArgs, kSaveX, kPresetY);
}

// A preset name of the longest kind is cut with "..." to its field, in the face's own font: the text the
// field draws (its record at 526, 14) and whether it fits the field's 224 pixels.
TEST(GuisnapPresets, ALongNameIsCutToItsField)
{
    qrvtest::TempRoot root;
    std::vector<std::string> args;
    click(args, kNameFieldX, kPresetY);
    // Lua looks for the text record at 526, 14; p[i + 10] holds its length and the character codes
    // follow it, so the loop stops ten before the end to keep that index inside the list.
    args.insert(args.end(), {"--text-done", "WIDE-GROOVES-WITH-MANY-MORE-GHOST-NOTES2", "--ticks", "1", "-e",
                             "draw() local p = GUIPrimitives "
                             "for i = 1, GUIPrimitivesN - 10 do "
                             "if p[i] == 1001 and p[i + 1] == 526 and p[i + 2] == 14 then "
                             "local s = {} for k = 1, p[i + 10] do s[k] = string.char(p[i + 10 + k]) end "
                             "local text = table.concat(s) "
                             "return text, proc('getTextExtent', text, p[i + 5], p[i + 9]) <= 224 end end"});
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    // The 40-character name keeps its first 37 characters and ends with "...", still 40 characters
    // wide.
    EXPECT_EQ(printedLines(run.fOut),
              (std::vector<std::string>{"WIDE-GROOVES-WITH-MANY-MORE-GHOST-NOT...", "true"}));
}

TEST(GuisnapPresets, APresetSavedAndLoadedRestoresEveryValueAndTheFaceShowsThem)
{
    qrvtest::TempRoot root;
    std::vector<std::string> args = {
        "-e", "cpp:set('MasterVolume', 0.3) cpp:set('Kit_Snare_Mute', 1) cpp:set('Kit_Ride_Level', 0.2) "
              "cpp:set('Kit_Kick_Level', 0.9) cpp:set('Groove_Chosen', 'Shuffle_C_Blues.mid')"};
    // A typed name keeps only what a file name may hold.
    savePresetAs(args, "../Live Set");
    // With one saved preset, ">" loads that one back.
    click(args, kNextPresetX, kPresetY);
    const std::string png = root.sub("preset.png");
    args.insert(args.end(),
                {"-e", kStateLine, "--draw", "--png", png, "-e",
                 "cpp:set('MasterVolume', 1) cpp:set('Kit_Snare_Mute', 0) cpp:set('Kit_Ride_Level', "
                 "0.75798231) cpp:set('Kit_Kick_Level', 0.75798231) cpp:set('Groove_Chosen', '')",
                 "--draw", "--png", png});
    click(args, kNextPresetX, kPresetY);
    args.insert(args.end(), {"-e", kStateLine, "--draw", "--png", png});
    // A preset of another product is refused and changes nothing.
    args.insert(args.end(), {"-e", "cpp:saveTextResource('user', 'Presets/Alien.preset', false, "
                                   "'# x\\nStateProductName\\tOther\\nMasterVolume\\t0.1\\n') "
                                   "return cpp:resourceExists('user', 'Presets/Live Set.preset', false)"});
    click(args, kNextPresetX, kPresetY);
    args.insert(args.end(), {"-e", "return cpp:get('MasterVolume')"});
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    const std::vector<std::string> lines = printedLines(run.fOut);
    // The state line, its picture, the picture with changed values, the state after loading again,
    // its picture, the exists check and the last volume.
    ASSERT_EQ(lines.size(), 7u) << run.fOut;
    EXPECT_NE(lines[0].find("Kit_Ride_Level=0.2"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("MasterVolume=0.3"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[3], lines[0]) << "every value of the state comes back";
    const auto crcOfLine = [](const std::string& iLine) { return iLine.substr(iLine.find(" crc32 ") + 7); };
    EXPECT_NE(crcOfLine(lines[2]), crcOfLine(lines[1])) << "the changed values show";
    EXPECT_EQ(crcOfLine(lines[4]), crcOfLine(lines[1])) << "the face shows the loaded values";
    EXPECT_EQ(lines[5], "true");
    // MasterVolume keeps the 0.3 loaded before, printed at single precision; the other product's
    // preset changed nothing.
    EXPECT_EQ(lines[6], "0.30000001192093");
}

// The pixels of an area of a PNG guisnap wrote, as red, green, blue and alpha bytes row by row.
std::vector<uint8_t> pngArea(const std::string& iPath, int iX, int iY, int iWidth, int iHeight)
{
    const std::string bytes = qrvtest::TempRoot::readFile(iPath);
    sdPngState state;
    std::vector<uint8_t> pixels;
    // Decodes to four bytes per pixel, red, green, blue, alpha.
    EXPECT_EQ(decodePng(state, pixels, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true), 0)
        << iPath;
    std::vector<uint8_t> area;
    // Rows past the picture's height are dropped, and each row is cut at the picture's right edge.
    for (int y = iY; y < iY + iHeight && y < int(state.height); ++y)
    {
        const auto row = pixels.begin() + (ptrdiff_t(y) * state.width + iX) * 4;
        area.insert(area.end(), row, row + ptrdiff_t(std::min(iWidth, int(state.width) - iX)) * 4);
    }
    return area;
}

// A preset saved while its groove played loads armed after a Stop: the switch on, the player stopped, and
// Play drawn unlit, as after the Stop.
TEST(GuisnapPresets, APresetSavedWhileAGroovePlayedLoadsArmed)
{
    if (!defaultKitIsBuilt())
        GTEST_SKIP() << "the build made no grooves (no drum samples installed)";
    qrvtest::TempRoot root;
    std::vector<std::string> args;
    // The first row of the list in All is Bossa: 386 + 9 = 395.
    click(args, kListX, kListTopY + kListRowH / 2); // Bossa
    click(args, kPlayX, kButtonsY);
    const std::string playing = root.sub("playing.png"), stopped = root.sub("stopped.png"),
                      loaded = root.sub("loaded.png");
    // 50 blocks of playing, then the picture with Play lit.
    args.insert(args.end(), {"--blocks", "50", "--draw", "--png", playing});
    savePresetAs(args, "Playing");
    args.insert(args.end(), {"--ticks", "20"});
    click(args, kStopX, kButtonsY);
    args.insert(args.end(), {"--blocks", "20", "--ticks", "20", "--draw", "--png", stopped});
    // ">" loads the "Playing" preset saved while the groove played.
    click(args, kNextPresetX, kPresetY);
    args.insert(args.end(),
                {"--blocks", "50", "--ticks", "20", "--draw", "--png", loaded, "-e",
                 "return cpp:get('Groove_On'), cpp:get('Groove_Play'), cpp:get('Groove_Chosen')"});
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    std::vector<std::string> values;
    // The picture lines are left out, leaving the three returned values.
    for (const std::string& line : printedLines(run.fOut))
        if (line.rfind("png ", 0) != 0)
            values.push_back(line);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "0", "Bossa_C_Latin.mid"}));
    // Play's button: 70 x 24 at (666, 540).
    const auto play = [](const std::string& iPng) { return pngArea(iPng, 666, 540, 70, 24); };
    // The whole button: 70 * 24 pixels of 4 bytes, 6720 bytes.
    ASSERT_EQ(play(stopped).size(), 70u * 24u * 4u);
    EXPECT_NE(play(playing), play(stopped)) << "Play is lit while the groove plays";
    EXPECT_EQ(play(loaded), play(stopped)) << "Play is drawn unlit after the load";
}

// A setting the state holds for a parameter this boot lacks (a kit whose folder is missing) is saved with
// the preset, and loading that preset gives it back.
TEST(GuisnapPresets, APresetKeepsWhatTheStateHoldsForAMissingParameter)
{
    qrvtest::TempRoot root;
    std::vector<std::string> args = {
        "-e",
        "local s = proc('getState') s.Kit_Gone_Level = '0.25' s.MasterVolume = '0.5' proc('setState', s)"};
    savePresetAs(args, "Kept");
    // Removes the setting from the state, then reads it as nil while the saved file still holds
    // its line.
    args.insert(
        args.end(),
        {"-e", "local s = proc('getState') s.Kit_Gone_Level = nil proc('setState', s)", "-e",
         "return tostring(proc('getState').Kit_Gone_Level), "
         "cpp:getTextResource('user', 'Presets/Kept.preset', false):match('Kit_Gone_Level\\t[^\\n]*')"});
    click(args, kNextPresetX, kPresetY);
    // Loading the preset gives back 0.25 for the missing parameter and 0.5 for the volume.
    args.insert(args.end(), {"-e", "return proc('getState').Kit_Gone_Level, cpp:get('MasterVolume')"});
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(printedLines(run.fOut),
              (std::vector<std::string>{"nil", "Kit_Gone_Level\t0.25", "0.25", "0.5"}));
}

// A preset or a host's state is outside input: a chosen groove named outside "sound" loads as a missing
// one, the preset's other values still apply, and the face neither raises an error nor fails to boot.
TEST(GuisnapPresets, AGrooveNamedOutsideTheSoundFolderIsOnlyMissing)
{
    if (!defaultKitIsBuilt())
        GTEST_SKIP() << "the build made no kit (no drum samples installed)";
    qrvtest::TempRoot root;
    // The preset names this product, so it is not refused; only its groove points outside "sound".
    std::vector<std::string> args = {
        "-e",
        "cpp:saveTextResource('user', 'Presets/Crafted.preset', false, '# x\\nStateProductName\\t' "
        ".. cpp:get('StateProductName') .. '\\nMasterVolume\\t0.25\\nGroove_Chosen\\t../../escape.mid\\n')"};
    click(args, kNextPresetX, kPresetY);
    args.insert(args.end(),
                {"--ticks", "2", "-e", "return cpp:get('MasterVolume'), cpp:get('Groove_Chosen')"});
    // Drag MIDI is pressed with the missing groove chosen.
    click(args, kDragX, kButtonsY);
    // Closing and reopening the editor must boot the face again, leaving draw a function.
    args.insert(args.end(), {"--close", "--open", "--ticks", "2", "-e", "return type(draw)"});
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(withoutRepaints(run.fOut), "0.25\n../../escape.mid\nfunction\n");
    EXPECT_EQ((run.fOut + run.fErr).find("caught exception"), std::string::npos) << run.fOut << run.fErr;
}
} // namespace

namespace
{
// The staged default content copied into the root's "app", without one of the face's pictures or with
// it damaged (2,000 bytes of noise).
enum class FaceFile
{
    // Every face file copied as staged.
    Intact,
    // The named picture is left out.
    Missing,
    Damaged, // random bytes
    Half,    // its first half
    Header,  // its first 18 bytes: a TGA header without pixels
    // The named picture is written with no bytes.
    Empty
};
// Copies the four staged scripts and every file of the Face folder into "app", changing only the
// named picture, and returns the folder for --app.
std::string defaultContentWith(qrvtest::TempRoot& ioRoot, const std::string& iPicture, FaceFile iState)
{
    const std::filesystem::path staged =
        std::filesystem::path(QRV_GUISNAP).parent_path() / "installData/installData_app";
    for (const char* name : {"Params.csv", "Boot.lua", "AudioBoot.lua", "GUIBoot.lua"})
        ioRoot.writeFile(std::string("app/") + name, qrvtest::TempRoot::readFile((staged / name).string()));
    for (const auto& entry : std::filesystem::directory_iterator(staged / "Face"))
    {
        const std::string name = entry.path().filename().string();
        std::string bytes = qrvtest::TempRoot::readFile(entry.path().string());
        if (name != iPicture || iState == FaceFile::Intact)
            ioRoot.writeFile("app/Face/" + name, bytes);
        else if (iState != FaceFile::Missing && iState != FaceFile::Damaged)
        {
            // Half keeps bytes.size() / 2, Header 18 and Empty none.
            const size_t kept = iState == FaceFile::Half     ? bytes.size() / 2
                                : iState == FaceFile::Header ? 18
                                                             : 0;
            ioRoot.writeFile("app/Face/" + name, bytes.substr(0, kept));
        }
    }
    // The noise comes from a linear congruential generator seeded with 1, so every run writes the
    // same 2000 bytes; each byte is taken from the state's upper bits.
    if (iState == FaceFile::Damaged)
    {
        std::string noise(2000, '\0');
        uint32_t seed = 1;
        for (char& byte : noise)
        {
            seed = seed * 214013u + 2531011u;
            byte = static_cast<char>(seed >> 16);
        }
        ioRoot.writeFile("app/Face/" + iPicture, noise);
    }
    return ioRoot.sub("app");
}

size_t countOf(const std::string& iText, const std::string& iPart)
{
    size_t count = 0;
    // Searching on from at + 1 counts matches that overlap.
    for (size_t at = iText.find(iPart); at != std::string::npos; at = iText.find(iPart, at + 1))
        ++count;
    return count;
}

struct DamagedFaceFile
{
    // The name of the face file below Face to alter.
    const char* fFile;
    FaceFile fDamage;
    // The log line the damaged file must produce exactly once.
    const char* fLogLine;
};

class GuisnapDamagedFace : public ::testing::TestWithParam<DamagedFaceFile>
{
};

// A damaged font or panel picture (random bytes, cut short or empty) leaves the face as a missing one does
// (the window's font, plain shapes): every text and control still shows, and the log says which file once.
TEST_P(GuisnapDamagedFace, DrawsAsWithoutTheFileAndLogsItOnce)
{
    const DamagedFaceFile& file = GetParam();
    // Each call builds its own root, runs two ticks and a draw pass, and returns the picture's
    // checksum, or an empty string when none was written.
    const auto picture = [&](FaceFile iState, qrvtest::cProgramRun& oRun)
    {
        qrvtest::TempRoot root;
        const std::string app = defaultContentWith(root, file.fFile, iState);
        oRun = guisnap(root, {"--app", app, "--ticks", "2", "--draw", "--png", root.sub("face.png")});
        EXPECT_EQ(oRun.fExit, 0) << oRun.fErr;
        const size_t at = oRun.fOut.find(" crc32 ");
        return at == std::string::npos ? std::string() : oRun.fOut.substr(at + 7, 8);
    };
    qrvtest::cProgramRun damaged, missing, intact;
    const std::string damagedCrc = picture(file.fDamage, damaged);
    // A damaged file must draw the same picture as a missing one, and that picture must differ
    // from the intact face's.
    EXPECT_EQ(damagedCrc, picture(FaceFile::Missing, missing));
    EXPECT_NE(damagedCrc, picture(FaceFile::Intact, intact));
    EXPECT_EQ(countOf(damaged.fErr, file.fLogLine), 1u) << damaged.fErr;
    // Neither a missing nor an intact file logs a read failure.
    EXPECT_EQ(countOf(missing.fErr + intact.fErr, "cannot read the"), 0u) << missing.fErr << intact.fErr;
}

std::string damagedFaceName(const ::testing::TestParamInfo<DamagedFaceFile>& iInfo)
{
    // Indexed by FaceFile's order; Damaged adds nothing, so the names are font, fontHalf,
    // fontEmpty, well and wellHeader, each unique.
    const char* const damage[] = {"", "", "", "Half", "Header", "Empty"};
    return std::string(iInfo.param.fFile).substr(0, 4) + damage[int(iInfo.param.fDamage)];
}

// Font cases are random bytes, half a file and an empty file; picture cases are random bytes and a
// header without pixels.
INSTANTIATE_TEST_SUITE_P(
    Files, GuisnapDamagedFace,
    ::testing::Values(
        DamagedFaceFile{"font.tga", FaceFile::Damaged,
                        "cannot read the font Face/font.tga: not a font image"},
        DamagedFaceFile{"font.tga", FaceFile::Half,
                        "cannot read the font Face/font.tga: the file is cut short"},
        DamagedFaceFile{"font.tga", FaceFile::Empty, "cannot read the font Face/font.tga: the file is empty"},
        DamagedFaceFile{"well__tr.tga", FaceFile::Damaged,
                        "cannot read the picture Face/well__tr.tga: not a PNG, BMP or TGA image"},
        DamagedFaceFile{"well__tr.tga", FaceFile::Header,
                        "cannot read the picture Face/well__tr.tga: the file is cut short"}),
    damagedFaceName);

// The texts the face draws, joined by "|" (its lines have two points each).
const char* const kDrawnTexts =
    "draw() local p, i, out = GUIPrimitives, 1, {} "
    "local size = { [1000] = 9, [1002] = 9, [1003] = 9, [1004] = 9, [1006] = 9, [1007] = 9, [1008] = 1, "
    "[1010] = 9, [1011] = 9, [1015] = 9, [1016] = 9 } "
    "while i <= GUIPrimitivesN do local op = p[i] "
    "if op == 1001 then local s = {} for k = 1, p[i + 10] do s[k] = string.char(p[i + 10 + k]) end "
    "out[#out + 1] = table.concat(s) i = i + 11 + p[i + 10] else i = i + size[op] end end "
    "return table.concat(out, '|')";

// A preset cut short is "damaged" and changes nothing; a file of another product says so.
TEST(GuisnapPresets, ACutPresetIsDamagedAndLoadsNothing)
{
    qrvtest::TempRoot root;
    std::vector<std::string> args = {"-e", "cpp:set('MasterVolume', 0.3)"};
    savePresetAs(args, "Whole");
    // From the saved file: one cut by its last 3 bytes, one of its first 9 bytes only, and one
    // naming another product; the volume is then set to 0.5.
    args.insert(args.end(),
                {"-e", "local t = cpp:getTextResource('user', 'Presets/Whole.preset', false) "
                       "cpp:saveTextResource('user', 'Presets/A Cut.preset', false, t:sub(1, #t - 3)) "
                       "cpp:saveTextResource('user', 'Presets/B Head.preset', false, t:sub(1, 9)) "
                       "cpp:saveTextResource('user', 'Presets/C Alien.preset', false, "
                       "'# Other preset\\nStateProductName\\tOther\\nMasterVolume\\t0.1\\n') "
                       "cpp:set('MasterVolume', 0.5)"});
    // Three presses of ">" are expected to reach A Cut, B Head and C Alien in turn, each followed
    // by the drawn texts and the volume.
    for (int i = 0; i < 3; ++i)
    {
        click(args, kNextPresetX, kPresetY);
        args.insert(args.end(), {"-e", kDrawnTexts, "-e", "return cpp:get('MasterVolume')"});
    }
    const auto run = guisnap(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    const std::vector<std::string> lines = printedLines(run.fOut);
    ASSERT_EQ(lines.size(), 6u) << run.fOut;
    EXPECT_NE(lines[0].find("|damaged|"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("|damaged|"), std::string::npos) << lines[2];
    EXPECT_NE(lines[4].find("|not a preset of this product|"), std::string::npos) << lines[4];
    // None of the three loads changes the volume from 0.5.
    for (size_t i : {1u, 3u, 5u})
        EXPECT_EQ(lines[i], "0.5");
}
} // namespace

namespace
{
// guisnap beside the staged scripts but no kit: its log is standard error, so the line that says where the
// kit was looked for comes once there, not a second time for the terminal.
TEST(Guisnap, WithoutAKitSaysWhereItLookedOnce)
{
    qrvtest::TempRoot root;
    const std::filesystem::path folder = root.sub("bare");
    std::filesystem::create_directories(folder / "installData");
    // A hard link to guisnap in a bare folder whose installData holds only a symlink to the staged
    // app content, so there is no sound folder.
    std::filesystem::create_hard_link(QRV_GUISNAP, folder / "guisnap");
    std::filesystem::create_directory_symlink(std::filesystem::path(QRV_GUISNAP).parent_path() /
                                                  "installData/installData_app",
                                              folder / "installData/installData_app");
    const auto run = qrvtest::runProgram(root, {(folder / "guisnap").string(), "--draw"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    // The line names the sound folder below the bare folder, where the kit was looked for.
    const std::string line = "no kit found in " + (folder / "installData/installData_sound/").string() + "\n";
    const size_t first = run.fErr.find(line);
    ASSERT_NE(first, std::string::npos) << run.fErr;
    // A second search from just past the first match must find nothing: the line is logged once.
    EXPECT_EQ(run.fErr.find(line, first + 1), std::string::npos) << run.fErr;
}
} // namespace
