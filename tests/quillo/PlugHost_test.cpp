#include "platform/PlugWrap/StateChunk.h"
#include "platform/common/OmxAudioFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"
#include "tools/plughost/cMidiFileReader.h"
#include "tools/plughost/cPlugHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace
{
void put(std::string& ioBytes, uint32_t iValue, int iBytes)
{
    for (int shift = (iBytes - 1) * 8; shift >= 0; shift -= 8)
        ioBytes += static_cast<char>(iValue >> shift & 0xFF);
}

// A file of the format with the tracks given as their event bytes (the end-of-track event is added).
std::string midiFile(int iFormat, int iDivision, const std::vector<std::string>& iTracks)
{
    std::string bytes = "MThd";
    put(bytes, 6, 4);
    put(bytes, static_cast<uint32_t>(iFormat), 2);
    put(bytes, static_cast<uint32_t>(iTracks.size()), 2);
    put(bytes, static_cast<uint32_t>(iDivision), 2);
    for (const std::string& track : iTracks)
    {
        const std::string body = track + std::string("\x00\xFF\x2F\x00", 4);
        bytes += "MTrk";
        put(bytes, static_cast<uint32_t>(body.size()), 4);
        bytes += body;
    }
    return bytes;
}

cHostMidiFile read(const std::string& iBytes)
{
    return readMidiFile(std::vector<uint8_t>(iBytes.begin(), iBytes.end()));
}

// Tempo 120 then, one quarter later, 60; a note on channel 10 at tick 0 and one (running status) at 480.
const std::string kTempoTrack =
    std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7) + std::string("\x83\x60\xFF\x51\x03\x0F\x42\x40", 8);
const std::string kNoteTrack = std::string("\x00\x99\x24\x64", 4) + std::string("\x83\x60\x26\x50", 4);

struct cRun
{
    int fExit = -1; // -1 when it could not start
    std::string fOut;
    std::string fErr;
};

// Runs in iRoot. iEnvironment: "NAME=value" entries added to the test's own environment.
cRun runPlughost(const qrvtest::TempRoot& iRoot, const std::vector<std::string>& iArgs,
                 std::vector<std::string> iEnvironment = {}, const std::string& iProgram = QRV_PLUGHOST)
{
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    for (std::string& entry : iEnvironment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {iProgram};
    args.insert(args.end(), iArgs.begin(), iArgs.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = iRoot.sub("stdout.txt"), err = iRoot.sub("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, iRoot.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    cRun run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (spawned == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        // A signal's end shows as 128 + its number, as a shell gives it.
        run.fExit = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.fOut = qrvtest::TempRoot::readFile(out);
    run.fErr = qrvtest::TempRoot::readFile(err);
    if (spawned != 0)
        run.fErr += std::string("could not start: ") + std::strerror(spawned);
    return run;
}
} // namespace

TEST(MidiFileReader, MergesTracksOnTheTempoMap)
{
    const cHostMidiFile file = read(midiFile(1, 480, {kTempoTrack, kNoteTrack}));
    ASSERT_EQ(file.fEvents.size(), 2u);
    EXPECT_EQ(file.fEvents[1].fTick, 480);
    EXPECT_EQ(file.fEvents[1].fStatus, 0x99);
    EXPECT_EQ(file.fEvents[1].fData1, 0x26);
    EXPECT_DOUBLE_EQ(file.secondsAt(480), 0.5);
    EXPECT_DOUBLE_EQ(file.secondsAt(960), 1.5);
    double tempo = 0.0;
    EXPECT_DOUBLE_EQ(file.quartersAtSeconds(1.0, &tempo), 1.5);
    EXPECT_DOUBLE_EQ(tempo, 60.0);
}

// A render's cursor answers as a walk of the tempo map from the start does, to the bit: on times that grow
// (the changes' own times among them), and after a step back.
TEST(MidiFileReader, TheTempoCursorAnswersAsAWalkFromTheStart)
{
    cHostMidiFile file;
    file.fTempos = {{0, 500000}, {480, 250000}, {960, 1000000}, {1000, 600000}, {1000, 700000}};
    const auto walked = [&file](double iSeconds, double& oTempo)
    {
        double seconds = 0.0;
        int64_t from = 0;
        uint32_t micros = 500000;
        for (const cHostTempoChange& change : file.fTempos)
        {
            const double at =
                seconds + static_cast<double>(change.fTick - from) * micros / 1e6 / file.fTicksPerQuarter;
            if (at > iSeconds)
                break;
            seconds = at;
            from = change.fTick;
            micros = change.fMicrosPerQuarter;
        }
        oTempo = 60e6 / micros;
        return file.quartersAt(from) + (iSeconds - seconds) * 1e6 / micros;
    };
    std::vector<double> times;
    for (int i = 0; i <= 300; ++i)
        times.push_back(i / 100.0 / 3.0);
    times.insert(times.end(), {0.5, 0.75, 0.75 + 40.0 / 480.0, 0.6, 0.05, 0.9, 2.0});
    cHostTempoCursor cursor(file);
    for (const double time : times)
    {
        SCOPED_TRACE(time);
        double tempo = 0.0, expectedTempo = 0.0;
        const double expected = walked(time, expectedTempo);
        EXPECT_EQ(cursor.quartersAtSeconds(time, &tempo), expected);
        EXPECT_EQ(tempo, expectedTempo);
    }
    double tempo = 0.0;
    EXPECT_DOUBLE_EQ(cursor.quartersAtSeconds(0.9, &tempo),
                     1000.0 / 480 + (0.9 - (0.75 + 40.0 / 480.0)) / 0.7);
    EXPECT_EQ(tempo, 60e6 / 700000);
}

TEST(MidiFileReader, RefusesWhatIsNotAStandardMidiFile)
{
    for (const std::string& bytes :
         {std::string("RIFF....WAVE"), midiFile(2, 480, {kNoteTrack}), midiFile(0, 0xE728, {kNoteTrack}),
          midiFile(0, 480, {kNoteTrack}).substr(0, 24), midiFile(0, 480, {std::string("\x00\x26\x50", 3)})})
        EXPECT_THROW(read(bytes), xNotAMidiFile);
}

// System common and real-time bytes between notes: skipped with the data bytes the product's MIDI file
// reader gives them (the notes around keep their ticks), or the file refused where that reader refuses it.
TEST(MidiFileReader, SkipsOrRefusesSystemBytesAsTheProductsReader)
{
    const std::string before = std::string("\x00\x99\x24\x64", 4);
    const std::string after = std::string("\x10\x99\x26\x50", 4);
    for (const std::string& system : {std::string("\x00\xFA\x33", 3), std::string("\x00\xF2\x05\x06", 4),
                                      std::string("\x00\xF3\x01", 3), std::string("\x00\xFE\x00", 3)})
    {
        SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(system[1])));
        const cHostMidiFile file = read(midiFile(0, 480, {before + system + after}));
        ASSERT_EQ(file.fEvents.size(), 2u);
        EXPECT_EQ(file.fEvents[1].fStatus, 0x99);
        EXPECT_EQ(file.fEvents[1].fData1, 0x26);
        EXPECT_EQ(file.fEvents[1].fTick, 16);
    }
    for (const char status : {'\xF1', '\xF4', '\xF5', '\xF9', '\xFD'})
        EXPECT_THROW(read(midiFile(0, 480, {before + std::string(1, '\x00') + status + after})),
                     xNotAMidiFile);
}

