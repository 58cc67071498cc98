// Kits a user builds with make_kit from some of GMRockKit's pieces, put in place of the default kit under
// the default content: each slot plays its own piece on its own stem, whatever else the kit holds.
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WavImages.h"
#include "tools/omac_common/ToolWav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qrvtest::sourceFile;

const char* const kGMRockKit = "/usr/share/hydrogen/data/drumkits/GMRockKit";
// The WAVs cut to 50 ms, so each note has died away before the next one is struck.
constexpr size_t kCutFrames = 2205;
constexpr int kBuffer = 512;
constexpr int kBuffersPerNote = 8; // a note every 4096 frames at 48 kHz

struct cMapGroup
{
    std::string fGroup, fPiece;
    std::vector<int> fNotes;
};

// The groups of the map the build uses, in its order.
std::vector<cMapGroup> MapGroups()
{
    std::vector<cMapGroup> groups;
    std::istringstream in(sourceFile("tools/make_kit/GMRockKit.tsv"));
    for (std::string line; std::getline(in, line);)
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        cMapGroup group{cells.at(0), cells.at(1), {}};
        std::istringstream notes(cells.size() > 3 ? cells[3] : "");
        for (std::string note; std::getline(notes, note, ',');)
            group.fNotes.push_back(std::stoi(note));
        groups.push_back(group);
    }
    return groups;
}

// The kit's slots and the output port of each one's stem, from its KVSampler text.
std::map<std::string, std::string> StemPorts(const std::string& iKitText)
{
    std::map<std::string, std::string> portOfChannel, stems;
    std::istringstream in(iKitText);
    int section = 0;
    for (std::string line; std::getline(in, line);)
    {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        if (line == "---")
            ++section;
        else if (section == 0 && cells.size() > 2 && cells[0] != "OutPortName")
            for (size_t c = 2; c < cells.size(); ++c)
                portOfChannel[cells[c]] = cells[0];
        else if (section == 1 && cells.size() > 5 && cells[0] != "KPSlotName")
            stems[cells[0]] = portOfChannel.at(cells[5]);
    }
    return stems;
}

// Per note, the peak of each output port (by name) from its strike to the next one's: each note struck
// alone at velocity 127 through the default content with the kit of the folder as "sound".
std::vector<std::map<std::string, float>> RenderNotes(const std::string& iSound,
                                                      const std::vector<int>& iNotes)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    for (const char* name : {"Params.csv", "Boot.lua", "AudioBoot.lua"})
        domains.write("app", name, sourceFile(std::string("content/") + name));
    domains.write("NOREDIRECTapp", "config.txt", "sound," + iSound + "/\n");
    cQuilloInstance plug(nullptr);
    EXPECT_TRUE(alerts.fTexts.empty()) << alerts.fTexts.front();
    std::shared_ptr<iAESampleManager> manager = getQuilloGlobals()->getSampleManager();
    for (int i = 0; i < 20000 && manager && !manager->IsIdle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    plug.setNonRealtime(true);
    plug.prepare(0, 16, 48000, kBuffer);
    std::vector<std::vector<float>> out(16, std::vector<float>(kBuffer));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    std::vector<std::map<std::string, float>> peaks(iNotes.size());
    for (size_t k = 0; k < iNotes.size(); ++k)
        for (int b = 0; b < kBuffersPerNote; ++b)
        {
            cMidiEvent note = {0, 0x99, uint8_t(iNotes[k]), 127, 0};
            plug.process(kBuffer, 0, nullptr, 16, pointers.data(), b == 0 ? 1 : 0, &note);
            for (int c = 0; c < 16; ++c)
            {
                float& peak = peaks[k][plug.getOutChannelName(c)];
                for (float sample : out[size_t(c)])
                    peak = std::max(peak, std::fabs(sample));
            }
        }
    return peaks;
}

// Links to the cut WAVs of the pieces in a folder of its own, then make_kit with the build's map into
// "sound" beside it; the folder of the kit.
std::string MakeKit(const std::string& iCutWavs, const std::string& iFolder,
                    const std::set<std::string>& iPieces, const std::vector<cMapGroup>& iGroups)
{
    std::filesystem::create_directories(iFolder + "/in");
    for (const auto& entry : std::filesystem::directory_iterator(iCutWavs))
    {
        const std::string stem = entry.path().stem().string();
        const std::string group = stem.substr(0, stem.rfind('-'));
        for (const cMapGroup& mapped : iGroups)
            if (mapped.fGroup == group && iPieces.count(mapped.fPiece))
                std::filesystem::create_symlink(entry.path(),
                                                iFolder + "/in/" + entry.path().filename().string());
    }
    const qrvtest::TempRoot logs;
    const qrvtest::cProgramRun made = qrvtest::runProgram(
        logs, {QRV_MAKE_KIT, iFolder + "/in", iFolder + "/sound", "--map",
               std::string(std::getenv("QRV_SOURCE_DIR")) + "/tools/make_kit/GMRockKit.tsv"});
    EXPECT_EQ(made.fExit, 0) << made.fErr;
    EXPECT_EQ(made.fErr, "");
    return iFolder + "/sound";
}

