// Every tool run as a user runs it: what a folder, a missing, empty or cut file, an output it cannot
// write, --help and an unknown option give (exit status and message), a render interrupted by a
// signal, and standard output that holds only the answer.
#include "platform/PlugWrap/StateChunk.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WavImages.h"
#include "tools/tool_common/ToolCommon.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using cRun = qrvtest::cProgramRun;

// The tools by the names the rows use.
const std::map<std::string, std::string> kTools = {
    {"plughost", QRV_TOOL_PLUGHOST},       {"graphrun", QRV_TOOL_GRAPHRUN},
    {"midifile", QRV_TOOL_MIDIFILE},       {"rasterdraw", QRV_TOOL_RASTERDRAW},
    {"omac_encode", QRV_TOOL_OMAC_ENCODE}, {"onsets", QRV_TOOL_ONSETS},
    {"beatsdb", QRV_TOOL_BEATSDB},         {"make_kit", QRV_TOOL_MAKE_KIT},
    {"make_guitar", QRV_TOOL_MAKE_GUITAR}, {"luarun", QRV_TOOL_LUARUN},
    {"qpaktool", QRV_TOOL_QPAKTOOL},       {"guisnap", QRV_TOOL_GUISNAP},
    {"edithost", QRV_TOOL_EDITHOST},       {"make_face", QRV_TOOL_MAKE_FACE},
    {"resprobe", QRV_TOOL_RESPROBE},       {"omac_dump", QRV_TOOL_OMAC_DUMP}};

// Starts the tool (by its name in kTools, or a path) in iFolder with the arguments; iStarted sees its
// process id while it runs.
cRun runTool(const qrvtest::TempRoot& iRoot, const std::string& iFolder,
             const std::vector<std::string>& iArgs, const std::function<void(pid_t)>& iStarted = {})
{
    std::vector<std::string> args = iArgs;
    if (iArgs[0].front() != '/')
        args[0] = kTools.at(iArgs[0]);
    return qrvtest::runProgram(iRoot, args, iFolder, iStarted);
}

void put(std::string& ioBytes, uint32_t iValue, int iBytes)
{
    for (int shift = (iBytes - 1) * 8; shift >= 0; shift -= 8)
        ioBytes += static_cast<char>(iValue >> shift & 0xFF);
}

// A format-0 file of one track holding the event bytes (end of track added).
std::string midiFile(const std::string& iTrack)
{
    std::string bytes = "MThd";
    put(bytes, 6, 4);
    put(bytes, 0, 2);
    put(bytes, 1, 2);
    put(bytes, 480, 2);
    const std::string body = iTrack + std::string("\x00\xFF\x2F\x00", 4);
    bytes += "MTrk";
    put(bytes, static_cast<uint32_t>(body.size()), 4);
    return bytes + body;
}

// The files the rows name, made once in a root of their own: "@NAME" in a row's arguments is the path.
class ToolFixture
{
public:
    ToolFixture()
    {
        std::vector<float> samples(4800);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * float(std::sin(double(i) * 0.05));
        const std::string wav = qrvtest::floatWav(1, samples, 48000);
        fPaths["WAV"] = fRoot.writeFile("in/tone.wav", wav);
        fPaths["LINKTOWAV"] = fRoot.sub("in/link.wav");
        std::filesystem::create_symlink("tone.wav", fPaths["LINKTOWAV"]);
        fPaths["KITWAVS"] = fRoot.sub("in/kit");
        fRoot.writeFile("in/kit/tone-1.wav", wav);
        fPaths["KITMAP"] = fRoot.writeFile("in/kit/map.tsv", "tone\tTone\thit\t36\n");
        fPaths["PACK"] = fRoot.sub("in/pack");
        fRoot.writeFile("in/pack/f0.txt", "packed\n");
        // Folders deep below the packed folder: more than a walk of a few hundred ".." steps climbs, a
        // link into them, and a spelling of nearly PATH_MAX bytes eight folders below it.
        std::string deep = fPaths["PACK"];
        for (int i = 0; i < 300; ++i)
            deep += "/z";
        std::filesystem::create_directories(deep);
        fPaths["DEEP"] = deep;
        fPaths["LINKTODEEP"] = fRoot.sub("in/deep");
        std::filesystem::create_directory_symlink(deep, fPaths["LINKTODEEP"]);
        std::filesystem::create_directories(fPaths["PACK"] + "/a/b/c/d/e/f/g/h");
        std::string longSpelling = fPaths["PACK"];
        while (longSpelling.size() + 16 < 4080)
            longSpelling += "/.";
        fPaths["LONGSPELLING"] = longSpelling + "/a/b/c/d/e/f/g/h";
        fPaths["APP"] = fRoot.sub("app");
        fRoot.writeFile("app/Params.csv", "SymbolName,Type,Default\n");
        fPaths["CUTWAV"] = fRoot.writeFile("in/cut.wav", wav.substr(0, wav.size() / 2));
        fPaths["EMPTY"] = fRoot.writeFile("in/empty.bin", "");
        fPaths["DIR"] = fRoot.sub("in/folder");
        std::filesystem::create_directories(fPaths["DIR"]);
        fPaths["MISSING"] = fRoot.sub("in/missing.bin");
        fPaths["MIDI"] =
            fRoot.writeFile("in/notes.mid", midiFile(std::string("\x00\x99\x24\x64\x83\x60\x89\x24\x00", 9)));
        fPaths["F1MIDI"] = fRoot.writeFile(
            "in/f1.mid", midiFile(std::string("\x00\x99\x24\x64\x00\xF1\x83\x60\x89\x24\x00", 11)));
        fPaths["FILE"] = fRoot.writeFile("in/plain.txt", "a file, not a folder\n");
        fPaths["SCRIPT"] = fRoot.writeFile("in/script.lua", "return 1 + 2\n");
        // A script whose error echoes bytes that would steer a terminal: escape, bell, no UTF-8.
        fPaths["CONTROLSCRIPT"] = fRoot.writeFile("in/control.lua", "x = 'a\x1B[2J\x07\x9D\n");
        // State chunks well formed but not this product's: another's, and one that names none.
        for (const auto& [name, product] :
             {std::pair<std::string, std::string>{"OTHERCHUNK", "Other Drums"}, {"NOPRODUCTCHUNK", ""}})
        {
            PlugWrap::tStateMap state = {{"MasterVolume", "0.1"}};
            if (!product.empty())
                state["StateProductName"] = product;
            const std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(state);
            fPaths[name] = fRoot.writeFile("in/" + name + ".chunk", std::string(chunk.begin(), chunk.end()));
        }
        // A packed file cut short where its last word reads 0: the product's reader takes it for an
        // empty one.
        std::string pak("\xF7\xE3\x2C\x19", 4);
        pak += std::string(64, '\0');
        fPaths["CUTPAK"] = fRoot.writeFile("in/cut.qpak", pak);
        // Bytes no text holds: a command file or script of the wrong kind.
        fPaths["BINARY"] =
            fRoot.writeFile("in/binary.bin", std::string("D\x00\x01\xFF\x7FLua\x1B\x02\x00", 12));
        std::string noise;
        for (uint32_t i = 0, value = 1; i < 200; ++i, value = value * 214013u + 2531011u)
            noise += static_cast<char>(value >> 16);
        fPaths["NOISE"] = fRoot.writeFile("in/noise.qpak", noise);
        fPaths["OUT"] = fRoot.sub("out/result");
        std::filesystem::create_directories(fRoot.sub("out"));
        fPaths["UNWRITABLE"] = "/proc/version/out.bin";
        fPaths["PLUGIN"] = QRV_VST_PLUGIN;
        // The library in a folder without its content beside it: it boots as an empty shell.
        std::filesystem::create_directories(fRoot.sub("bare"));
        fPaths["BAREPLUGIN"] = fRoot.sub("bare/BrevanicDrums.so");
        std::filesystem::create_hard_link(QRV_VST_PLUGIN, fPaths["BAREPLUGIN"]);
        // The host itself there: with --aax the instance it boots in process looks beside it.
        fPaths["BAREPLUGHOST"] = fRoot.sub("bare/plughost");
        std::filesystem::create_hard_link(QRV_TOOL_PLUGHOST, fPaths["BAREPLUGHOST"]);
        fPaths["CWD"] = fRoot.sub("cwd");
        std::filesystem::create_directories(fPaths["CWD"]);
        fPaths["GROOVES"] = fRoot.sub("grooves");
        fPaths["SAMPLES"] = fRoot.sub("wavs");
        fPaths["GRAPH"] = fRoot.writeFile("in/gain.graph", "set G_Gain 1\ncreate G cGain - G_\n"
                                                           "connect inAudio G.in\nconnect G.out outAudio\n");
        // A script that reads files of its own: a sample and a groove.
        fPaths["READINGGRAPH"] = fRoot.writeFile(
            "in/reading.graph", "sample S " + fPaths["WAV"] + "\ngroove P " + fPaths["MIDI"] + "\n");
        // The host beside the content without a kit.
        fPaths["NOKIT"] = fRoot.sub("nokit");
        std::filesystem::create_directories(fRoot.sub("nokit/installData"));
        fPaths["HOSTWITHOUTKIT"] = fRoot.sub("nokit/plughost");
        std::filesystem::create_hard_link(QRV_TOOL_PLUGHOST, fPaths["HOSTWITHOUTKIT"]);
        std::filesystem::create_directory_symlink(std::filesystem::path(QRV_TOOL_PLUGHOST).parent_path() /
                                                      "installData/installData_app",
                                                  fRoot.sub("nokit/installData/installData_app"));
        // The host beside the content whose audio script fails before it builds the graph.
        const std::filesystem::path app =
            std::filesystem::path(QRV_TOOL_PLUGHOST).parent_path() / "installData/installData_app";
        std::filesystem::create_directories(fRoot.sub("badboot/installData/installData_app"));
        for (const auto& entry : std::filesystem::directory_iterator(app))
            if (entry.path().filename() != "AudioBoot.lua")
                std::filesystem::create_symlink(
                    entry.path(),
                    fRoot.sub("badboot/installData/installData_app/" + entry.path().filename().string()));
        fRoot.writeFile("badboot/installData/installData_app/AudioBoot.lua", "error('no graph today')\n");
        fPaths["HOSTBADBOOT"] = fRoot.sub("badboot/plughost");
        std::filesystem::create_hard_link(QRV_TOOL_PLUGHOST, fPaths["HOSTBADBOOT"]);
    }