TEST(PlugHost, RendersTheRequestedLengthIntoEveryOutput)
{
    qrvtest::TempRoot root;
    const std::string midi = root.writeFile("in.mid", midiFile(0, 480, {kTempoTrack + kNoteTrack}));
    const cRun run = runPlughost(root, {"--midi", midi, "--out", root.sub("out.wav"), "--rate", "48000",
                                        "--block", "100", "--length", "2"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fOut.find("booted in "), std::string::npos) << run.fOut;
    EXPECT_NE(run.fOut.find(" s: 0 in, 16 out, latency 64, 33 host parameters\n"), std::string::npos)
        << run.fOut;
    EXPECT_NE(run.fOut.find("rendered 96000 frames at 48000 Hz in "), std::string::npos) << run.fOut;
    EXPECT_NE(run.fOut.find("x real time), peak "), std::string::npos) << run.fOut;
    const std::string wav = qrvtest::TempRoot::readFile(root.sub("out.wav"));
    OmxAudioFiles::MemoryByteReader bytes(wav.data(), wav.size());
    OmxAudioFiles::WAVReader reader(&bytes);
    EXPECT_EQ(reader.getNumFrames(), 96000);
    EXPECT_EQ(reader.getNumChannels(), 16);
}

TEST(PlugHost, RefusesAFileThatIsNotMidi)
{
    qrvtest::TempRoot root;
    const std::string path = root.writeFile("in.mid", "not midi");
    const cRun run = runPlughost(root, {"--midi", path, "--out", root.sub("out.wav")});
    EXPECT_EQ(run.fExit, 1);
    // The framework's debug build prints its banner first.
    const std::string expected = "plughost: not a standard MIDI file: " + path + "\n";
    ASSERT_GE(run.fErr.size(), expected.size());
    EXPECT_EQ(run.fErr.substr(run.fErr.size() - expected.size()), expected);
}

// plughost's --info lines; the library's own log lines (a missing kit, its build) may come first.
namespace
{
std::string infoLines(const std::string& iOut)
{
    return iOut.substr(std::min(iOut.find("name: "), iOut.size()));
}
} // namespace

// A scanner without a display: the library still says it has an editor.
TEST(PlugHost, PrintsThePluginLibrarysIdentity)
{
    qrvtest::TempRoot root;
    const cRun run = [&root]
    {
        const qrvtest::cScopedEnv noDisplay("DISPLAY", nullptr);
        return runPlughost(root, {"--vst", QRV_VST_PLUGIN, "--info"});
    }();
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(infoLines(run.fOut),
              "name: Brevanic Drums\nvendor: QRV Audio\nproduct: Brevanic Drums\nunique id: 0x71614b56\n"
              "version: 219842\nvst version: 2400\ncategory: 2\nflags: 0x131\ninputs: 0\noutputs: 16\n"
              "initial delay: 64\nparameters: 33\n");
}

TEST(PlugHost, RendersThroughThePluginLibraryLikeInProcess)
{
    qrvtest::TempRoot root;
    const std::string midi = root.writeFile("in.mid", midiFile(0, 480, {kTempoTrack + kNoteTrack}));
    const std::vector<std::string> common = {"--midi",  midi,  "--rate",   "48000",
                                             "--block", "256", "--length", "1"};
    std::vector<std::string> direct = common, viaVst = common;
    direct.insert(direct.end(), {"--out", root.sub("direct.wav")});
    viaVst.insert(viaVst.end(), {"--out", root.sub("vst.wav"), "--vst", QRV_VST_PLUGIN});
    const cRun first = runPlughost(root, direct);
    const cRun second = runPlughost(root, viaVst);
    ASSERT_EQ(first.fExit, 0) << first.fErr;
    ASSERT_EQ(second.fExit, 0) << second.fErr;
    EXPECT_NE(second.fOut.find(" s: 0 in, 16 out, latency 64, 33 host parameters\n"), std::string::npos)
        << second.fOut;
    const std::string a = qrvtest::TempRoot::readFile(root.sub("direct.wav"));
    const std::string b = qrvtest::TempRoot::readFile(root.sub("vst.wav"));
    EXPECT_GT(a.size(), 96000u);
    EXPECT_TRUE(a == b) << "the two renders differ";
}

// --aax: the adapter's description, then one instance's parameters in the host's order.
TEST(PlugHost, PrintsTheAaxDescriptionAndTheInstancesParameters)
{
    qrvtest::TempRoot root;
    const cRun run = runPlughost(root, {"--aax", "--info"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    // The default content's host parameters: the master, each kit piece's level and mute (a switch), the
    // groove's play switch, the effects' switches and amounts, the e-drum mapping's switch.
    std::string params = "param 0 \"MasterVolume\" float 1 2147483647\n";
    const char* const pieces[] = {"Kick",  "Snare",  "HiHat", "TomHigh", "TomMid",  "TomFloor",
                                  "Crash", "Splash", "Ride",  "Ride24",  "Cowbell", "HandClap"};
    int index = 1;
    for (const char* piece : pieces)
        params +=
            "param " + std::to_string(index++) + " \"Kit_" + piece + "_Level\" float 0.757982 2147483647\n";
    for (const char* piece : pieces)
        params += "param " + std::to_string(index++) + " \"Kit_" + piece + "_Mute\" bool 0 2\n";
    params += "param 25 \"Groove_On\" float 0 2147483647\n";
    for (const char* effect : {"Comp", "Verb", "Tape"})
    {
        params += "param " + std::to_string(index + 1) + " \"Fx_" + effect + "_On\" float 0 2147483647\n";
        params +=
            "param " + std::to_string(index + 2) + " \"Fx_" + effect + "_Amount\" float 0.5 2147483647\n";
        index += 2;
    }
    params += "param 32 \"Map_EDrum_On\" float 0 2147483647\n";
    EXPECT_EQ(run.fOut.substr(std::min(run.fOut.find("effect: "), run.fOut.size())),
              "effect: com.qrvaudio.brevanicdrums\npackage version: 0x10507\ncategory: 0x800\n"
              "component: in 2 out 2 ids qrvA qaKV uiRT\n"
              "param MasterBypassID \"Master Bypass\" bool 0 2\n" +
                  params);
    EXPECT_EQ(run.fOut.find("stem: "), std::string::npos);
}

// The wrapper library runs the engine library beside it: the host sees the same plug-in.
TEST(PlugHost, TheWrapperLibraryShowsTheEngineLibrarysIdentity)
{
    qrvtest::TempRoot root;
    const cRun engine = runPlughost(root, {"--vst", QRV_VST_PLUGIN, "--info"});
    const cRun wrapper = runPlughost(root, {"--vst", QRV_VST_WRAPPER, "--info"});
    ASSERT_EQ(wrapper.fExit, 0) << wrapper.fErr;
    EXPECT_NE(infoLines(wrapper.fOut).find("\ninputs: 0\noutputs: 16\ninitial delay: 64\n"),
              std::string::npos)
        << wrapper.fOut;
    EXPECT_EQ(infoLines(wrapper.fOut), infoLines(engine.fOut));
}

TEST(PlugHost, RendersThroughTheWrapperLibraryLikeThroughTheEngineLibrary)
{
    qrvtest::TempRoot root;
    const std::string midi = root.writeFile("in.mid", midiFile(0, 480, {kTempoTrack + kNoteTrack}));
    std::vector<std::string> engine = {"--midi", midi, "--rate", "48000", "--block", "200", "--length", "1"};
    std::vector<std::string> wrapper = engine;
    engine.insert(engine.end(), {"--out", root.sub("engine.wav"), "--vst", QRV_VST_PLUGIN});
    wrapper.insert(wrapper.end(), {"--out", root.sub("wrapper.wav"), "--vst", QRV_VST_WRAPPER});
    const cRun first = runPlughost(root, engine);
    const cRun second = runPlughost(root, wrapper);
    ASSERT_EQ(first.fExit, 0) << first.fErr;
    ASSERT_EQ(second.fExit, 0) << second.fErr;
    const std::string a = qrvtest::TempRoot::readFile(root.sub("engine.wav"));
    const std::string b = qrvtest::TempRoot::readFile(root.sub("wrapper.wav"));
    EXPECT_GT(a.size(), 96000u);
    EXPECT_TRUE(a == b) << "the two renders differ";
}

// A library reached through a symbolic link finds the content beside its real file.
TEST(PlugHost, ALibraryReachedThroughALinkFindsItsContent)
{
    qrvtest::TempRoot root;
    const std::string link = root.sub("BrevanicDrums.so");
    std::filesystem::create_symlink(QRV_VST_PLUGIN, link);
    const cRun run = runPlughost(root, {"--vst", link, "--info"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fOut.find("\ninputs: 0\noutputs: 16\n"), std::string::npos) << run.fOut;
    EXPECT_NE(run.fOut.find("\nparameters: 33\n"), std::string::npos) << run.fOut;
}

// A host beside content without a kit renders nothing: one line on stderr says where it looked.
TEST(PlugHost, RefusesToRenderWithoutAKit)
{
    qrvtest::TempRoot root;
    const std::filesystem::path folder = root.sub("host");
    std::filesystem::create_directories(folder / "installData");
    std::filesystem::create_hard_link(QRV_PLUGHOST, folder / "plughost");
    std::filesystem::create_directory_symlink(std::string(QRV_BUILD_DIR) +
                                                  "/plugin/installData/installData_app",
                                              folder / "installData/installData_app");
    const std::string midi = root.writeFile("in.mid", midiFile(0, 480, {kTempoTrack + kNoteTrack}));
    const cRun run = runPlughost(root, {"--midi", midi, "--out", root.sub("out.wav"), "--length", "0.5"}, {},
                                 (folder / "plughost").string());
    EXPECT_EQ(run.fExit, 1);
    EXPECT_EQ(run.fOut, "");
    EXPECT_EQ(run.fErr, "plughost: the plug-in found no kit in " +
                            (folder / "installData/installData_sound/").string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(root.sub("out.wav")));
}

// iLibrary in iFolder beside the staged scripts but no kit. The scripts, and the engine the wrapper runs,
// are files of the folder's own (a link made a file), so a test may replace one.
std::filesystem::path libraryBesideOwnScripts(const std::filesystem::path& iFolder, const char* iLibrary)
{
    std::filesystem::create_directories(iFolder / "installData");
    std::filesystem::create_hard_link(iLibrary, iFolder / "BrevanicDrums.so");
    const std::filesystem::path app = iFolder / "installData/installData_app";
    std::filesystem::copy(std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_app", app,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
    for (const auto& entry : std::filesystem::directory_iterator(app))
        if (entry.is_symlink())
        {
            const std::filesystem::path target = std::filesystem::canonical(entry.path());
            std::filesystem::remove(entry.path());
            std::filesystem::create_hard_link(target, entry.path());
        }
    return iFolder / "BrevanicDrums.so";
}

// A library whose content has no kit, and the wrapper running such an engine, render nothing: the
// library says where it looked, the host that it found no kit.
class PlugHostLibraryWithoutKit : public testing::TestWithParam<const char*>
{
};

TEST_P(PlugHostLibraryWithoutKit, RefusesToRender)
{
    qrvtest::TempRoot root;
    const std::filesystem::path folder = root.sub("lib");
    libraryBesideOwnScripts(folder, GetParam());
    const std::string midi = root.writeFile("in.mid", midiFile(0, 480, {kTempoTrack + kNoteTrack}));
    const cRun run = runPlughost(root, {"--vst", (folder / "BrevanicDrums.so").string(), "--midi", midi,
                                        "--out", root.sub("out.wav"), "--length", "0.5", "--outputs", "0,1"});
    EXPECT_EQ(run.fExit, 1) << run.fOut;
    EXPECT_EQ(run.fOut, "");
    EXPECT_NE(run.fErr.find("no kit found in " + (folder / "installData/installData_sound/").string() + "\n"),
              std::string::npos)
        << run.fErr;
    const std::string last =
        "\nplughost: the plug-in found no kit: its own line above says where it looked\n";
    EXPECT_EQ(run.fErr.size() >= last.size() ? run.fErr.substr(run.fErr.size() - last.size()) : run.fErr,
              last);
    EXPECT_FALSE(std::filesystem::exists(root.sub("out.wav")));
}

INSTANTIATE_TEST_SUITE_P(Libraries, PlugHostLibraryWithoutKit,
                         testing::Values(QRV_VST_PLUGIN, QRV_VST_WRAPPER),
                         [](const auto& iInfo)
                         { return std::string(iInfo.param) == QRV_VST_PLUGIN ? "Engine" : "Wrapper"; });

// A library whose audio script fails before it builds its graph, and the wrapper running such an engine,
// render nothing: the host's last line says so.
class PlugHostLibraryWhoseAudioScriptFails : public testing::TestWithParam<const char*>
{
};

TEST_P(PlugHostLibraryWhoseAudioScriptFails, RefusesToRender)
{
    qrvtest::TempRoot root;
    const std::filesystem::path library = libraryBesideOwnScripts(root.sub("lib"), GetParam());
    // A file of its own, not the staged one it was linked to.
    const std::filesystem::path script = library.parent_path() / "installData/installData_app/AudioBoot.lua";
    std::filesystem::remove(script);
    root.writeFile("lib/installData/installData_app/AudioBoot.lua", "error('no graph today')\n");
    const std::string midi = root.writeFile("in.mid", midiFile(0, 480, {kTempoTrack + kNoteTrack}));
    const cRun run = runPlughost(root, {"--vst", library.string(), "--midi", midi, "--out",
                                        root.sub("out.wav"), "--length", "0.5", "--outputs", "0,1"});
    EXPECT_EQ(run.fExit, 1) << run.fOut << run.fErr;
    EXPECT_EQ(run.fOut, "");
    EXPECT_NE(run.fErr.find("no graph today"), std::string::npos) << run.fErr;
    const std::string last =
        "\nplughost: the boot or its audio script failed: the library's own line above says why\n";
    EXPECT_EQ(run.fErr.size() >= last.size() ? run.fErr.substr(run.fErr.size() - last.size()) : run.fErr,
              last);
    EXPECT_FALSE(std::filesystem::exists(root.sub("out.wav")));
}

INSTANTIATE_TEST_SUITE_P(Libraries, PlugHostLibraryWhoseAudioScriptFails,
                         testing::Values(QRV_VST_PLUGIN, QRV_VST_WRAPPER),
                         [](const auto& iInfo)
                         { return std::string(iInfo.param) == QRV_VST_PLUGIN ? "Engine" : "Wrapper"; });

// A note far past a render of the given --length is never played: its frame is held to the render's end
// rather than converted past what a frame count holds.
TEST(PlugHost, ANoteFarPastTheGivenLengthStaysUnplayed)
{
    qrvtest::TempRoot root;
    // One quarter lasts 16.8 s and one tick; 6000 of the longest delta times put the note about 2.7e13 s in.
    std::string track = std::string("\x00\xFF\x51\x03\xFF\xFF\xFF", 7);
    for (int i = 0; i < 6000; ++i)
        track += std::string("\xFF\xFF\xFF\x7F\xFF\x01\x00", 7);
    track += std::string("\x00\x99\x24\x7F", 4);
    const std::string midi = root.writeFile("far.mid", midiFile(0, 1, {track}));
    const cRun run = runPlughost(root, {"--midi", midi, "--out", root.sub("out.wav"), "--rate", "384000",
                                        "--length", "1", "--outputs", "0"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fOut.find("rendered 384000 frames at 384000 Hz in "), std::string::npos) << run.fOut;
    EXPECT_NE(run.fOut.find("peak -inf dBFS"), std::string::npos) << run.fOut;
}

// A library named without a folder is the file in the current folder, as with any other file argument.
TEST(PlugHost, ALibraryNamedWithoutAFolderIsTheFileHere)
{
    qrvtest::TempRoot root;
    std::filesystem::create_symlink(QRV_VST_PLUGIN, root.sub("BrevanicDrums.so"));
    const cRun run = runPlughost(root, {"--vst", "BrevanicDrums.so", "--info"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fOut.find("\noutputs: 16\n"), std::string::npos) << run.fOut;
}

TEST(PlugHost, RefusesALibraryWithoutTheEntry)
{
    qrvtest::TempRoot root;
    const std::string path = root.writeFile("not.so", "not a library");
    const cRun run = runPlughost(root, {"--vst", path, "--info"});
    EXPECT_EQ(run.fExit, 1);
    EXPECT_NE(run.fErr.find("plughost: cannot load " + path), std::string::npos) << run.fErr;
}

namespace
{
// The kit and grooves the build makes (when the drum samples are installed).
const std::string kKitText =
    std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_sound/kit.kvsampler";
const std::string kBasicGroove = std::string(QRV_BUILD_DIR) + "/grooves/basic.mid";

// The first frame in iFrom .. iTo - 1 where the channel is not silent, -1 when none.
long firstSound(OmxAudioFiles::WAVReader& ioReader, int iChannel, long iFrom, long iTo)
{
    std::vector<float> frame(static_cast<size_t>(ioReader.getNumChannels()));
    for (long f = iFrom; f < iTo; ++f)
    {
        ioReader.readFloats(static_cast<int>(f), 1, frame.data());
        if (frame[static_cast<size_t>(iChannel)] != 0.0f)
            return f;
    }
    return -1;
}
} // namespace

TEST(PlugHost, PlaysAGrooveThroughTheBuiltKitOnMainAndTheStems)
{
    if (!std::filesystem::exists(kKitText) || !std::filesystem::exists(kBasicGroove))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const cRun run =
        runPlughost(root, {"--midi", kBasicGroove, "--out", root.sub("groove.wav"), "--length", "4"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(run.fOut.find("peak -inf"), std::string::npos) << run.fOut;
    const std::string wav = qrvtest::TempRoot::readFile(root.sub("groove.wav"));
    OmxAudioFiles::MemoryByteReader bytes(wav.data(), wav.size());
    OmxAudioFiles::WAVReader reader(&bytes);
    ASSERT_EQ(reader.getNumChannels(), 16);
    ASSERT_EQ(reader.getNumFrames(), 4 * 48000);
    // Main, Kick and Snare: nothing before the first hit's frame plus the latency, then the hit within
    // the sample's own lead-in. The groove's first kick is at frame 0, its first snare at 24000.
    constexpr long kLatency = 64;
    constexpr long kLeadIn = 2048;
    struct cStem
    {
        int fChannel;
        long fFirstHit;
    };
    for (const cStem& stem : {cStem{0, 0}, cStem{1, 0}, cStem{2, 0}, cStem{3, 24000}})
    {
        SCOPED_TRACE(stem.fChannel);
        const long start = firstSound(reader, stem.fChannel, 0, reader.getNumFrames());
        ASSERT_NE(start, -1);
        EXPECT_GE(start, stem.fFirstHit + kLatency);
        EXPECT_LT(start, stem.fFirstHit + kLatency + kLeadIn) << start;
    }
    // Another host buffer length renders the same samples.
    const cRun again = runPlughost(
        root, {"--midi", kBasicGroove, "--out", root.sub("again.wav"), "--length", "4", "--block", "100"});
    ASSERT_EQ(again.fExit, 0) << again.fErr;
    EXPECT_TRUE(qrvtest::TempRoot::readFile(root.sub("again.wav")) == wav);
}

namespace
{
// The worker sleeps this long before each load step: loading the kit takes many seconds.
const std::string kSlowLoading = "QRV_TEST_SAMPLE_LOAD_DELAY_MS=100";

std::vector<std::string> grooveArgs(const qrvtest::TempRoot& iRoot, const std::string& iOut)
{
    return {"--midi", kBasicGroove, "--out", iRoot.sub(iOut), "--length", "1.5"};
}

std::vector<std::string> with(std::vector<std::string> iArgs, const std::vector<std::string>& iMore)
{
    iArgs.insert(iArgs.end(), iMore.begin(), iMore.end());
    return iArgs;
}

// The frames of channel iChannel of a float WAV.
std::vector<float> channelOf(const std::string& iWav, int iChannel)
{
    OmxAudioFiles::MemoryByteReader bytes(iWav.data(), iWav.size());
    OmxAudioFiles::WAVReader reader(&bytes);
    const int channels = reader.getNumChannels();
    std::vector<float> all(static_cast<size_t>(reader.getNumFrames()) * static_cast<size_t>(channels));
    reader.readFloats(0, reader.getNumFrames(), all.data());
    std::vector<float> out;
    for (size_t i = static_cast<size_t>(iChannel); i < all.size(); i += static_cast<size_t>(channels))
        out.push_back(all[i]);
    return out;
}
} // namespace

// A host value set at a frame acts from the buffer that holds that frame: with the master volume set to 0
// at 2 s, Main is the same as without it up to that buffer, differs from it on, and has glided to silence
// 200 ms later, where the render without it still sounds.
TEST(PlugHost, AHostValueSetAtAFrameActsFromTheBufferThatHoldsIt)
{
    if (!std::filesystem::exists(kBasicGroove))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const std::vector<std::string> args = {"--midi",  kBasicGroove, "--length",  "4",
                                           "--block", "512",        "--outputs", "0,1"};
    const cRun kept = runPlughost(root, with(args, {"--out", root.sub("kept.wav")}));
    const cRun set =
        runPlughost(root, with(args, {"--out", root.sub("set.wav"), "--param-at", "96000,MasterVolume,0"}));
    ASSERT_EQ(kept.fExit, 0) << kept.fErr;
    ASSERT_EQ(set.fExit, 0) << set.fErr;
    const size_t buffer = 96000 / 512 * 512, silent = 96000 + 9600;
    for (int channel : {0, 1})
    {
        const std::vector<float> before =
            channelOf(qrvtest::TempRoot::readFile(root.sub("kept.wav")), channel);
        const std::vector<float> after = channelOf(qrvtest::TempRoot::readFile(root.sub("set.wav")), channel);
        ASSERT_EQ(before.size(), 192000u);
        ASSERT_EQ(after.size(), before.size());
        const auto firstDifference = std::mismatch(before.begin(), before.end(), after.begin()).first;
        EXPECT_EQ(size_t(firstDifference - before.begin()), buffer) << "channel " << channel;
        EXPECT_TRUE(
            std::all_of(after.begin() + long(silent), after.end(), [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(
            std::any_of(before.begin() + long(silent), before.end(), [](float v) { return v != 0.0f; }));
    }
}

// The groove's first hits are at frame 0. An offline render loads what a starting note misses, so an
// export right after loading equals one made after the samples loaded, also while the loader is slowed
// far behind the render.
TEST(PlugHost, AnOfflineRenderRightAfterLoadingPlaysEveryHit)
{
    if (!std::filesystem::exists(kBasicGroove))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const cRun waited = runPlughost(root, with(grooveArgs(root, "waited.wav"), {"--wait", "3"}));
    const cRun slowed = runPlughost(root, grooveArgs(root, "slowed.wav"), {kSlowLoading});
    ASSERT_EQ(waited.fExit, 0) << waited.fErr;
    ASSERT_EQ(slowed.fExit, 0) << slowed.fErr;
    const std::string reference = qrvtest::TempRoot::readFile(root.sub("waited.wav"));
    EXPECT_TRUE(qrvtest::TempRoot::readFile(root.sub("slowed.wav")) == reference);
    const std::vector<float> main = channelOf(reference, 0);
    EXPECT_TRUE(std::any_of(main.begin(), main.begin() + 64 + 2048, [](float v) { return v != 0.0f; }));
}

// The same through the plug-in library: the host answers that it renders offline when asked.
TEST(PlugHost, ThroughTheLibraryAnExportRightAfterLoadingPlaysEveryHit)
{
    if (!std::filesystem::exists(kBasicGroove))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const std::vector<std::string> vst = {"--vst", QRV_VST_PLUGIN};
    const cRun waited = runPlughost(root, with(grooveArgs(root, "waited.wav"), with(vst, {"--wait", "3"})));
    ASSERT_EQ(waited.fExit, 0) << waited.fErr;
    if (waited.fOut.find("process level asked 0 times") != std::string::npos)
        GTEST_SKIP() << "the adapter does not ask the host's process level";
    const std::string reference = qrvtest::TempRoot::readFile(root.sub("waited.wav"));
    const cRun direct = runPlughost(root, with(grooveArgs(root, "direct.wav"), vst));
    ASSERT_EQ(direct.fExit, 0) << direct.fErr;
    EXPECT_TRUE(qrvtest::TempRoot::readFile(root.sub("direct.wav")) == reference);
    const cRun slowed = runPlughost(root, with(grooveArgs(root, "slowed.wav"), vst), {kSlowLoading});
    ASSERT_EQ(slowed.fExit, 0) << slowed.fErr;
    EXPECT_TRUE(qrvtest::TempRoot::readFile(root.sub("slowed.wav")) == reference);
}

// A session saved while its groove played, opened and bounced at once: the restore has put the chosen
// groove into the player when the host's state call returns, so the bounce starts on the first kick and
// equals one started after the face had time to load it, in every run.
TEST(PlugHost, ABounceRightAfterARestorePlaysTheGroovesFirstBeats)
{
    if (!std::filesystem::exists(kKitText))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const std::string empty = root.writeFile("empty.mid", midiFile(0, 480, {""}));
    const std::vector<std::string> vst = {"--vst", QRV_VST_PLUGIN, "--midi", empty};
    const cRun saved = runPlughost(root, with(vst, {"--out", root.sub("saved.wav"), "--length", "0.1",
                                                    "--save-chunk", root.sub("own.chunk")}));
    ASSERT_EQ(saved.fExit, 0) << saved.fErr;
    const std::string own = qrvtest::TempRoot::readFile(root.sub("own.chunk"));
    PlugWrap::tStateMap state;
    ASSERT_TRUE(PlugWrap::readStateChunk(own.data(), own.size(), state));
    ASSERT_EQ(state.count("Groove_Chosen"), 1u);
    state["Groove_Chosen"] = "Four On The Floor_C_Pop.mid";
    state["Groove_On"] = "1";
    const std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(state);
    const std::vector<std::string> bounce =
        with(vst, {"--chunk", root.writeFile("s1.chunk", std::string(chunk.begin(), chunk.end())), "--length",
                   "2"});

    const cRun waited = runPlughost(root, with(bounce, {"--out", root.sub("waited.wav"), "--wait", "1"}));
    ASSERT_EQ(waited.fExit, 0) << waited.fErr;
    const std::string reference = qrvtest::TempRoot::readFile(root.sub("waited.wav"));
    // The groove's first kick is at frame 0: it sounds after the latency, within the sample's lead-in.
    const auto firstSound = [](const std::string& iWav)
    {
        const std::vector<float> main = channelOf(iWav, 0);
        return std::find_if(main.begin(), main.end(), [](float v) { return v != 0.0f; }) - main.begin();
    };
    ASSERT_GE(firstSound(reference), 64);
    ASSERT_LT(firstSound(reference), 64 + 2048);
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE(run);
        const cRun direct = runPlughost(root, with(bounce, {"--out", root.sub("direct.wav")}));
        ASSERT_EQ(direct.fExit, 0) << direct.fErr;
        const std::string wav = qrvtest::TempRoot::readFile(root.sub("direct.wav"));
        EXPECT_EQ(firstSound(wav), firstSound(reference));
        EXPECT_TRUE(wav == reference);
    }
}

// Through the AAX adapter the host tells the instance it renders offline, so it too plays every hit while
// the loader is slowed far behind the render.
TEST(PlugHost, ThroughTheAaxAdapterAnExportRightAfterLoadingPlaysEveryHit)
{
    if (!std::filesystem::exists(kBasicGroove))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const cRun waited =
        runPlughost(root, with(grooveArgs(root, "waited.wav"), {"--wait", "3", "--outputs", "0,1"}));
    ASSERT_EQ(waited.fExit, 0) << waited.fErr;
    const cRun slowed = runPlughost(root, with(grooveArgs(root, "slowed.wav"), {"--aax"}), {kSlowLoading});
    ASSERT_EQ(slowed.fExit, 0) << slowed.fErr;
    EXPECT_TRUE(qrvtest::TempRoot::readFile(root.sub("slowed.wav")) ==
                qrvtest::TempRoot::readFile(root.sub("waited.wav")));
}

// Through the AAX adapter the main pair equals the in-process render's, with buffers shorter and longer
// than the length the adapter prepares before its first render (1024: the longer run in pieces of it).
TEST(PlugHost, RendersThroughTheAaxAdapterLikeInProcess)
{
    if (!std::filesystem::exists(kBasicGroove))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const std::vector<std::string> groove = {"--midi", kBasicGroove, "--length", "10"};
    const cRun direct = runPlughost(
        root, with(groove, {"--out", root.sub("direct.wav"), "--outputs", "0,1", "--block", "512"}));
    ASSERT_EQ(direct.fExit, 0) << direct.fErr;
    const std::string reference = qrvtest::TempRoot::readFile(root.sub("direct.wav"));
    ASSERT_EQ(channelOf(reference, 0).size(), 480000u);
    const std::vector<float> main = channelOf(reference, 0);
    EXPECT_TRUE(std::any_of(main.begin(), main.end(), [](float v) { return v != 0.0f; }));
    for (const char* block : {"512", "4096"})
    {
        SCOPED_TRACE(block);
        const std::string out = root.sub(std::string("aax") + block + ".wav");
        const cRun aax = runPlughost(root, with(groove, {"--aax", "--out", out, "--block", block}));
        ASSERT_EQ(aax.fExit, 0) << aax.fErr;
        EXPECT_NE(aax.fOut.find(" s: 2 in, 2 out, latency 64, 34 host parameters\n"), std::string::npos)
            << aax.fOut;
        EXPECT_TRUE(qrvtest::TempRoot::readFile(out) == reference) << "the renders differ";
    }
}

// --outputs writes only the channels asked for, each as the full render has it.
TEST(PlugHost, WritesOnlyTheOutputsAskedFor)
{
    qrvtest::TempRoot root;
    const std::string midi = root.writeFile("in.mid", midiFile(0, 480, {kTempoTrack + kNoteTrack}));
    const std::vector<std::string> common = {"--midi", midi, "--length", "0.5", "--block", "300"};
    const cRun all = runPlughost(root, with(common, {"--out", root.sub("all.wav")}));
    const cRun some =
        runPlughost(root, with(common, {"--out", root.sub("some.wav"), "--outputs", "1,3-4,0"}));
    ASSERT_EQ(all.fExit, 0) << all.fErr;
    ASSERT_EQ(some.fExit, 0) << some.fErr;
    const std::string full = qrvtest::TempRoot::readFile(root.sub("all.wav"));
    const std::string part = qrvtest::TempRoot::readFile(root.sub("some.wav"));
    OmxAudioFiles::MemoryByteReader bytes(part.data(), part.size());
    OmxAudioFiles::WAVReader reader(&bytes);
    ASSERT_EQ(reader.getNumChannels(), 4);
    EXPECT_EQ(reader.getNumFrames(), 24000);
    const int asked[] = {1, 3, 4, 0};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(channelOf(part, c), channelOf(full, asked[c])) << c;
    for (const char* bad : {"16", "2-1", "", "a", "1,,2", "-3"})
    {
        const cRun refused =
            runPlughost(root, with(common, {"--out", root.sub("bad.wav"), "--outputs", bad}));
        EXPECT_EQ(refused.fExit, 1) << bad;
        EXPECT_NE(refused.fErr.find("plughost: --outputs"), std::string::npos) << bad << refused.fErr;
    }
}

// The built kit leaves headroom on its main pair: the dense groove (every hit doubled) at the plug-in's
// default settings peaks at -1 dBFS at most.
TEST(PlugHost, TheBuiltKitsDenseGrooveLeavesHeadroomOnTheMainPair)
{
    const std::string dense = std::string(QRV_BUILD_DIR) + "/grooves/dense.mid";
    if (!std::filesystem::exists(dense))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const cRun run = runPlughost(root, {"--midi", dense, "--out", root.sub("dense.wav"), "--outputs", "0,1"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    const std::string wav = qrvtest::TempRoot::readFile(root.sub("dense.wav"));
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (float v : channelOf(wav, c))
            peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(20.0 * std::log10(peak), -1.0);
}

namespace
{
// One way to call the offline host wrongly: the arguments ("{MIDI}" a short MIDI file, "{LATE}" one whose
// only note is two hours in, "{ZERO}" one with a tempo of 0, "{FIFO}" a named pipe nobody writes to,
// "{DIR}" the test's folder, "{OUT}" a writable output), the exit status and a text its stderr must hold
// ("{...}" replaced the same way).
struct cBadCall
{
    const char* fName;
    std::vector<std::string> fArgs;
    int fExit;
    std::string fError;
    bool fBoots = false; // refused only once the instance tells its outputs
};

std::string expand(std::string iText, const qrvtest::TempRoot& iRoot)
{
    const std::pair<std::string, std::string> names[] = {
        {"{MIDI}", iRoot.sub("in.mid")}, {"{LATE}", iRoot.sub("late.mid")}, {"{ZERO}", iRoot.sub("zero.mid")},
        {"{FIFO}", iRoot.sub("fifo")},   {"{OUT}", iRoot.sub("out.wav")},   {"{DIR}", iRoot.path()}};
    for (const auto& [name, value] : names)
        for (size_t at; (at = iText.find(name)) != std::string::npos;)
            iText.replace(at, name.size(), value);
    return iText;
}

class PlugHostBadCall : public testing::TestWithParam<cBadCall>
{
};
} // namespace

// Each is refused before anything renders (no instance is booted), with its own message.
TEST_P(PlugHostBadCall, IsRefusedWithItsOwnMessage)
{
    qrvtest::TempRoot root;
    root.writeFile("in.mid", midiFile(0, 480, {kTempoTrack + kNoteTrack}));
    // Two hours at 120 BPM: 14400 quarters of 480 ticks, one delta time.
    root.writeFile("late.mid", midiFile(0, 480, {std::string("\x83\xA5\xF0\x00\x99\x24\x64", 7)}));
    root.writeFile("zero.mid",
                   midiFile(0, 480, {std::string("\x00\xFF\x51\x03\x00\x00\x00", 7) + kNoteTrack}));
    ASSERT_EQ(::mkfifo(root.sub("fifo").c_str(), 0600), 0);
    const std::string midiBytes = qrvtest::TempRoot::readFile(root.sub("in.mid"));
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().fArgs)
        args.push_back(expand(arg, root));
    const cRun run = runPlughost(root, args);
    EXPECT_EQ(run.fExit, GetParam().fExit) << run.fErr;
    const std::string error = expand(GetParam().fError, root);
    EXPECT_NE(run.fErr.find(error), std::string::npos) << "expected: " << error << "\nstderr: " << run.fErr;
    EXPECT_EQ(run.fOut.find("rendered"), std::string::npos) << run.fOut;
    if (!GetParam().fBoots)
    {
        EXPECT_EQ(run.fOut.find("booted in"), std::string::npos) << run.fOut;
    }
    EXPECT_FALSE(std::filesystem::exists(root.sub("out.wav")));
    EXPECT_EQ(qrvtest::TempRoot::readFile(root.sub("in.mid")), midiBytes);
}

INSTANTIATE_TEST_SUITE_P(
    PlugHost, PlugHostBadCall,
    testing::Values(
        cBadCall{"NoArguments", {}, 2, "usage: plughost"},
        cBadCall{"UnknownOption",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--speed", "2"},
                 2,
                 "plughost: unknown option: --speed\nusage: plughost"},
        cBadCall{"MissingValue",
                 {"--midi", "{MIDI}", "--out"},
                 2,
                 "plughost: --out without its value\nusage: plughost"},
        cBadCall{"RepeatedOption",
                 {"--midi", "{MIDI}", "--out", "{DIR}/a.wav", "--out", "{OUT}"},
                 2,
                 "plughost: --out given twice\nusage: plughost"},
        cBadCall{"NoOutput", {"--midi", "{MIDI}"}, 2, "usage: plughost"},
        cBadCall{"MidiIsAFolder",
                 {"--midi", "{DIR}", "--out", "{OUT}"},
                 1,
                 "plughost: {DIR}: a folder, not a MIDI file\n"},
        cBadCall{"MidiIsAPipe",
                 {"--midi", "{FIFO}", "--out", "{OUT}"},
                 1,
                 "plughost: {FIFO}: not a regular file\n"},
        cBadCall{"MidiIsADevice",
                 {"--midi", "/dev/zero", "--out", "{OUT}"},
                 1,
                 "plughost: /dev/zero: not a regular file\n"},
        cBadCall{"OutputIsTheMidiFile",
                 {"--midi", "{MIDI}", "--out", "{DIR}/./in.mid"},
                 1,
                 "plughost: cannot write {DIR}/./in.mid: it is the MIDI file\n"},
        cBadCall{"OutputIsAPipe",
                 {"--midi", "{MIDI}", "--out", "{FIFO}"},
                 1,
                 "plughost: cannot write {FIFO}: not a regular file\n"},
        cBadCall{"MidiIsMissing",
                 {"--midi", "{DIR}/none.mid", "--out", "{OUT}"},
                 1,
                 "plughost: cannot read {DIR}/none.mid: No such file or directory\n"},
        cBadCall{"TempoZero",
                 {"--midi", "{ZERO}", "--out", "{OUT}"},
                 1,
                 "plughost: not a standard MIDI file: {ZERO}"},
        cBadCall{"LengthInfinite",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--length", "inf"},
                 1,
                 "plughost: --length inf: not a number of seconds from 0 to 3600\n"},
        cBadCall{"LengthHuge",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--length", "1e12"},
                 1,
                 "plughost: --length 1e12: "},
        cBadCall{"LengthNotANumber",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--length", "abc"},
                 1,
                 "plughost: --length abc: "},
        cBadCall{"LengthNegative",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--length", "-1"},
                 1,
                 "plughost: --length -1: "},
        cBadCall{"RateHuge",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--rate", "1e9"},
                 1,
                 "plughost: --rate 1e9: not a sample rate from 8000 to 384000 Hz\n"},
        cBadCall{"RateNotANumber",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--rate", "48k"},
                 1,
                 "plughost: --rate 48k: "},
        cBadCall{"BlockHuge",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--block", "1000000000"},
                 1,
                 "plughost: --block 1000000000: not a whole number of frames from 1 to 8192\n"},
        cBadCall{"BlockFraction",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--block", "1.5"},
                 1,
                 "plughost: --block 1.5: "},
        cBadCall{"WaitNegative",
                 {"--midi", "{MIDI}", "--out", "{OUT}", "--wait", "-2"},
                 1,
                 "plughost: --wait -2: "},
        cBadCall{"EventTwoHoursIn",
                 {"--midi", "{LATE}", "--out", "{OUT}"},
                 1,
                 "plughost: {LATE} lasts 7200.0 s, longer than a render may be (3600 s): give a shorter "
                 "--length\n"},
        cBadCall{"OutputInAMissingFolder",
                 {"--midi", "{MIDI}", "--out", "{DIR}/no/out.wav"},
                 1,
                 "plughost: cannot write {DIR}/no/out.wav: No such file or directory\n"},
        cBadCall{
            "OutputPastWhatAWavHolds",
            {"--midi", "{MIDI}", "--out", "{OUT}", "--rate", "384000", "--length", "3600"},
            1,
            "plughost: 1382400000 frames of 16 outputs are 88473600000 bytes, more than a WAV file holds "
            "(4 GiB): give a shorter --length or fewer --outputs\n",
            true},
        cBadCall{"AaxWithVst",
                 {"--aax", "--vst", "{DIR}/BrevanicDrums.so", "--midi", "{MIDI}", "--out", "{OUT}"},
                 2,
                 "plughost: --aax hosts the plug-in in process: not with --vst\nusage: plughost"},
        cBadCall{"AaxInfoWithVst",
                 {"--aax", "--info", "--vst", "{DIR}/BrevanicDrums.so"},
                 2,
                 "plughost: --aax hosts the plug-in in process: not with --vst\nusage: plughost"},
        cBadCall{"AaxWithGroove",
                 {"--aax", "--groove", "{MIDI}", "--out", "{OUT}"},
                 2,
                 "plughost: --groove loads the player of the instance booted in process: not with --aax\n"},
        cBadCall{"AaxWithRestoreChunk",
                 {"--aax", "--restore-chunk", "--midi", "{MIDI}", "--out", "{OUT}"},
                 2,
                 "plughost: --restore-chunk hands a library its own chunk: give --vst, not --aax\n"},
        cBadCall{"AaxWithInput",
                 {"--aax", "--in", "{MIDI}", "--out", "{OUT}"},
                 2,
                 "plughost: --in feeds a library's inputs: give --vst, not --aax\n"},
        cBadCall{"AaxWithChunk",
                 {"--aax", "--chunk", "{MIDI}", "--midi", "{MIDI}", "--out", "{OUT}"},
                 2,
                 "plughost: --chunk and --save-chunk hand a library's state chunk: give --vst, not --aax\n"},
        cBadCall{"SaveChunkIsTheOutput",
                 {"--vst", "{DIR}/BrevanicDrums.so", "--midi", "{MIDI}", "--out", "{OUT}", "--save-chunk",
                  "{DIR}/./out.wav"},
                 2,
                 "plughost: --save-chunk and --out name the same file\nusage: plughost"},
        cBadCall{"AaxWithoutMidi", {"--aax", "--out", "{OUT}"}, 2, "usage: plughost"},
        // --info renders nothing, so a render's options would do nothing.
        cBadCall{"AaxInfoWithMidi",
                 {"--aax", "--info", "--midi", "{MIDI}", "--out", "{OUT}"},
                 2,
                 "plughost: --info prints the plug-in's description and renders nothing: not with --midi\n"},
        cBadCall{"AaxInfoWithBlock",
                 {"--aax", "--info", "--block", "4096"},
                 2,
                 "plughost: --info prints the plug-in's description and renders nothing: not with --block\n"},
        cBadCall{
            "AaxInfoWithStopped",
            {"--aax", "--info", "--stopped"},
            2,
            "plughost: --info prints the plug-in's description and renders nothing: not with --stopped\n"},
        cBadCall{"VstInfoWithOutputs",
                 {"--vst", "{DIR}/BrevanicDrums.so", "--info", "--outputs", "0,1"},
                 2,
                 "plughost: --info prints the plug-in's description and renders nothing: not with "
                 "--outputs\n"}),
    [](const testing::TestParamInfo<cBadCall>& iInfo) { return std::string(iInfo.param.fName); });

// --help prints the usage, with the limits, on stdout and succeeds.
TEST(PlugHost, HelpPrintsTheUsageWithItsLimits)
{
    qrvtest::TempRoot root;
    const cRun run = runPlughost(root, {"--help"});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(run.fOut.find("usage: plughost"), 0u) << run.fOut;
    for (const char* limit : {"8000 to 384000", "1 to 8192", "0 to 3600"})
        EXPECT_NE(run.fOut.find(limit), std::string::npos) << limit << "\n" << run.fOut;
}

// A refused call leaves an existing output file as it was.
TEST(PlugHost, ARefusedCallLeavesAnExistingOutputAlone)
{
    qrvtest::TempRoot root;
    const std::string out = root.writeFile("out.wav", "kept");
    const std::string late =
        root.writeFile("late.mid", midiFile(0, 480, {std::string("\x83\xA5\xF0\x00\x99\x24\x64", 7)}));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--midi", root.path(), "--out", out},
          std::vector<std::string>{"--midi", late, "--out", out},
          std::vector<std::string>{"--midi", late, "--out", out, "--rate", "384000", "--length", "3600"}})
    {
        const cRun run = runPlughost(root, args);
        EXPECT_EQ(run.fExit, 1) << run.fErr;
        EXPECT_EQ(qrvtest::TempRoot::readFile(out), "kept");
    }
}

namespace
{
// The energy of the channel in consecutive windows of iWindow frames.
std::vector<double> windowEnergies(const std::string& iWav, int iChannel, int iWindow)
{
    OmxAudioFiles::MemoryByteReader bytes(iWav.data(), iWav.size());
    OmxAudioFiles::WAVReader reader(&bytes);
    std::vector<float> frame(static_cast<size_t>(reader.getNumChannels()));
    std::vector<double> energies;
    for (long f = 0; f + iWindow <= reader.getNumFrames(); f += iWindow)
    {
        double sum = 0.0;
        for (long i = f; i < f + iWindow; ++i)
        {
            reader.readFloats(static_cast<int>(i), 1, frame.data());
            sum += double(frame[static_cast<size_t>(iChannel)]) * frame[static_cast<size_t>(iChannel)];
        }
        energies.push_back(sum);
    }
    return energies;
}
} // namespace

// The default content's player "Groove" plays the file synced to the transport: each eighth note of
// the first 8 s carries the energy the same file gives as host MIDI.
TEST(PlugHost, AGrooveLoadedIntoThePlayerSoundsLikeTheSameFileAsHostMidi)
{
    if (!std::filesystem::exists(kKitText) || !std::filesystem::exists(kBasicGroove))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const cRun player =
        runPlughost(root, {"--groove", kBasicGroove, "--out", root.sub("player.wav"), "--length", "8"});
    ASSERT_EQ(player.fExit, 0) << player.fErr;
    EXPECT_EQ(player.fOut.find("peak -inf"), std::string::npos) << player.fOut;
    const cRun host =
        runPlughost(root, {"--midi", kBasicGroove, "--out", root.sub("host.wav"), "--length", "8"});
    ASSERT_EQ(host.fExit, 0) << host.fErr;
    constexpr int kEighth = 12000; // 120 BPM at 48 kHz
    const std::vector<double> played =
        windowEnergies(qrvtest::TempRoot::readFile(root.sub("player.wav")), 0, kEighth);
    const std::vector<double> sent =
        windowEnergies(qrvtest::TempRoot::readFile(root.sub("host.wav")), 0, kEighth);
    ASSERT_EQ(played.size(), 32u);
    ASSERT_EQ(sent.size(), 32u);
    for (size_t w = 0; w < played.size(); ++w)
    {
        ASSERT_GT(sent[w], 0.0) << w;
        EXPECT_NEAR(played[w], sent[w], 0.1 * sent[w]) << "window " << w;
    }

    EXPECT_EQ(
        runPlughost(root, {"--groove", kBasicGroove, "--midi", kBasicGroove, "--out", root.sub("x.wav")})
            .fExit,
        2);
    const std::string notMidi = root.writeFile("not.mid", "not a MIDI file");
    const cRun bad = runPlughost(root, {"--groove", notMidi, "--out", root.sub("x.wav")});
    EXPECT_EQ(bad.fExit, 1);
    EXPECT_NE(bad.fErr.find("not a standard MIDI file"), std::string::npos) << bad.fErr;
}

namespace
{
// A 16-bit stereo (or mono) PCM WAV of reproducible noise at 48 kHz; its samples as floats.
std::vector<std::vector<float>> writeNoiseWav(const qrvtest::TempRoot& iRoot, const std::string& iName,
                                              int iChannels, int iFrames)
{
    std::vector<std::vector<float>> samples(static_cast<size_t>(iChannels));
    std::string data;
    uint32_t seed = 7;
    for (int i = 0; i < iFrames; ++i)
        for (int c = 0; c < iChannels; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            const auto value = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768);
            samples[static_cast<size_t>(c)].push_back(static_cast<float>(value) / 32768.0f);
            data.push_back(static_cast<char>(value & 0xff));
            data.push_back(static_cast<char>((value >> 8) & 0xff));
        }
    auto le = [](uint32_t iValue, int iBytes)
    {
        std::string out;
        for (int b = 0; b < iBytes; ++b)
            out.push_back(static_cast<char>((iValue >> (8 * b)) & 0xff));
        return out;
    };
    const auto channels = static_cast<uint32_t>(iChannels);
    const std::string wav = "RIFF" + le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4) +
                            le(1, 2) + le(channels, 2) + le(48000, 4) + le(48000 * 2 * channels, 4) +
                            le(2 * channels, 2) + le(16, 2) + "data" +
                            le(static_cast<uint32_t>(data.size()), 4) + data;
    iRoot.writeFile(iName, wav);
    return samples;
}

std::vector<std::vector<float>> readOutput(const std::string& iPath)
{
    const std::string wav = qrvtest::TempRoot::readFile(iPath);
    OmxAudioFiles::MemoryByteReader bytes(wav.data(), wav.size());
    OmxAudioFiles::WAVReader reader(&bytes);
    const int frames = reader.getNumFrames(), channels = reader.getNumChannels();
    std::vector<float> interleaved(static_cast<size_t>(frames * channels));
    reader.readFloats(0, frames, interleaved.data());
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    for (int i = 0; i < frames * channels; ++i)
        out[static_cast<size_t>(i % channels)].push_back(interleaved[static_cast<size_t>(i)]);
    return out;
}
} // namespace

// Debian's Linux VST plug-ins through --vst: the identity, and --in noise through the EQ at its defaults.
TEST(PlugHost, ThreeBandEqIdentityAndItsInputPassedThrough)
{
    const char* eq = "/usr/lib/vst/3BandEQ-vst.so";
    if (!std::filesystem::exists(eq))
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    qrvtest::TempRoot root;
    const cRun info = runPlughost(root, {"--vst", eq, "--info"});
    ASSERT_EQ(info.fExit, 0) << info.fErr;
    for (const char* line : {"name: 3 Band EQ\n", "inputs: 2\n", "outputs: 2\n", "unique id: 0x44334551\n"})
        EXPECT_NE(info.fOut.find(line), std::string::npos) << line << info.fOut;

    const auto in = writeNoiseWav(root, "noise.wav", 2, 12000);
    const cRun run =
        runPlughost(root, {"--vst", eq, "--in", root.sub("noise.wav"), "--out", root.sub("out.wav")});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_NE(run.fOut.find("rendered 12000 frames at 48000 Hz"), std::string::npos) << run.fOut;
    const auto out = readOutput(root.sub("out.wav"));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), 12000u);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 12000; ++i)
            ASSERT_NEAR(out[c][i], in[c][i], 1e-6f) << c << " " << i;
}

TEST(PlugHost, InputNeedsALibraryAndAFileAtATakenRate)
{
    qrvtest::TempRoot root;
    writeNoiseWav(root, "noise.wav", 1, 480);
    const cRun noVst = runPlughost(root, {"--in", root.sub("noise.wav"), "--out", root.sub("out.wav")});
    EXPECT_EQ(noVst.fExit, 2);
    EXPECT_NE(noVst.fErr.find("--in feeds a library's inputs: give --vst"), std::string::npos) << noVst.fErr;
    const cRun rate = runPlughost(root, {"--vst", QRV_VST_PLUGIN, "--in", root.sub("noise.wav"), "--rate",
                                         "44100", "--out", root.sub("out.wav")});
    EXPECT_EQ(rate.fExit, 1);
    EXPECT_NE(rate.fErr.find("noise.wav is at 48000 Hz, not a rate this render takes"), std::string::npos)
        << rate.fErr;
    const cRun same = runPlughost(
        root, {"--vst", QRV_VST_PLUGIN, "--in", root.sub("noise.wav"), "--out", root.sub("noise.wav")});
    EXPECT_EQ(same.fExit, 1);
    EXPECT_NE(same.fErr.find("it is the input file"), std::string::npos) << same.fErr;
}

// A mono file feeds every input: MaFreeverb's one input gets it.
TEST(PlugHost, MonoInputIntoAOneInputLibrary)
{
    const char* reverb = "/usr/lib/vst/MaFreeverb-vst.so";
    if (!std::filesystem::exists(reverb))
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    qrvtest::TempRoot root;
    writeNoiseWav(root, "noise.wav", 1, 4800);
    const cRun run = runPlughost(root, {"--vst", reverb, "--in", root.sub("noise.wav"), "--out",
                                        root.sub("out.wav"), "--length", "0.2"});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    const auto out = readOutput(root.sub("out.wav"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 9600u);
    EXPECT_GT(*std::max_element(out[0].begin(), out[0].end()), 0.001f);
}

// --restore-chunk hands the library its own state back before the render; it needs --vst.
TEST(PlugHost, RestoresTheLibrarysOwnChunk)
{
    qrvtest::TempRoot root;
    writeNoiseWav(root, "noise.wav", 1, 480);
    const cRun run = runPlughost(root, {"--vst", QRV_VST_PLUGIN, "--restore-chunk", "--in",
                                        root.sub("noise.wav"), "--out", root.sub("out.wav")});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    const size_t at = run.fOut.find("chunk: ");
    ASSERT_NE(at, std::string::npos) << run.fOut;
    EXPECT_GT(std::stoul(run.fOut.substr(at + 7)), 0u) << run.fOut;
    EXPECT_NE(run.fOut.find(" bytes restored\n"), std::string::npos) << run.fOut;
    const cRun noVst =
        runPlughost(root, {"--restore-chunk", "--midi", root.sub("x.mid"), "--out", root.sub("out.wav")});
    EXPECT_EQ(noVst.fExit, 2);
    EXPECT_NE(noVst.fErr.find("--restore-chunk hands a library its own chunk: give --vst"), std::string::npos)
        << noVst.fErr;
}

// Each event's frame on the tempo map: the nearest, also where the time in floating point lies just below a
// whole frame.
TEST(MidiFileReader, PlacesEachTickOnItsNearestFrame)
{
    struct cCase
    {
        bool fSlowsDown; // 120 BPM, or 60 from tick 480 on
        double fRate;
        int64_t fTick;
        int64_t fFrame;
    };
    // At 480 ppq and 120 BPM a tick is 50 frames at 48 kHz, 45.9375 at 44.1 kHz.
    const cCase cases[] = {{false, 48000, 69, 3450},   {false, 48000, 73, 3650},
                           {false, 96000, 123, 12300}, {false, 44100, 176, 8085},
                           {false, 44100, 1, 46},      {true, 48000, 549, 30900},
                           {true, 44100, 576, 30870},  {false, 48000, 100000, 1000000}};
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.fTick);
        cHostMidiFile file;
        file.fTempos = {{0, 500000}};
        if (c.fSlowsDown)
            file.fTempos.push_back({480, 1000000});
        EXPECT_EQ(file.frameAt(c.fTick, c.fRate, 1000000), c.fFrame);
    }
}

// Notes 32 ticks later sound exactly that much later, the same sound bit for bit. The 1600 frames are whole
// host buffers and whole blocks of the graph's fixed 64: a shift off that grid moves the notes against the
// block-rate work and changes the last bits.
TEST(PlugHost, NotesMovedByWholeFramesRenderMovedByThoseFrames)
{
    if (!std::filesystem::exists(kKitText))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    qrvtest::TempRoot root;
    const auto render = [&root](char iFirstTick, const std::string& iName)
    {
        const std::string notes = std::string(1, iFirstTick) + std::string("\x99\x24\x64\x01\x99\x26\x50", 7);
        const std::string midi = root.writeFile(iName + ".mid", midiFile(0, 480, {notes}));
        const cRun run = runPlughost(root, {"--midi", midi, "--out", root.sub(iName + ".wav"), "--rate",
                                            "48000", "--block", "100", "--length", "1", "--outputs", "0,1"});
        EXPECT_EQ(run.fExit, 0) << run.fErr;
        return readOutput(root.sub(iName + ".wav"));
    };
    const auto early = render(69, "early"), late = render(101, "late");
    ASSERT_EQ(early.size(), 2u);
    ASSERT_EQ(late.size(), 2u);
    constexpr size_t kShift = 1600;
    const auto firstSound = [](const std::vector<float>& iChannel)
    {
        return std::find_if(iChannel.begin(), iChannel.end(), [](float v) { return v != 0.0f; }) -
               iChannel.begin();
    };
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(early[c].size(), 48000u);
        ASSERT_EQ(late[c].size(), 48000u);
        EXPECT_LT(firstSound(early[c]), 48000 - static_cast<long>(kShift));
        EXPECT_EQ(firstSound(late[c]), firstSound(early[c]) + static_cast<long>(kShift)) << "channel " << c;
        size_t differing = 0;
        for (size_t i = 0; i + kShift < early[c].size(); ++i)
            differing += late[c][i + kShift] != early[c][i];
        EXPECT_EQ(differing, 0u) << "channel " << c;
    }
}

namespace
{
// Silence in two outputs; counts its idle calls, and may move the test's clock on with every buffer.
class cIdleCountingPlug : public PlugWrap::iPlug
{
public:
    explicit cIdleCountingPlug(double& ioClock, double iSecondsPerBuffer)
        : fClock(ioClock), fSecondsPerBuffer(iSecondsPerBuffer)
    {
    }
    bool hasEditor() override { return false; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override { return nullptr; }
    std::string getName() override { return "idle counter"; }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    int getParamCount() override { return 0; }
    std::string getParamName(int) override { return ""; }
    float getParamDefault(int) override { return 0.0f; }
    int getInChannelCount() override { return 0; }
    int getOutChannelCount() override { return 2; }
    std::string getInChannelName(int) override { return ""; }
    std::string getOutChannelName(int) override { return ""; }
    int getLatency() override { return 0; }
    float getParam(int) override { return 0.0f; }
    std::string getParamAsText(int) override { return ""; }
    void setParam(int, float) override {}
    void prepare(int, int, double, int) override {}
    void process(int iNumFrames, int, float**, int iNumOut, float** oOut, int, cMidiEvent*,
                 const PlugWrap::cTransport*) override
    {
        for (int c = 0; c < iNumOut; ++c)
            std::fill(oOut[c], oOut[c] + iNumFrames, 0.0f);
        fClock += fSecondsPerBuffer;
    }
    void getState(PlugWrap::tStateMap&) override {}
    void setState(const PlugWrap::tStateMap&) override {}
    void idle() override
    {
        ++fIdles;
        fIdleTimes.push_back(fClock);
    }

    int fIdles = 0;
    std::vector<double> fIdleTimes;

private:
    double& fClock;
    double fSecondsPerBuffer;
};
} // namespace

// Idle runs on the wall clock, as a host's timer calls it: with the clock standing still a longer render
// makes no more calls; with 30 ms passing per buffer every buffer is followed by one.
TEST(PlugHost, IdleFollowsTheWallClockNotTheAudio)
{
    struct cCase
    {
        double fSecondsPerBuffer;
        double fLength;
        int fIdles;
    };
    const cCase cases[] = {{0.0, 1.0, 0}, {0.0, 30.0, 0}, {0.03, 1.0, 94}};
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.fLength);
        double clock = 100.0;
        auto plug = std::make_unique<cIdleCountingPlug>(clock, c.fSecondsPerBuffer);
        cIdleCountingPlug& counter = *plug;
        cPlugHost host;
        host.host(std::move(plug));
        host.setClock([&clock] { return clock; });
        cPlugHostOptions options;
        options.fLength = c.fLength;
        host.render(cHostMidiFile{}, options, [](float* const*, int, int) {});
        EXPECT_EQ(counter.fIdles, c.fIdles);
    }
}

// On the steady clock (no clock given) idle comes every 29 ms of wall time: never sooner, and after the
// first buffer that ends once they have passed (a buffer later at most, for the moment between the two
// readings of the clock).
TEST(PlugHost, IdleFollowsTheSteadyClock)
{
    using tSteady = std::chrono::steady_clock;
    double clock = 0.0;
    auto plug = std::make_unique<cIdleCountingPlug>(clock, 0.0);
    cIdleCountingPlug& counter = *plug;
    cPlugHost host;
    host.host(std::move(plug));
    cPlugHostOptions options;
    options.fLength = 2.0;    // 188 buffers, each held for a millisecond of wall time
    std::vector<double> ends; // each buffer's end on the steady clock, which idle records
    ends.reserve(200);
    host.render(cHostMidiFile{}, options,
                [&](float* const*, int, int)
                {
                    const auto end = tSteady::now() + std::chrono::milliseconds(1);
                    while (tSteady::now() < end)
                    {
                    }
                    clock = std::chrono::duration<double>(tSteady::now().time_since_epoch()).count();
                    ends.push_back(clock);
                });
    ASSERT_GE(counter.fIdles, 3);
    for (size_t i = 1; i < counter.fIdleTimes.size(); ++i)
    {
        SCOPED_TRACE(i);
        const double due = counter.fIdleTimes[i - 1] + 0.029;
        const auto idle = std::find(ends.begin(), ends.end(), counter.fIdleTimes[i]);
        const auto first = std::find_if(ends.begin(), ends.end(), [due](double iEnd) { return iEnd >= due; });
        ASSERT_NE(idle, ends.end());
        EXPECT_GE(*idle, due - 0.0011);
        EXPECT_LE(idle - first, 1);
    }
}

// A render that slows down after a fast stretch, by a little or a lot, still gets idle within a buffer of
// its 29 ms of wall time.
TEST(PlugHost, IdleOfARenderThatSlowsDownIsNotStarved)
{
    for (const double slowSeconds : {0.0005, 0.02})
    {
        SCOPED_TRACE(slowSeconds);
        double clock = 100.0;
        auto plug = std::make_unique<cIdleCountingPlug>(clock, 0.00001);
        cIdleCountingPlug& counter = *plug;
        cPlugHost host;
        host.host(std::move(plug));
        host.setClock([&clock] { return clock; });
        cPlugHostOptions options;
        options.fLength = 30.0; // 2,813 buffers
        int buffers = 0;
        host.render(cHostMidiFile{}, options,
                    [&](float* const*, int, int)
                    {
                        if (++buffers > 1000)
                            clock += slowSeconds;
                    });
        ASSERT_GE(counter.fIdles, 3);
        double last = 100.0;
        for (double at : counter.fIdleTimes)
        {
            EXPECT_GE(at - last, 0.029 - 1e-9);
            EXPECT_LE(at - last, 0.029 + slowSeconds + 0.00001 + 1e-9);
            last = at;
        }
    }
}