// What every case compares with: the full kit made of the cut WAVs, and its render of every mapped note.
struct cFullKit
{
    cFullKit()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qrv-userkit-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        fFolder = pattern;
        fGroups = MapGroups();
        std::filesystem::create_directories(fFolder + "/cut");
        for (const auto& entry : std::filesystem::directory_iterator(kGMRockKit))
        {
            cToolWav wav;
            std::string error;
            if (entry.path().extension() != ".wav" || !ReadToolWav(entry.path().string(), wav, error))
                continue;
            for (std::vector<float>& channel : wav.fChannels)
                channel.resize(std::min(channel.size(), kCutFrames));
            EXPECT_TRUE(WriteToolWav(fFolder + "/cut/" + entry.path().filename().string(), wav, error))
                << error;
        }
        std::set<std::string> pieces;
        for (const cMapGroup& group : fGroups)
        {
            pieces.insert(group.fPiece);
            for (int note : group.fNotes)
            {
                fNotes.push_back(note);
                fPieceOfNote[note] = group.fPiece;
            }
        }
        const std::string sound = MakeKit(fFolder + "/cut", fFolder + "/full", pieces, fGroups);
        fStems = StemPorts(qrvtest::TempRoot::readFile(sound + "/kit.kvsampler"));
        fPeaks = RenderNotes(sound, fNotes);
    }
    ~cFullKit()
    {
        std::error_code error;
        if (!fFolder.empty())
            std::filesystem::remove_all(fFolder, error);
    }
    std::string fFolder;
    std::vector<cMapGroup> fGroups;
    std::vector<int> fNotes; // every mapped note, in the map's order
    std::map<int, std::string> fPieceOfNote;
    std::map<std::string, std::string> fStems;
    std::vector<std::map<std::string, float>> fPeaks;
};

double Db(float iPeak)
{
    return 20.0 * std::log10(std::max(double(iPeak), 1e-6));
}

struct cUserKit
{
    const char* fLabel;
    std::set<std::string> fPieces;
};

void PrintTo(const cUserKit& iKit, std::ostream* oOut)
{
    *oOut << iKit.fLabel;
}

class UserKit : public ::testing::TestWithParam<cUserKit>
{
protected:
    static void SetUpTestSuite()
    {
        if (std::filesystem::is_directory(kGMRockKit))
            sFull = std::make_unique<cFullKit>();
    }
    static void TearDownTestSuite() { sFull.reset(); }
    static std::unique_ptr<cFullKit> sFull;
};
std::unique_ptr<cFullKit> UserKit::sFull;
} // namespace