    const qrvtest::TempRoot& root() const { return fRoot; }
    std::string path(const std::string& iName) const { return fPaths.at(iName); }
    std::vector<std::string> expand(const std::vector<std::string>& iArgs) const
    {
        std::vector<std::string> args;
        for (const std::string& arg : iArgs)
        {
            std::string text = arg;
            for (const auto& [name, path] : fPaths)
                for (size_t at; (at = text.find("@" + name)) != std::string::npos;)
                    text.replace(at, name.size() + 1, path);
            args.push_back(text);
        }
        return args;
    }

private:
    qrvtest::TempRoot fRoot;
    std::map<std::string, std::string> fPaths;
};

struct cCase
{
    const char* fLabel;
    std::vector<std::string> fArgs;
    int fExit;
    std::string fMessage; // in standard error (or output, for a report such as rasterdraw info's)
};

std::ostream& operator<<(std::ostream& oOut, const cCase& iCase)
{
    return oOut << iCase.fLabel;
}

class ToolCall : public testing::TestWithParam<cCase>
{
};

TEST_P(ToolCall, ExitsWithItsStatusAndMessage)
{
    const ToolFixture files;
    const cCase& c = GetParam();
    const cRun run = runTool(files.root(), files.path("CWD"), files.expand(c.fArgs));
    EXPECT_EQ(run.fExit, c.fExit) << run.fOut << run.fErr;
    const std::string message = files.expand({c.fMessage})[0];
    EXPECT_NE((run.fErr + run.fOut).find(message), std::string::npos) << run.fOut << run.fErr;
    if (c.fExit != 0)
    {
        // Nothing made where it ran, and no output left behind.
        EXPECT_TRUE(std::filesystem::is_empty(files.path("CWD")));
        EXPECT_FALSE(std::filesystem::exists(files.path("OUT")));
    }
}