// Every note of a piece the kit holds sounds on Main and on the piece's stem within 1 dB of the same note
// in the full kit, and on no other output; a note of a piece it lacks sounds nowhere.
TEST_P(UserKit, EachSlotPlaysItsOwnPieceOnItsOwnStem)
{
    if (!sFull)
        GTEST_SKIP() << "GMRockKit is not installed";
    const cFullKit& full = *sFull;
    const cUserKit& kit = GetParam();
    const std::string sound =
        MakeKit(full.fFolder + "/cut", full.fFolder + "/" + kit.fLabel, kit.fPieces, full.fGroups);
    const std::map<std::string, std::string> stems =
        StemPorts(qrvtest::TempRoot::readFile(sound + "/kit.kvsampler"));
    const std::vector<std::map<std::string, float>> peaks = RenderNotes(sound, full.fNotes);
    ASSERT_EQ(peaks.size(), full.fNotes.size());
    for (size_t k = 0; k < peaks.size(); ++k)
    {
        const int note = full.fNotes[k];
        const std::string& piece = full.fPieceOfNote.at(note);
        const bool present = kit.fPieces.count(piece) != 0;
        const std::string& fullStem = full.fStems.at(piece);
        ASSERT_GT(full.fPeaks[k].at("Main"), 0.01f) << note;
        ASSERT_GT(full.fPeaks[k].at(fullStem), 0.01f) << note;
        for (const auto& [port, peak] : peaks[k])
        {
            // What the note should give on this port, from the full kit's same note; none off its piece.
            const float expected = !present                  ? 0.0f
                                   : port == "Main"          ? full.fPeaks[k].at("Main")
                                   : port == stems.at(piece) ? full.fPeaks[k].at(fullStem)
                                                             : 0.0f;
            if (expected > 0.0f)
            {
                EXPECT_NEAR(Db(peak), Db(expected), 1.0) << "note " << note << " on " << port;
            }
            else
            {
                EXPECT_EQ(peak, 0.0f) << "note " << note << " of " << piece << " on " << port;
            }
            if (port != "Main" && port != fullStem)
            {
                EXPECT_EQ(full.fPeaks[k].at(port), 0.0f) << "the full kit's note " << note << " on " << port;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GMRockKit, UserKit,
                         testing::Values(cUserKit{"HiHatAndHighTom", {"HiHat", "TomHigh"}},
                                         cUserKit{"AllButTheKicks",
                                                  {"Snare", "HiHat", "TomHigh", "TomMid", "TomFloor", "Crash",
                                                   "Splash", "Ride", "Ride24", "Cowbell", "HandClap"}},
                                         cUserKit{"Kick", {"Kick"}}, cUserKit{"Snare", {"Snare"}},
                                         cUserKit{"HiHat", {"HiHat"}}, cUserKit{"TomHigh", {"TomHigh"}},
                                         cUserKit{"TomMid", {"TomMid"}}, cUserKit{"TomFloor", {"TomFloor"}},
                                         cUserKit{"Crash", {"Crash"}}, cUserKit{"Splash", {"Splash"}},
                                         cUserKit{"Ride", {"Ride"}}, cUserKit{"Ride24", {"Ride24"}},
                                         cUserKit{"Cowbell", {"Cowbell"}},
                                         cUserKit{"HandClap", {"HandClap"}}),
                         [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

// Without a map make_kit says in one line that nothing plays its pieces; with one, a piece the default
// content has no slot for is named, and takes the first id from --first-id that no piece has.
TEST(UserKitTool, SaysWhatPlaysNothing)
{
    const qrvtest::TempRoot root;
    for (const char* name : {"in/Crash-1.wav", "in/Gong-1.wav"})
        root.writeFile(name, qrvtest::clickWav());
    const std::string map = root.writeFile("map.tsv", "Crash\tCrash\thit\t49\nGong\tGong\thit\t60\n");
    const std::string listing = "107\tCrash\thit 1\n101\tGong\thit 1\n";

    qrvtest::cProgramRun run = qrvtest::runProgram(root, {QRV_MAKE_KIT, root.sub("in"), root.sub("bare")});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(run.fErr, "make_kit: no --map: the kit's pieces have no MIDI notes, so nothing plays them\n");
    EXPECT_EQ(run.fOut, listing);

    run = qrvtest::runProgram(root, {QRV_MAKE_KIT, root.sub("in"), root.sub("mapped"), "--map", map});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(run.fErr, "make_kit: the default content has no slot for Gong (its slots: Kick, Snare, HiHat, "
                        "TomHigh, TomMid, TomFloor, Crash, Splash, Ride, Ride24, Cowbell, HandClap)\n");
    EXPECT_EQ(run.fOut, listing);
}

// make_kit gives each piece named after a slot of the content the id the content's Params.csv selects for
// that slot, and the other pieces ids from --first-id up that none of those has: so make_kit's own table
// of the slots cannot drift from the content's.
TEST(UserKitTool, SlotPiecesTakeTheIdsTheContentSelects)
{
    std::vector<std::pair<std::string, std::string>> selections; // slot, id, in the content's order
    std::istringstream params(sourceFile("content/Params.csv"));
    for (std::string line; std::getline(params, line);)
    {
        const std::string start = "Kit_", end = "_KPSelection,float,";
        const size_t at = line.find(end);
        if (line.rfind(start, 0) == 0 && at != std::string::npos)
            selections.emplace_back(
                line.substr(start.size(), at - start.size()),
                line.substr(at + end.size(), line.find(',', at + end.size()) - at - end.size()));
    }
    ASSERT_EQ(selections.size(), 12u);

    // Gong first, so it is numbered before the slots' pieces are seen; from 105, which a slot's piece has.
    const qrvtest::TempRoot root;
    root.writeFile("in/Gong-1.wav", qrvtest::clickWav());
    std::string map = "Gong\tGong\thit\t60\n", listing, slots;
    int note = 35;
    for (const auto& [slot, id] : selections)
    {
        root.writeFile("in/" + slot + "-1.wav", qrvtest::clickWav());
        map += slot + "\t" + slot + "\thit\t" + std::to_string(note++) + "\n";
        listing += id + "\t" + slot + "\thit 1\n";
        slots += (slots.empty() ? "" : ", ") + slot;
    }
    const qrvtest::cProgramRun run =
        qrvtest::runProgram(root, {QRV_MAKE_KIT, root.sub("in"), root.sub("sound"), "--first-id", "105",
                                   "--map", root.writeFile("map.tsv", map)});
    EXPECT_EQ(run.fExit, 0) << run.fErr;
    EXPECT_EQ(run.fOut, "113\tGong\thit 1\n" + listing);
    EXPECT_EQ(run.fErr, "make_kit: the default content has no slot for Gong (its slots: " + slots + ")\n");
}