const cCase kRefusedFiles[] = {
    // A folder where a file belongs.
    {"plughost_in_folder",
     {"plughost", "--vst", "@PLUGIN", "--in", "@DIR", "--out", "@OUT"},
     1,
     "@DIR: a folder"},
    {"midifile_dump_folder", {"midifile", "dump", "@DIR"}, 1, "@DIR: a folder"},
    {"midifile_player_folder", {"midifile", "player", "@DIR"}, 1, "@DIR: a folder"},
    {"rasterdraw_info_folder", {"rasterdraw", "info", "@DIR"}, 1, "@DIR: a folder"},
    {"rasterdraw_load_folder", {"rasterdraw", "-e", "load 1 @DIR"}, 1, "@DIR: a folder"},
    {"rasterdraw_command_file_folder", {"rasterdraw", "@DIR"}, 1, "@DIR: a folder"},
    {"omac_encode_folder", {"omac_encode", "@DIR", "@OUT"}, 1, "@DIR: a folder"},
    {"onsets_folder", {"onsets", "@DIR", "--rate", "48000", "--frames", "0"}, 1, "@DIR: a folder"},
    {"beatsdb_make_onto_a_file", {"beatsdb", "make", "@FILE", "2"}, 1, "@FILE: "},
    {"make_face_onto_a_file", {"make_face", "@FILE"}, 1, "@FILE: "},
    {"graphrun_folder", {"graphrun", "@DIR"}, 1, "@DIR: a folder"},
    {"luarun_folder", {"luarun", "@DIR"}, 1, "@DIR: a folder"},
    {"make_kit_map_folder", {"make_kit", "@DIR", "@OUT", "--map", "@DIR"}, 1, "@DIR: a folder"},
    // Missing, empty and cut files.
    {"midifile_missing", {"midifile", "dump", "@MISSING"}, 1, "@MISSING: No such file"},
    {"midifile_empty", {"midifile", "dump", "@EMPTY"}, 1, "@EMPTY: an empty file"},
    {"graphrun_empty_script", {"graphrun", "@EMPTY"}, 1, "@EMPTY: an empty file"},
    {"luarun_missing", {"luarun", "@MISSING"}, 1, "@MISSING: No such file"},
    {"onsets_cut_wav", {"onsets", "@CUTWAV", "--rate", "48000", "--frames", "0"}, 1, "@CUTWAV: truncated"},
    {"plughost_cut_wav",
     {"plughost", "--vst", "@PLUGIN", "--in", "@CUTWAV", "--out", "@OUT"},
     1,
     "@CUTWAV: truncated"},
    {"qpaktool_ls_cut", {"qpaktool", "ls", "@CUTPAK"}, 1, "@CUTPAK: truncated"},
    // A state chunk the library would not take, refused once it has booted.
    {"plughost_chunk_not_a_state_chunk",
     {"plughost", "--vst", "@PLUGIN", "--chunk", "@FILE", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: --chunk: @FILE: not a state chunk of this plug-in\n"},
    {"plughost_chunk_of_another_product",
     {"plughost", "--vst", "@PLUGIN", "--chunk", "@OTHERCHUNK", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: --chunk: @OTHERCHUNK: not a state chunk of this plug-in\n"},
    {"plughost_chunk_naming_no_product",
     {"plughost", "--vst", "@PLUGIN", "--chunk", "@NOPRODUCTCHUNK", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: --chunk: @NOPRODUCTCHUNK: not a state chunk of this plug-in\n"},
    {"plughost_chunk_without_vst",
     {"plughost", "--chunk", "@FILE", "--midi", "@MIDI", "--out", "@OUT"},
     2,
     "plughost: --chunk and --save-chunk hand a library's state chunk: give --vst\nusage: plughost"},
    {"plughost_chunk_and_restore_chunk",
     {"plughost", "--vst", "@PLUGIN", "--restore-chunk", "--chunk", "@FILE", "--midi", "@MIDI", "--out",
      "@OUT"},
     2,
     "plughost: --chunk and --restore-chunk both restore a state: give one\nusage: plughost"},
    {"plughost_system_byte",
     {"plughost", "--midi", "@F1MIDI", "--out", "@OUT"},
     1,
     "not a standard MIDI file"},
    // Outputs that cannot be written.
    {"omac_encode_out_folder", {"omac_encode", "@WAV", "@DIR"}, 1, "@DIR: a folder"},
    {"omac_encode_out_unwritable", {"omac_encode", "@WAV", "@UNWRITABLE"}, 1, "@UNWRITABLE"},
    {"graphrun_out_folder", {"graphrun", "--out", "@DIR", "@SCRIPT"}, 1, "@DIR: a folder"},
    {"midifile_copy_out_folder", {"midifile", "copy", "@MIDI", "@DIR"}, 1, "@DIR: a folder"},
    // Copied onto itself it holds the same events: no input is lost.
    {"midifile_copy_onto_itself", {"midifile", "copy", "@MIDI", "@DIR/../notes.mid"}, 0, ""},
    {"plughost_out_folder", {"plughost", "--midi", "@MIDI", "--out", "@DIR"}, 1, "@DIR: a folder"},
    {"plughost_out_unwritable", {"plughost", "--midi", "@MIDI", "--out", "@UNWRITABLE"}, 1, "@UNWRITABLE"},
    {"rasterdraw_png_folder", {"rasterdraw", "-e", "canvas 2 2", "--png", "@DIR"}, 1, "@DIR: a folder"},
    {"qpaktool_pack_out_folder", {"qpaktool", "pack", "@DIR", "@DIR"}, 1, "@DIR: a folder"},
    // Inputs it cannot use, and values it cannot take.
    {"plughost_in_without_inputs",
     {"plughost", "--vst", "@PLUGIN", "--in", "@WAV", "--out", "@OUT"},
     0,
     "plughost: warning: the plug-in has no inputs: @WAV only sets the render's length"},
    {"plughost_plugin_without_content",
     {"plughost", "--vst", "@BAREPLUGIN", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: the plug-in booted without its content"},
    {"plughost_aax_without_content",
     {"@BAREPLUGHOST", "--aax", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: the plug-in booted without its content"},
    {"omac_encode_snr_nan", {"omac_encode", "@WAV", "@OUT", "--snr", "nan"}, 2, "--snr nan"},
    // A word for a number, or a number out of range, is named with its option.
    {"make_kit_first_id_word",
     {"make_kit", "@DIR", "@OUT", "--first-id", "abc"},
     2,
     "make_kit: --first-id abc: not a whole number from 0 to 999999\nusage: make_kit"},
    {"make_kit_channel",
     {"make_kit", "@DIR", "@OUT", "--channel", "O"},
     2,
     "make_kit: --channel O: not two letters or digits\nusage: make_kit"},
    {"graphrun_blocks_range",
     {"graphrun", "--blocks", "0", "@GRAPH"},
     2,
     "graphrun: --blocks 0: not a whole number from 1 to 10000000\nusage: graphrun"},
    {"graphrun_channels_word",
     {"graphrun", "--channels", "two", "@GRAPH"},
     2,
     "graphrun: --channels two: not a whole number from 1 to 32\nusage: graphrun"},
    {"onsets_rate_word",
     {"onsets", "@WAV", "--rate", "fast", "--frames", "0"},
     2,
     "onsets: --rate fast: not a whole number above 0\nusage: onsets"},
    {"midifile_merge_word",
     {"midifile", "copy", "@MIDI", "@OUT", "--merge", "all"},
     2,
     "midifile: --merge all: not a whole number (0x... for hexadecimal)\nusage: midifile"},
    // A listing beside the samples replaces none of them.
    {"make_kit_listing_beside_the_samples",
     {"make_kit", "@KITWAVS", "@OUT", "--map", "@KITMAP", "--listing", "@KITWAVS/listing.txt"},
     0,
     "101\tTone\thit 1\n"},
    {"beatsdb_make_count_word",
     {"beatsdb", "make", "@OUT", "abc"},
     2,
     "beatsdb: N abc: not a whole number from 0 to 1000000\nusage: beatsdb"},
    {"beatsdb_variants_word",
     {"beatsdb", "--sound", "@DIR", "variants", "abc"},
     2,
     "beatsdb: variants ROW abc: not a whole number from -1 to 1073741824\nusage: beatsdb"},
    {"edithost_wheel_word",
     {"edithost", "@PLUGIN", "-e", "frame; wheel 70 150 abc"},
     2,
     "edithost: -e: wheel STEPS abc: not a whole number from -1000 to 1000\nusage: edithost"},
    {"edithost_move_word",
     {"edithost", "@PLUGIN", "-e", "move x 150"},
     2,
     "edithost: -e: move X x: not a whole number from -32768 to 32767\nusage: edithost"},
    // An instance's own parameter takes its value as it is, outside 0 to 1 too.
    {"plughost_param_at_raw_value",
     {"plughost", "--midi", "@MIDI", "--out", "@OUT", "--length", "0.01", "--param-at",
      "0,Kit_Kick_KPSelection,101"},
     0,
     "booted in"},
    {"beatsdb_seed_word",
     {"beatsdb", "make", "@OUT", "3", "--seed", "x"},
     2,
     "beatsdb: --seed x: not a whole number from 0 to 4294967295\nusage: beatsdb"},
    // An option is named wherever it stands, before any file is read.
    {"make_guitar_option_after_folder",
     {"make_guitar", "@OUT", "--bogus"},
     2,
     "make_guitar: unknown option: --bogus\nusage: make_guitar"},
    {"make_face_option_after_folder",
     {"make_face", "@OUT", "--bogus"},
     2,
     "make_face: unknown option: --bogus\nusage: make_face"},
    {"rasterdraw_info_option_after_file",
     {"rasterdraw", "info", "@FILE", "--bogus"},
     2,
     "rasterdraw: unknown option: --bogus\nusage: rasterdraw"},
    {"luarun_option_after_missing_file",
     {"luarun", "@MISSING", "--bogus"},
     2,
     "luarun: unknown option: --bogus\nusage: luarun"},
    // edithost's command words: a quote without its end is refused before the library loads.
    {"edithost_quote_without_end",
     {"edithost", "@PLUGIN", "-e", "png 'a dir/e.png"},
     2,
     "edithost: -e: a quote without its end: png 'a dir/e.png\nusage: edithost"},
    {"omac_encode_pre_onto_its_file",
     {"omac_encode", "@WAV", "@OUT.pre", "--pre"},
     2,
     "omac_encode: @OUT.pre: its companion would be the same file"},
    // A render of an instance whose audio script failed is no render.
    {"plughost_audio_boot_failed",
     {"@HOSTBADBOOT", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: AudioBoot.lua: Lua doString exception: [string \"line\"]:1: no graph today\n"},
    // Dropping the log keeps what a script asked for by turning tracing on.
    {"luarun_trace_shown",
     {"luarun", "-e", "cpp:traceEnable(true); cpp:trace('seen'); cpp:traceEnable(false); return 1"},
     0,
     "LUA_TRACE:seen\n"},
    {"plughost_aax_audio_boot_failed",
     {"@HOSTBADBOOT", "--aax", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: AudioBoot.lua: Lua doString exception: [string \"line\"]:1: no graph today\n"},
    // Pictures that cannot be written say why.
    {"guisnap_png_folder",
     {"guisnap", "--png", "@DIR"},
     1,
     "guisnap: --png: cannot write @DIR: a folder, not a file\n"},
    {"guisnap_png_unwritable",
     {"guisnap", "--png", "@UNWRITABLE"},
     1,
     "guisnap: --png: cannot write @UNWRITABLE: Not a directory\n"},
};
INSTANTIATE_TEST_SUITE_P(Files, ToolCall, testing::ValuesIn(kRefusedFiles),
                         [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

// What a tool cannot do it refuses: one line on standard error, its name first, saying what is missing
// and where it looked; nothing on standard output; nothing made or left behind (no output, no lock file,
// no temporary folder).
class ToolRefusal : public testing::TestWithParam<cCase>
{
};

// The files below iFolder, as paths relative to it.
std::vector<std::string> filesBelow(const std::string& iFolder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(iFolder, error), end; !error && entry != end;
         entry.increment(error))
        if (!entry->is_directory())
            files.push_back(entry->path().lexically_relative(iFolder).string());
    return files;
}

TEST_P(ToolRefusal, SaysWhyInOneLineAndLeavesNothing)
{
    const ToolFixture files;
    const cCase& c = GetParam();
    const cRun run = runTool(files.root(), files.path("CWD"), files.expand(c.fArgs));
    EXPECT_EQ(run.fExit, c.fExit) << run.fErr;
    EXPECT_EQ(run.fOut, "");
    EXPECT_EQ(run.fErr, files.expand({c.fMessage})[0] + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(files.path("CWD")));
    EXPECT_TRUE(std::filesystem::is_empty(files.root().sub("out"))) << filesBelow(files.root().sub("out"))[0];
    EXPECT_FALSE(std::filesystem::exists(files.path("MISSING")));
    EXPECT_EQ(filesBelow(files.root().sub("run")), std::vector<std::string>{}) << "lock files";
    EXPECT_EQ(filesBelow(files.root().sub("tmp")), std::vector<std::string>{});
}

const cCase kRefusals[] = {
    {"plughost_no_kit",
     {"@HOSTWITHOUTKIT", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: the plug-in found no kit in @NOKIT/installData/installData_sound/"},
    {"plughost_chunk_empty",
     {"plughost", "--vst", "@PLUGIN", "--chunk", "@EMPTY", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: --chunk: @EMPTY: an empty file"},
    {"plughost_chunk_folder",
     {"plughost", "--vst", "@PLUGIN", "--chunk", "@DIR", "--midi", "@MIDI", "--out", "@OUT"},
     1,
     "plughost: --chunk: @DIR: a folder, not a file"},
    // A host value changed during the render: its form, its parameter and its frame.
    {"plughost_param_at_no_value",
     {"plughost", "--vst", "@PLUGIN", "--midi", "@MIDI", "--out", "@OUT", "--param-at", "0,MasterVolume"},
     1,
     "plughost: --param-at 0,MasterVolume: not FRAME,PARAM,VALUE with a whole FRAME from 0 and a finite "
     "VALUE"},
    {"plughost_param_at_value_above_one",
     {"plughost", "--vst", "@PLUGIN", "--midi", "@MIDI", "--out", "@OUT", "--param-at", "0,MasterVolume,1.5"},
     1,
     "plughost: --param-at 0,MasterVolume,1.5: not FRAME,PARAM,VALUE with a value from 0 to 1"},
    {"plughost_param_at_unknown_parameter",
     {"plughost", "--vst", "@PLUGIN", "--midi", "@MIDI", "--out", "@OUT", "--param-at", "0,Nothing,1"},
     1,
     "plughost: --param-at 0,Nothing,1: the plug-in has no parameter Nothing"},
    {"plughost_param_at_past_the_end",
     {"plughost", "--vst", "@PLUGIN", "--midi", "@MIDI", "--out", "@OUT", "--length", "1", "--param-at",
      "48000,0,1"},
     1,
     "plughost: --param-at 48000,0,1: frame 48000 is past the render's end (48000 frames)"},
    {"plughost_save_chunk_folder",
     {"plughost", "--vst", "@PLUGIN", "--midi", "@MIDI", "--out", "@OUT", "--save-chunk", "@DIR"},
     1,
     "plughost: --save-chunk: cannot write @DIR: a folder, not a file"},
    // No output replaces a file the run reads.
    {"plughost_save_chunk_onto_the_input",
     {"plughost", "--vst", "@PLUGIN", "--in", "@WAV", "--out", "@OUT", "--save-chunk", "@WAV"},
     1,
     "plughost: --save-chunk: cannot write @WAV: it is the input file"},
    {"plughost_save_chunk_onto_the_library",
     {"plughost", "--vst", "@BAREPLUGIN", "--midi", "@MIDI", "--out", "@OUT", "--save-chunk", "@BAREPLUGIN"},
     1,
     "plughost: --save-chunk: cannot write @BAREPLUGIN: it is the plug-in library"},
    {"plughost_out_onto_the_library",
     {"plughost", "--vst", "@BAREPLUGIN", "--midi", "@MIDI", "--out", "@BAREPLUGIN"},
     1,
     "plughost: cannot write @BAREPLUGIN: it is the plug-in library"},
    {"omac_encode_onto_its_input",
     {"omac_encode", "@WAV", "@WAV"},
     1,
     "omac_encode: cannot write @WAV: it is the input file"},
    {"omac_dump_wav_onto_its_input",
     {"omac_dump", "@FILE", "--wav", "@DIR/../plain.txt"},
     1,
     "omac_dump: cannot write @DIR/../plain.txt: it is the input file"},
    {"graphrun_out_onto_its_input",
     {"graphrun", "--in", "@WAV", "--out", "@LINKTOWAV", "@GRAPH"},
     1,
     "graphrun: cannot write @LINKTOWAV: it is the input file"},
    {"graphrun_out_onto_its_script",
     {"graphrun", "--out", "@GRAPH", "@GRAPH"},
     1,
     "graphrun: cannot write @GRAPH: it is the graph script"},
    {"qpaktool_pack_onto_a_packed_file",
     {"qpaktool", "pack", "@PACK", "@PACK/f0.txt"},
     1,
     "qpaktool: cannot write @PACK/f0.txt: it is in the folder it packs"},
    {"qpaktool_pack_into_the_folder",
     {"qpaktool", "pack", "@PACK", "@DIR/../pack/new.qpak"},
     1,
     "qpaktool: cannot write @DIR/../pack/new.qpak: it is in the folder it packs"},
    {"rasterdraw_png_onto_its_commands",
     {"rasterdraw", "@SCRIPT", "--png", "@SCRIPT"},
     1,
     "rasterdraw: cannot write @SCRIPT: it is the command file"},
    {"plughost_out_onto_the_chunk",
     {"plughost", "--vst", "@PLUGIN", "--chunk", "@OTHERCHUNK", "--midi", "@MIDI", "--out", "@OTHERCHUNK"},
     1,
     "plughost: cannot write @OTHERCHUNK: it is the state chunk"},
    {"plughost_save_chunk_onto_the_chunk",
     {"plughost", "--vst", "@PLUGIN", "--chunk", "@OTHERCHUNK", "--midi", "@MIDI", "--out", "@OUT",
      "--save-chunk", "@OTHERCHUNK"},
     1,
     "plughost: --save-chunk: cannot write @OTHERCHUNK: it is the state chunk"},
    {"plughost_param_at_host_value_above_one",
     {"plughost", "--midi", "@MIDI", "--out", "@OUT", "--param-at", "0,MasterVolume,1.5"},
     1,
     "plughost: --param-at 0,MasterVolume,1.5: host parameter MasterVolume takes a value from 0 to 1"},
    {"edithost_png_onto_the_library",
     {"edithost", "@BAREPLUGIN", "-e", "frame; png @DIR/../../bare/BrevanicDrums.so"},
     1,
     "edithost: cannot write @DIR/../../bare/BrevanicDrums.so: it is the plug-in library"},
    {"guisnap_png_onto_its_ops",
     {"guisnap", "--ops", "@FILE", "--png", "@FILE"},
     1,
     "guisnap: --png: cannot write @FILE: it is an --ops file"},
    {"guisnap_wav_onto_its_ops",
     {"guisnap", "--blocks", "1", "--wav", "@DIR/../plain.txt", "--ops", "@FILE"},
     1,
     "guisnap: --wav: cannot write @DIR/../plain.txt: it is an --ops file"},
    {"guisnap_png_into_the_app_folder",
     {"guisnap", "--app", "@APP", "--png", "@APP/face.png"},
     1,
     "guisnap: --png: cannot write @APP/face.png: it is in the --app folder"},
    {"make_kit_listing_onto_the_map",
     {"make_kit", "@KITWAVS", "@OUT", "--map", "@KITMAP", "--listing", "@KITMAP"},
     1,
     "make_kit: cannot write @KITMAP: it is the map"},
    {"make_kit_listing_onto_a_sample",
     {"make_kit", "@KITWAVS", "@OUT", "--listing", "@KITWAVS/tone-1.wav"},
     1,
     "make_kit: cannot write @KITWAVS/tone-1.wav: it is an input sample"},
    {"graphrun_out_into_the_sound_folder",
     {"graphrun", "--sound", "@KITWAVS", "--out", "@KITWAVS/000101.kpinfo", "@GRAPH"},
     1,
     "graphrun: cannot write @KITWAVS/000101.kpinfo: it is in the --sound folder"},
    {"graphrun_out_into_the_app_folder",
     {"graphrun", "--app", "@APP", "--out", "@APP/Params.csv", "@GRAPH"},
     1,
     "graphrun: cannot write @APP/Params.csv: it is in the --app folder"},
    {"graphrun_out_onto_a_sample_of_the_script",
     {"graphrun", "--out", "@WAV", "@READINGGRAPH"},
     1,
     "graphrun: cannot write @WAV: it is a file the graph script reads"},
    {"graphrun_out_onto_a_groove_of_the_script",
     {"graphrun", "--out", "@MIDI", "@READINGGRAPH"},
     1,
     "graphrun: cannot write @MIDI: it is a file the graph script reads"},
    // However deep, and however long the spelling, a folder is in the folder it packs.
    {"qpaktool_pack_deep_in_the_folder",
     {"qpaktool", "pack", "@PACK", "@DEEP/p.qpak"},
     1,
     "qpaktool: cannot write @DEEP/p.qpak: it is in the folder it packs"},
    {"qpaktool_pack_through_a_link_deep_in_the_folder",
     {"qpaktool", "pack", "@PACK", "@LINKTODEEP/p.qpak"},
     1,
     "qpaktool: cannot write @LINKTODEEP/p.qpak: it is in the folder it packs"},
    {"qpaktool_pack_by_a_long_spelling_in_the_folder",
     {"qpaktool", "pack", "@PACK", "@LONGSPELLING/p.qpak"},
     1,
     "qpaktool: cannot write @LONGSPELLING/p.qpak: it is in the folder it packs"},
    {"qpaktool_pack_into_a_new_folder_in_the_folder",
     {"qpaktool", "pack", "@PACK", "@PACK/new/../new/p.qpak"},
     1,
     "qpaktool: cannot write @PACK/new/../new/p.qpak: it is in the folder it packs"},
    // A name is escaped as a script's text is.
    {"luarun_missing_name_escaped",
     {"luarun", "a\x1B[31mb.lua"},
     1,
     "luarun: a\\x1B[31mb.lua: No such file or directory"},
    {"graphrun_sound_without_kit",
     {"graphrun", "--sound", "@DIR", "--out", "@OUT", "@GRAPH"},
     1,
     "graphrun: no kit found in @DIR/ (--sound @DIR)"},
    {"beatsdb_sound_without_grooves",
     {"beatsdb", "--sound", "@DIR", "rows"},
     1,
     "beatsdb: no grooves found in @DIR: no readable .mid file there"},
    {"guisnap_ops_folder",
     {"guisnap", "--ops", "@DIR", "--png", "@OUT"},
     1,
     "guisnap: --ops: @DIR: a folder, not a file"},
    {"guisnap_ops_empty",
     {"guisnap", "--ops", "@EMPTY", "--png", "@OUT"},
     1,
     "guisnap: --ops: @EMPTY: an empty file"},
    {"guisnap_app_empty",
     {"guisnap", "--app", "@DIR", "--png", "@OUT"},
     1,
     "guisnap: --app @DIR: no content there (none of Boot.lua, GUIBoot.lua, Params.csv)"},
    {"resprobe_root_file",
     {"resprobe", "--root", "@FILE", "path", "app"},
     1,
     "resprobe: --root @FILE: not a folder"},
    {"resprobe_root_missing",
     {"resprobe", "--root", "@MISSING", "path", "app"},
     1,
     "resprobe: --root @MISSING: no such folder"},
    {"resprobe_root_unwritable",
     {"resprobe", "--root", "/proc", "path", "app"},
     1,
     "resprobe: --root /proc: cannot make /proc/home: No such file or directory"},
    {"qpaktool_ls_folder", {"qpaktool", "ls", "@DIR"}, 1, "qpaktool: @DIR: a folder, not a file"},
    {"omac_dump_folder", {"omac_dump", "@DIR"}, 1, "omac_dump: @DIR: a folder, not a file"},
    {"omac_dump_not_a_sample_file", {"omac_dump", "@FILE"}, 1, "omac_dump: @FILE: Invalid data format"},
    {"rasterdraw_info_not_an_image", {"rasterdraw", "info", "@FILE"}, 1, "rasterdraw: @FILE: not an image"},
    {"make_kit_without_wavs", {"make_kit", "@DIR", "@OUT"}, 1, "make_kit: no WAV files in @DIR"},
    {"rasterdraw_png_unwritable",
     {"rasterdraw", "-e", "canvas 2 2", "--png", "@UNWRITABLE"},
     1,
     "rasterdraw: cannot write @UNWRITABLE: Not a directory"},
    {"rasterdraw_binary_command_file",
     {"rasterdraw", "@BINARY"},
     1,
     "rasterdraw: @BINARY: not a command file (binary bytes)"},
    {"qpaktool_ls_empty", {"qpaktool", "ls", "@EMPTY"}, 1, "qpaktool: @EMPTY: an empty file"},
    {"qpaktool_ls_noise",
     {"qpaktool", "ls", "@NOISE"},
     1,
     "qpaktool: @NOISE: not a packed file: Invalid format (not QPak file)"},
    {"qpaktool_cat_noise",
     {"qpaktool", "cat", "@NOISE", "a"},
     1,
     "qpaktool: @NOISE: not a packed file: Invalid format (not QPak file)"},
    {"qpaktool_ls_cut",
     {"qpaktool", "ls", "@CUTPAK"},
     1,
     "qpaktool: @CUTPAK: truncated or not a packed file (68 bytes, table of contents 0 bytes)"},
    {"luarun_binary_script",
     {"luarun", "@BINARY"},
     1,
     "luarun: @BINARY: Lua doString exception: [string \"line\"]:1: '=' expected"},
    {"luarun_control_bytes_escaped",
     {"luarun", "@CONTROLSCRIPT"},
     1,
     "luarun: @CONTROLSCRIPT: Lua doString exception: [string \"line\"]:1: unfinished string near "
     "''a\\x1B[2J\\x07\\x9D'"},
    {"luarun_script_error",
     {"luarun", "-e", "error('stop')"},
     1,
     "luarun: -e: Lua doString exception: [string \"line\"]:1: stop"},
    {"luarun_root_missing",
     {"luarun", "-r", "@MISSING", "-e", "return 1"},
     1,
     "luarun: -r @MISSING: no such folder"},
};
INSTANTIATE_TEST_SUITE_P(Tools, ToolRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

// A write that fails part of the way (the Nth write of the run fails as on a full disk) is said in the
// last line on standard error, which names the path and ends in the reason, exit 1; what was at the
// output before stays as it was, and nothing else is left there (not a part of a folder of outputs).
struct cWriteFailure
{
    const char* fLabel;
    std::vector<std::string> fArgs;
    int fFailingWrite;
    std::string fNamed;   // the path the line names
    std::string fEarlier; // where a file is put before the run (below the root), or empty
};

std::ostream& operator<<(std::ostream& oOut, const cWriteFailure& iCase)
{
    return oOut << iCase.fLabel;
}

class ToolWriteFailure : public testing::TestWithParam<cWriteFailure>
{
};

TEST_P(ToolWriteFailure, SaysWhichPathAndWhyAndKeepsWhatWasThere)
{
    const ToolFixture files;
    const cWriteFailure& c = GetParam();
    const std::string earlier =
        c.fEarlier.empty() ? "" : files.root().writeFile(c.fEarlier, "an earlier file");
    cRun run;
    {
        // The tools see it while it is set: the Nth write of their run fails.
        const qrvtest::cScopedEnv failing("QRV_TOOL_FAIL_WRITE", std::to_string(c.fFailingWrite).c_str());
        run = runTool(files.root(), files.path("CWD"), files.expand(c.fArgs));
    }
    EXPECT_EQ(run.fExit, 1) << run.fErr;
    // A library's log lines may come before it.
    const size_t start = run.fErr.rfind('\n', run.fErr.size() - 2);
    const std::string line = run.fErr.substr(start == std::string::npos ? 0 : start + 1);
    EXPECT_EQ(line.rfind(c.fArgs[0] + ": ", 0), 0u) << run.fErr;
    const std::string ending = "cannot write " + files.expand({c.fNamed})[0] + ": No space left on device\n";
    EXPECT_TRUE(line.size() >= ending.size() &&
                line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        << run.fErr;
    EXPECT_EQ(filesBelow(files.root().sub("out")),
              earlier.empty() ? std::vector<std::string>{}
                              : std::vector<std::string>{c.fEarlier.substr(std::string("out/").size())});
    if (!earlier.empty())
    {
        EXPECT_TRUE(qrvtest::TempRoot::readFile(earlier) == "an earlier file") << "replaced: " << earlier;
    }
    EXPECT_TRUE(std::filesystem::is_empty(files.path("CWD")));
}

const cWriteFailure kWriteFailures[] = {
    // The shared WAV writer: its frames go in one write here.
    {"graphrun_wav", {"graphrun", "--out", "@OUT", "@GRAPH"}, 1, "@OUT", ""},
    {"plughost_wav", {"plughost", "--midi", "@MIDI", "--out", "@OUT", "--length", "0.01"}, 1, "@OUT", ""},
    // Through the shared output file: pictures, MIDI files.
    {"rasterdraw_png", {"rasterdraw", "-e", "canvas 2 2", "--png", "@OUT"}, 1, "@OUT", "out/result"},
    {"midifile_copy", {"midifile", "copy", "@MIDI", "@OUT"}, 1, "@OUT", ""},
    // make_kit's files named where they would be once the kit is in place: a sample, a kit-piece file.
    {"make_kit_sample", {"make_kit", "@KITWAVS", "@OUT"}, 1, "@OUT/000101_hit_OH_v01a.omac", ""},
    {"make_kit_piece", {"make_kit", "@KITWAVS", "@OUT"}, 3, "@OUT/000101.kpinfo", ""},
    // Folders of outputs: nothing at OUT_DIR, or the earlier folder as it was.
    {"make_guitar_new", {"make_guitar", "@OUT"}, 2, "@OUT/Guitar/DampNoise1_00_a.wav", ""},
    {"make_guitar_earlier",
     {"make_guitar", "@OUT"},
     2,
     "@OUT/Guitar/DampNoise1_00_a.wav",
     "out/result/rates.txt"},
    {"make_face_new", {"make_face", "@OUT"}, 2, "@OUT/title.tga", ""},
    // A sample file and its companion are whole together before either replaces its target.
    {"omac_encode_pre", {"omac_encode", "@WAV", "@OUT.omac", "--pre"}, 2, "@OUT.pre", "out/result.omac"},
    // Grooves written into a folder of earlier files: none of this run's stays after a failed write.
    {"beatsdb_make_earlier",
     {"beatsdb", "make", "@OUT", "3"},
     2,
     "@OUT/Steady Rock 0_V_B_C_Rock.mid",
     "out/result/earlier.mid"},
    // The chunk saved after the render (whose WAV takes three writes: its frames and the two sizes in its
    // header) fails: the earlier WAV stays at --out.
    {"plughost_save_chunk",
     {"plughost", "--vst", "@PLUGIN", "--midi", "@MIDI", "--out", "@OUT", "--length", "0.01", "--save-chunk",
      "@OUT.chunk"},
     4,
     "@OUT.chunk",
     "out/result"},
};
INSTANTIATE_TEST_SUITE_P(Tools, ToolWriteFailure, testing::ValuesIn(kWriteFailures),
                         [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

// --help and -h print the usage on standard output, in lines of at most 80 columns, exit 0 and make
// nothing; an unknown option exits 2 with a line that names it above the usage on standard error, also
// after an argument in a place the tool has (a command, a file), before it is used.
class ToolHelp : public testing::TestWithParam<std::string>
{
};

// The argument in a place of each tool's own that the unknown option follows; the tools whose arguments
// are all options have none.
std::string argumentBefore(const std::string& iName)
{
    static const std::map<std::string, std::string> kFirst = {
        {"plughost", ""},   {"guisnap", ""},     {"midifile", "dump"},   {"rasterdraw", "info"},
        {"qpaktool", "ls"}, {"beatsdb", "make"}, {"resprobe", "globals"}};
    const auto found = kFirst.find(iName);
    return found != kFirst.end() ? found->second : "@FILE";
}

TEST_P(ToolHelp, HelpPrintsTheUsageAndUnknownOptionsAreUsageErrors)
{
    const ToolFixture files;
    for (const char* help : {"--help", "-h"})
    {
        const cRun run = runTool(files.root(), files.path("CWD"), {GetParam(), help});
        EXPECT_EQ(run.fExit, 0) << help << run.fErr;
        EXPECT_EQ(run.fOut.rfind("usage: ", 0), 0u) << help << run.fOut;
        EXPECT_EQ(run.fErr, "") << help;
        EXPECT_TRUE(std::filesystem::is_empty(files.path("CWD"))) << help;
        for (size_t start = 0, end; start < run.fOut.size(); start = end + 1)
        {
            end = std::min(run.fOut.find('\n', start), run.fOut.size());
            EXPECT_LE(end - start, 80u) << run.fOut.substr(start, end - start);
        }
    }
    const std::string name = std::filesystem::path(GetParam()).filename().string();
    std::vector<std::vector<std::string>> calls = {{GetParam(), "--no-such-option"}};
    if (const std::string before = argumentBefore(name); !before.empty())
        calls.push_back(files.expand({GetParam(), before, "--no-such-option"}));
    for (const std::vector<std::string>& call : calls)
    {
        const cRun unknown = runTool(files.root(), files.path("CWD"), call);
        EXPECT_EQ(unknown.fExit, 2) << call.size() << unknown.fErr;
        EXPECT_EQ(unknown.fErr.rfind(name + ": unknown option: --no-such-option\nusage: ", 0), 0u)
            << unknown.fErr;
        EXPECT_EQ(unknown.fOut, "");
        EXPECT_TRUE(std::filesystem::is_empty(files.path("CWD")));
    }
}

std::vector<std::string> toolNames()
{
    std::vector<std::string> names;
    for (const auto& [name, path] : kTools)
        names.push_back(name);
    names.push_back(QRV_TOOL_CHOST);
#ifdef QRV_TOOL_WEBVIEW
    names.push_back(QRV_TOOL_WEBVIEW);
#endif
    return names;
}
INSTANTIATE_TEST_SUITE_P(Tools, ToolHelp, testing::ValuesIn(toolNames()),
                         [](const auto& iInfo)
                         {
                             const std::string name = std::filesystem::path(iInfo.param).filename().string();
                             return name == "brevanic-webview" ? std::string("webview") : name;
                         });

// Standard output holds the answer alone: no log lines, so two runs answer alike.
class ToolAnswer : public testing::TestWithParam<cCase>
{
};

TEST_P(ToolAnswer, StandardOutputHoldsOnlyTheAnswer)
{
    const ToolFixture files;
    ASSERT_EQ(
        runTool(files.root(), files.path("CWD"), {"beatsdb", "make", files.root().sub("grooves"), "3"}).fExit,
        0);
    const cRun first = runTool(files.root(), files.path("CWD"), files.expand(GetParam().fArgs));
    const cRun second = runTool(files.root(), files.path("CWD"), files.expand(GetParam().fArgs));
    ASSERT_EQ(first.fExit, 0) << first.fErr;
    EXPECT_NE(first.fOut, "");
    EXPECT_EQ(first.fOut, second.fOut);
    EXPECT_EQ(first.fOut.find("Built on"), std::string::npos) << first.fOut;
    EXPECT_NE(first.fOut.find(GetParam().fMessage), std::string::npos) << first.fOut;
}

const cCase kAnswers[] = {
    {"plughost_info", {"plughost", "--vst", "@PLUGIN", "--info"}, 0, "Brevanic Drums"},
    {"beatsdb_query", {"beatsdb", "--sound", "@GROOVES", "query"}, 0, "List_EntryCount = "},
    {"luarun_script", {"luarun", "@SCRIPT"}, 0, "3"},
    {"midifile_dump", {"midifile", "dump", "@MIDI"}, 0, "division 480"},
    {"graphrun_types", {"graphrun", "--list-types"}, 0, "cGain"},
};
INSTANTIATE_TEST_SUITE_P(Tools, ToolAnswer, testing::ValuesIn(kAnswers),
                         [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

// A render stopped by SIGINT or SIGTERM: the earlier file at the output stays as it was, the temporary
// file beside it goes, and the exit status is 128 plus the signal.
class ToolSignal : public testing::TestWithParam<int>
{
};

TEST_P(ToolSignal, AnInterruptedRenderLeavesTheEarlierOutput)
{
    const ToolFixture files;
    const std::string out = files.root().writeFile("out/render.wav", "an earlier render");
    const std::string folder = files.root().sub("out");
    const cRun run = runTool(
        files.root(), files.path("CWD"),
        files.expand({"plughost", "--midi", "@MIDI", "--out", out, "--length", "3600", "--outputs", "0,1"}),
        [&](pid_t iPid)
        {
            // Signalled once the render writes its temporary file, however long the tool takes to get
            // there; a tool that ends first is not signalled. Files come and go meanwhile (the output
            // check makes and removes one), so a file gone between listing and size is only skipped.
            for (;;)
            {
                siginfo_t info = {};
                if (::waitid(P_PID, static_cast<id_t>(iPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    info.si_pid != 0)
                    return;
                std::error_code error;
                for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
                     entry.increment(error))
                    if (entry->path().filename().string().find(".partial") != std::string::npos &&
                        std::filesystem::file_size(entry->path(), error) > 100000 && !error)
                    {
                        ::kill(iPid, GetParam());
                        return;
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    EXPECT_EQ(run.fExit, 128 + GetParam()) << run.fErr;
    EXPECT_EQ(qrvtest::TempRoot::readFile(out), "an earlier render");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"render.wav"});
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolSignal, testing::Values(SIGINT, SIGTERM),
                         [](const auto& iInfo) { return iInfo.param == SIGINT ? "SIGINT" : "SIGTERM"; });

// A tool stopped by a signal while it holds what it must not leave behind: its lock files (in the
// machine's runtime folder), graphrun's temporary root, make_kit's unfinished kit. Each is gone after
// the exit status 128 plus the signal.
struct cInterrupt
{
    const char* fLabel;
    std::vector<std::string> fArgs;
    const char* fWatched; // below the root: signalled once a file is there
    int fSignal;
};

std::ostream& operator<<(std::ostream& oOut, const cInterrupt& iCase)
{
    return oOut << iCase.fLabel;
}

class ToolInterrupt : public testing::TestWithParam<cInterrupt>
{
};

TEST_P(ToolInterrupt, LeavesNothingBehind)
{
    const ToolFixture files;
    const cInterrupt& c = GetParam();
    // make_kit's input: enough samples that encoding them takes a while.
    std::vector<float> samples(48000 * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            0.5f * float(std::sin(double(i) * 0.01)) * float(samples.size() - i) / float(samples.size());
    const std::string wav = qrvtest::floatWav(1, samples, 48000);
    for (int i = 0; i < 24; ++i)
        files.root().writeFile("wavs/piece" + std::to_string(i) + "-1.wav", wav);
    const std::string watched = files.root().sub(c.fWatched);
    const cRun run = runTool(
        files.root(), files.path("CWD"), files.expand(c.fArgs),
        [&](pid_t iPid)
        {
            for (;;)
            {
                siginfo_t info = {};
                if (::waitid(P_PID, static_cast<id_t>(iPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    info.si_pid != 0)
                    return;
                if (!filesBelow(watched).empty())
                {
                    ::kill(iPid, c.fSignal);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    EXPECT_EQ(run.fExit, 128 + c.fSignal) << run.fErr;
    EXPECT_EQ(filesBelow(watched), std::vector<std::string>{});
    EXPECT_EQ(filesBelow(files.root().sub("out")), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_empty(files.root().sub("out"))) << "a folder the run made";
}

const cInterrupt kInterrupts[] = {
    {"guisnap_lock", {"guisnap", "--ticks", "100000", "--ticks", "100000"}, "run", SIGINT},
    {"plughost_lock", {"plughost", "--midi", "@MIDI", "--out", "@OUT", "--length", "3600"}, "run", SIGTERM},
    // The library's locks, taken by its own code.
    {"plughost_library_lock",
     {"plughost", "--vst", "@PLUGIN", "--midi", "@MIDI", "--out", "@OUT", "--length", "3600", "--outputs",
      "0,1"},
     "run",
     SIGINT},
    {"graphrun_root", {"graphrun", "--app", "@DIR", "--blocks", "10000000", "@GRAPH"}, "tmp", SIGTERM},
    {"make_kit_unfinished", {"make_kit", "@SAMPLES", "@OUT"}, "out", SIGINT},
    {"beatsdb_make_folder", {"beatsdb", "make", "@OUT/grooves", "20000"}, "out", SIGTERM},
};
INSTANTIATE_TEST_SUITE_P(Tools, ToolInterrupt, testing::ValuesIn(kInterrupts),
                         [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

// A row past the database's end is a mistake, not an empty list (-1 asks for none).
TEST(ToolBeatsdb, VariantsOfARowPastTheEndAreRefused)
{
    const ToolFixture files;
    const std::string grooves = files.root().sub("grooves");
    ASSERT_EQ(runTool(files.root(), files.path("CWD"), {"beatsdb", "make", grooves, "3"}).fExit, 0);
    const cRun rows = runTool(files.root(), files.path("CWD"), {"beatsdb", "--sound", grooves, "rows"});
    ASSERT_EQ(rows.fExit, 0) << rows.fErr;
    const auto count = std::count(rows.fOut.begin(), rows.fOut.end(), '\n');
    const cRun past = runTool(files.root(), files.path("CWD"),
                              {"beatsdb", "--sound", grooves, "variants", std::to_string(count)});
    EXPECT_EQ(past.fExit, 1);
    EXPECT_EQ(past.fOut, "");
    EXPECT_EQ(past.fErr, "beatsdb: variants " + std::to_string(count) + ": no such row (the database has " +
                             std::to_string(count) + ", from 0)\n");
    const cRun last = runTool(files.root(), files.path("CWD"),
                              {"beatsdb", "--sound", grooves, "variants", std::to_string(count - 1)});
    EXPECT_EQ(last.fExit, 0) << last.fErr;
    EXPECT_NE(last.fOut, "{\n}\n");
    const cRun none =
        runTool(files.root(), files.path("CWD"), {"beatsdb", "--sound", grooves, "variants", "-1"});
    EXPECT_EQ(none.fExit, 0) << none.fErr;
}

// The signal handler exits: while it removes files, neither signal may run it again inside itself.
TEST(ToolSignalHandler, BlocksBothSignalsWhileItRuns)
{
    AddToolSignalCleanup([] {});
    for (int signal : {SIGINT, SIGTERM})
    {
        struct sigaction action = {};
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_NE(action.sa_handler, SIG_DFL) << signal;
        EXPECT_TRUE(sigismember(&action.sa_mask, SIGINT)) << signal;
        EXPECT_TRUE(sigismember(&action.sa_mask, SIGTERM)) << signal;
    }
    // Back to the default, for the tests after this one in the same process.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace
