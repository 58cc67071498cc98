// make_kit: makes a "sound" folder from drum WAVs. Files group by the name before their last "-"; a
// group's files are velocity layers ordered by peak level. Every file is shaped (its lead-in trimmed, a
// sound cut off while audible faded out, its level matched to the other layers') and encoded with its
// ".pre" companion; each kit piece gets a ".kpinfo" file and each of its stroke types a stack file whose
// layers share the dynamic range evenly and whose envelopes follow the measured decay.
//
//   make_kit IN_DIR OUT_DIR [--map MAP.tsv] [--first-id 101] [--channel OH] [--listing FILE] [--grooves DIR]
//            [--library DIR]
//
// A map row is "group<TAB>kit piece<TAB>stroke type (3 characters)<TAB>GM notes, comma-separated", then
// optionally the own group and the choke group (a letter each, "-" for none); "#" starts a comment. The
// kit's KVSampler text goes to OUT_DIR/kit.kvsampler; --grooves writes the generated grooves (graphrun
// scripts naming that text by its absolute path, and MIDI files) into DIR; --library writes the groove
// library the GUI's beats database offers (MIDI files on the kit's GM notes) into DIR. Groups of one kit
// piece share its id; without a row a group is a kit piece of its own with the stroke type "hit". A kit
// piece named after a slot of the default content (Kick, Snare, HiHat, TomHigh, TomMid, TomFloor, Crash,
// Splash, Ride, Ride24, Cowbell, HandClap) gets the id that slot selects (101 to 112); the others get
// the ids from --first-id up that no piece has. File names
// come only from ids, stroke types and channel codes, never from the input names. The kit is made beside
// OUT_DIR and moved into place when whole.
#include "tools/make_kit/KitContent.h"
#include "tools/make_kit/KitSamples.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/omac_common/cOMACEncoder.h"
#include "tools/tool_common/ToolCommon.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kEnvFloorDb = -90.28511;
constexpr int kEnvPoints = 11;
constexpr int kMaxLayers = 128;
// The level every stack plays its channels at, in dB: GMRockKit's loudest layers peak near full scale,
// and doubled hits summed into the main pair passed it by 4.3 dB; this leaves more than 1 dB of headroom
// on the dense groove.
constexpr double kChannelGainDb = -6.0;
constexpr int kStackChannels = 9; // the gain row's cells: the voice channels

struct cLayer
{
    std::string fSource; // input file name
    cToolWav fWav;
    double fLevelDb = 0.0;    // peak level
    double fLoudnessDb = 0.0; // as the layers are matched by
    double fRangeDb = 0.0;    // its VDR
};

struct cStroke
{
    std::string fGroup;
    std::string fType; // 3 characters
    std::vector<cLayer> fLayers;
    std::string fNotes; // of its map row
    std::string fOwnGroup, fChokeGroup;
};

struct cKitPiece
{
    std::string fName;
    int fId = 0;
    std::string fNotes;
    std::vector<cStroke> fStrokes;
};

struct cMapRow
{
    std::string fKitPiece;
    std::string fType;
    std::string fNotes;
    std::string fOwnGroup, fChokeGroup; // one letter or empty
};

const cToolUsage kUsage("make_kit",
                        "usage: make_kit IN_DIR OUT_DIR [--map MAP.tsv] [--first-id 101] [--channel OH]\n"
                        "                [--listing FILE] [--grooves DIR] [--library DIR]\n");

int Usage()
{
    return kUsage.usage();
}

bool IsNameCharacter(char iChar)
{
    return std::isalnum(static_cast<unsigned char>(iChar)) != 0;
}

std::vector<std::string> SplitTabs(const std::string& iLine)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(iLine);
    while (std::getline(in, cell, '\t'))
        cells.push_back(cell);
    if (!iLine.empty() && iLine.back() == '\t')
        cells.emplace_back();
    return cells;
}

// The map's text; throws for a map that cannot be read (a folder among them, which would read as none).
std::string ReadMapText(const std::string& iPath)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadToolFile(iPath, bytes, error))
        throw std::runtime_error("the map " + error);
    return std::string(bytes.begin(), bytes.end());
}

// The map's rows by group; throws with the line number for a malformed row.
std::map<std::string, cMapRow> ReadMap(const std::string& iPath, const std::string& iText)
{
    std::istringstream in(iText);
    std::map<std::string, cMapRow> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> cells = SplitTabs(line);
        const auto bad = [&](const std::string& iWhy)
        { return std::runtime_error(iPath + ":" + std::to_string(number) + ": " + iWhy); };
        if (cells.size() < 3 || cells[0].empty() || cells[1].empty())
            throw bad("expected group, kit piece, stroke type and GM notes");
        if (cells[2].size() != 3 || !std::all_of(cells[2].begin(), cells[2].end(), IsNameCharacter))
            throw bad("the stroke type must be 3 letters or digits");
        const std::string notes = cells.size() > 3 ? cells[3] : "";
        for (char c : notes)
            if (!std::isdigit(static_cast<unsigned char>(c)) && c != ',')
                throw bad("GM notes are numbers separated by commas");
        std::string groups[2];
        for (int g = 0; g < 2; ++g)
        {
            const std::string cell = cells.size() > size_t(4 + g) ? cells[size_t(4 + g)] : "";
            if (cell.empty() || cell == "-")
                continue;
            if (cell.size() != 1 || !std::isalpha(static_cast<unsigned char>(cell[0])))
                throw bad("own and choke groups are one letter, or -");
            groups[g] = std::string(1, char(std::toupper(static_cast<unsigned char>(cell[0]))));
        }
        if (!rows.emplace(cells[0], cMapRow{cells[1], cells[2], notes, groups[0], groups[1]}).second)
            throw bad("the group " + cells[0] + " is mapped twice");
    }
    return rows;
}

double PeakDb(const cToolWav& iWav, size_t iFrom, size_t iTo)
{
    float peak = 0.0f;
    for (const std::vector<float>& channel : iWav.fChannels)
        for (size_t i = iFrom; i < std::min(iTo, channel.size()); ++i)
            peak = std::max(peak, std::fabs(channel[i]));
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : kEnvFloorDb;
}

// Up to 11 envelope points of the measured decay: times spread geometrically from 5 ms to the end, each
// the peak of the stretch around it, in tenths of a dB above the floor.
std::string EnvelopeCells(const cToolWav& iWav)
{
    const size_t frames = iWav.fChannels[0].size();
    const double seconds = double(frames) / iWav.fSampleRate;
    std::string cells;
    int count = 0;
    double last = -1.0;
    for (int j = 0; j < kEnvPoints && seconds > 0.005; ++j)
    {
        const double t = 0.005 * std::pow(seconds / 0.005, double(j) / (kEnvPoints - 1));
        if (t <= last + 0.0005)
            continue;
        last = t;
        const size_t at = size_t(t * iWav.fSampleRate);
        const size_t half = size_t(0.005 * iWav.fSampleRate);
        const double db = PeakDb(iWav, at > half ? at - half : 0, at + half);
        const int value = std::clamp(int(std::lround((db - kEnvFloorDb) * 10.0)), 0, 32767);
        char text[64];
        std::snprintf(text, sizeof(text), "\t%.4f\t%d\t0.5", t, value);
        cells += text;
        ++count;
    }
    return "\t" + std::to_string(count) + cells;
}

std::string SampleName(int iId, const std::string& iType, const std::string& iChannel, int iLayer)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%06d_%s_%s_v%02da", iId, iType.c_str(), iChannel.c_str(), iLayer);
    return text;
}

// Writes the file or throws "cannot write PATH: reason", the path named as iShown (where the file will
// be once the kit is moved into place) when that is given.
void WriteFile(const std::filesystem::path& iPath, const void* iBytes, size_t iCount,
               const std::filesystem::path& iShown = {})
{
    std::string error;
    if (!WriteToolFile(iPath.string(), iBytes, iCount, error, iShown.string()))
        throw std::runtime_error(error);
}

// The stack file of one stroke type: version 6, layers loudest first with their VDRs.
std::string StackFile(const cKitPiece& iPiece, const cStroke& iStroke, const std::string& iChannel)
{
    const size_t n = iStroke.fLayers.size();
    double range = 0.0;
    for (const cLayer& layer : iStroke.fLayers)
        range += layer.fRangeDb;
    std::string text = "Version 6\n" + iPiece.fName + " " + iStroke.fType + " (" + iStroke.fGroup +
                       ")\n\n\nLayers\n" + std::to_string(n) + "\t" + std::to_string(std::lround(range)) +
                       "\n\n\n";
    for (size_t k = n; k >= 1; --k)
    {
        char head[64];
        std::snprintf(head, sizeof(head), "%zu\t%.2f", k, iStroke.fLayers[k - 1].fRangeDb);
        text += head + EnvelopeCells(iStroke.fLayers[k - 1].fWav) + "\n";
    }
    text += "\n\n";
    for (int c = 0; c < kStackChannels; ++c)
    {
        char gain[32];
        std::snprintf(gain, sizeof(gain), c ? "\t%g" : "%g", kChannelGainDb);
        text += gain;
    }
    text += "\n";
    for (size_t k = 1; k <= n; ++k)
        text += " --- Layer " + std::to_string(k) + " ---\n" + std::to_string(k) + "\t\t\t\t" +
                SampleName(iPiece.fId, iStroke.fType, iChannel, int(k)) + ".omac\n";
    return text;
}
// The kit is made in a folder beside OUT_DIR and moved into place when whole, so a failed or interrupted
// run (SIGINT, SIGTERM) leaves no samples without their kit: OUT_DIR is renamed from it when it does not
// exist, else its files are moved in one by one, the kit file last. The folder goes in every case.
class cKitStage
{
public:
    explicit cKitStage(const std::string& iTarget)
    {
        fTarget = std::filesystem::path(iTarget).lexically_normal();
        if (fTarget.filename().empty())
            fTarget = fTarget.parent_path();
        std::error_code error;
        if (std::filesystem::exists(fTarget, error) && !std::filesystem::is_directory(fTarget, error))
            throw std::runtime_error(iTarget + ": not a folder");
        const std::filesystem::path parent = fTarget.has_parent_path() ? fTarget.parent_path() : ".";
        std::filesystem::create_directories(parent);
        std::string pattern = (parent / ("." + fTarget.filename().string() + ".partial-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder beside " + iTarget + ": " + std::strerror(errno));
        fFolder = pattern;
        fSlot = RegisterToolTemporaryFolder(pattern);
        // The permissions a plain create would give, not mkdtemp's owner-only ones.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        ::chmod(pattern.c_str(), 0777 & ~mask);
    }
    ~cKitStage()
    {
        std::error_code error;
        std::filesystem::remove_all(fFolder, error);
        UnregisterToolTemporaryFolder(fSlot);
    }
    cKitStage(const cKitStage&) = delete;
    cKitStage& operator=(const cKitStage&) = delete;

    const std::filesystem::path& folder() const { return fFolder; }
    const std::filesystem::path& target() const { return fTarget; }

    void moveIntoPlace()
    {
        std::error_code error;
        if (!std::filesystem::exists(fTarget, error))
        {
            std::filesystem::rename(fFolder, fTarget);
            return;
        }
        std::vector<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(fFolder))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b)
                  { return (a == "kit.kvsampler") < (b == "kit.kvsampler"); });
        for (const auto& name : names)
            std::filesystem::rename(fFolder / name, fTarget / name);
    }

private:
    std::filesystem::path fTarget;
    std::filesystem::path fFolder;
    int fSlot = -1;
};
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    KeepToolLogOffStandardOutput();
    std::vector<std::string> paths;
    std::string mapPath, channel = "OH", listingPath, groovesPath, libraryPath;
    long long firstId = 101;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--map" && i + 1 < argc)
            mapPath = argv[++i];
        else if (arg == "--first-id" && i + 1 < argc)
        {
            if (!ParseToolWhole(argv[++i], 0, 999999, firstId))
                return kUsage.badValue(arg, argv[i], "a whole number from 0 to 999999");
        }
        else if (arg == "--channel" && i + 1 < argc)
            channel = argv[++i];
        else if (arg == "--listing" && i + 1 < argc)
            listingPath = argv[++i];
        else if (arg == "--grooves" && i + 1 < argc)
            groovesPath = argv[++i];
        else if (arg == "--library" && i + 1 < argc)
            libraryPath = argv[++i];
        else if (!arg.empty() && arg[0] != '-')
            paths.push_back(arg);
        else
            return kUsage.usageAt(
                arg, {"--map", "--first-id", "--channel", "--listing", "--grooves", "--library"});
    }
    if (channel.size() != 2 || !std::all_of(channel.begin(), channel.end(), IsNameCharacter))
        return kUsage.badValue("--channel", channel, "two letters or digits");
    if (paths.size() != 2)
        return Usage();
    try
    {
        // The WAV files of IN_DIR, in name order: the samples it reads.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(paths[0]))
        {
            std::string extension = entry.path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
            if (entry.is_regular_file() && extension == ".wav")
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        // The listing replaces nothing it reads; beside the samples it is welcome.
        if (!listingPath.empty())
        {
            cToolInputs inputs;
            for (const auto& file : files)
                inputs.addFile(file.string(), "an input sample");
            inputs.addFile(mapPath, "the map");
            if (std::string error; !inputs.checkOutput(listingPath, error))
                return kUsage.fail(error);
        }
        const std::string mapText = mapPath.empty() ? std::string() : ReadMapText(mapPath);
        const std::map<std::string, cMapRow> map =
            mapPath.empty() ? std::map<std::string, cMapRow>{} : ReadMap(mapPath, mapText);

        // Groups of WAV files, by the name before the last "-".
        std::map<std::string, std::vector<std::filesystem::path>> groups;
        for (const auto& file : files)
        {
            const std::string stem = file.stem().string();
            const size_t dash = stem.rfind('-');
            groups[dash == std::string::npos ? stem : stem.substr(0, dash)].push_back(file);
        }

        // Kit pieces: the map's in the order of its first mention of each, then the unmapped groups.
        std::vector<cKitPiece> pieces;
        auto pieceNamed = [&](const std::string& iName) -> cKitPiece&
        {
            for (cKitPiece& piece : pieces)
                if (piece.fName == iName)
                    return piece;
            pieces.push_back(cKitPiece{iName, 0, "", {}});
            return pieces.back();
        };
        std::vector<std::pair<std::string, const cMapRow*>> order;
        if (!mapPath.empty())
        {
            std::istringstream in(mapText);
            std::string line;
            while (std::getline(in, line))
            {
                const std::vector<std::string> cells = SplitTabs(line);
                if (!cells.empty() && map.count(cells[0]) && groups.count(cells[0]))
                    order.emplace_back(cells[0], &map.at(cells[0]));
            }
        }
        for (const auto& group : groups)
            if (!map.count(group.first))
                order.emplace_back(group.first, nullptr);
        for (const auto& [group, row] : order)
        {
            cKitPiece& piece = pieceNamed(row ? row->fKitPiece : group);
            const std::string type = row ? row->fType : "hit";
            for (const cStroke& stroke : piece.fStrokes)
                if (stroke.fType == type)
                    throw std::runtime_error("kit piece " + piece.fName + " has the stroke type " + type +
                                             " twice");
            if (row && !row->fNotes.empty())
                piece.fNotes += (piece.fNotes.empty() ? "" : ",") + row->fNotes;
            cStroke stroke{group,
                           type,
                           {},
                           row ? row->fNotes : "",
                           row ? row->fOwnGroup : "",
                           row ? row->fChokeGroup : ""};
            for (const auto& file : groups.at(group))
                stroke.fLayers.push_back(cLayer{file.filename().string(), {}, 0.0});
            if (stroke.fLayers.size() > size_t(kMaxLayers))
                throw std::runtime_error("group " + group + " has more than 128 files");
            piece.fStrokes.push_back(std::move(stroke));
        }
        if (pieces.empty())
            throw std::runtime_error("no WAV files in " + paths[0]);
        // A piece named after a slot of the default content takes the id that slot selects, so the slot
        // plays it whatever else the kit holds (and states that carry the slot's selection keep it); the
        // others take the ids from --first-id up that no piece has.
        std::set<long long> taken;
        for (cKitPiece& piece : pieces)
        {
            piece.fId = ContentSlotSelection(piece.fName);
            if (piece.fId != 0)
                taken.insert(piece.fId);
        }
        long long nextId = firstId;
        std::string withoutSlot;
        for (cKitPiece& piece : pieces)
        {
            if (piece.fId != 0)
                continue;
            while (taken.count(nextId))
                ++nextId;
            if (nextId > 999999)
                throw std::runtime_error("kit-piece ids beyond 999999");
            piece.fId = int(nextId++);
            withoutSlot += (withoutSlot.empty() ? "" : ", ") + piece.fName;
        }
        if (mapPath.empty())
            std::fputs("make_kit: no --map: the kit's pieces have no MIDI notes, so nothing plays them\n",
                       stderr);
        else if (!withoutSlot.empty())
            std::fprintf(stderr, "make_kit: the default content has no slot for %s (its slots: %s)\n",
                         PrintableToolText(withoutSlot).c_str(), ContentSlotNames().c_str());

        // Read, shape and measure every file, then order each group's layers by peak level and match
        // their levels.
        std::vector<cLayer*> layers;
        for (cKitPiece& piece : pieces)
            for (cStroke& stroke : piece.fStrokes)
                for (cLayer& layer : stroke.fLayers)
                    layers.push_back(&layer);
        for (cLayer* layer : layers)
        {
            std::string error;
            if (!ReadToolWav((std::filesystem::path(paths[0]) / layer->fSource).string(), layer->fWav, error))
                throw std::runtime_error(layer->fSource + ": " + error);
            if (layer->fWav.fChannels.empty() || layer->fWav.fChannels[0].empty())
                throw std::runtime_error(layer->fSource + ": no frames");
            TrimKitLeadIn(layer->fWav.fChannels, layer->fWav.fSampleRate);
            FadeOutKitEnd(layer->fWav.fChannels, layer->fWav.fSampleRate);
            layer->fLevelDb = PeakDb(layer->fWav, 0, layer->fWav.fChannels[0].size());
            layer->fLoudnessDb = KitLoudnessDb(layer->fWav.fChannels, layer->fWav.fSampleRate);
        }
        for (cKitPiece& piece : pieces)
            for (cStroke& stroke : piece.fStrokes)
            {
                std::stable_sort(stroke.fLayers.begin(), stroke.fLayers.end(),
                                 [](const cLayer& a, const cLayer& b) { return a.fLevelDb < b.fLevelDb; });
                std::vector<double> loudness;
                for (const cLayer& layer : stroke.fLayers)
                    loudness.push_back(layer.fLoudnessDb);
                const cKitLayerLevels levels = MatchKitLayers(loudness);
                for (size_t k = 0; k < stroke.fLayers.size(); ++k)
                {
                    stroke.fLayers[k].fRangeDb = levels.fRangeDb[k];
                    ApplyKitGainDb(stroke.fLayers[k].fWav.fChannels, levels.fGainDb[k]);
                }
            }

        cKitStage stage(paths[1]);
        const std::filesystem::path& out = stage.folder();
        const std::filesystem::path& shown = stage.target();

        // Encode on every core: each sample is independent.
        struct cJob
        {
            const cLayer* fLayer;
            std::string fName;
        };
        std::vector<cJob> jobs;
        for (const cKitPiece& piece : pieces)
            for (const cStroke& stroke : piece.fStrokes)
                for (size_t k = 0; k < stroke.fLayers.size(); ++k)
                    jobs.push_back(
                        {&stroke.fLayers[k], SampleName(piece.fId, stroke.fType, channel, int(k + 1))});
        std::mutex mutex;
        size_t next = 0;
        std::string failure;
        auto work = [&]
        {
            for (;;)
            {
                size_t index;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (next >= jobs.size() || !failure.empty())
                        return;
                    index = next++;
                }
                const cJob& job = jobs[index];
                try
                {
                    const cOMACEncoded encoded =
                        cOMACEncoder(cOMACEncoderSettings{})
                            .Encode(job.fLayer->fWav.fChannels, job.fLayer->fWav.fSampleRate);
                    const std::string omac = job.fName + ".omac", pre = job.fName + ".pre";
                    WriteFile(out / omac, encoded.fFile.data(), encoded.fFile.size(), shown / omac);
                    WriteFile(out / pre, encoded.fFile.data(), encoded.fPreSize, shown / pre);
                }
                catch (const std::exception& e)
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    failure = job.fLayer->fSource + ": " + e.what();
                }
            }
        };
        std::vector<std::thread> threads;
        const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        for (unsigned t = 0; t < cores; ++t)
            threads.emplace_back(work);
        for (std::thread& thread : threads)
            thread.join();
        if (!failure.empty())
            throw std::runtime_error(failure);

        std::string listing;
        for (const cKitPiece& piece : pieces)
        {
            char id[16];
            std::snprintf(id, sizeof(id), "%06d", piece.fId);
            const std::string info = "Name\t" + piece.fName + "\nNotes\t" + piece.fNotes + "\n";
            WriteFile(out / (std::string(id) + ".kpinfo"), info.data(), info.size(),
                      shown / (std::string(id) + ".kpinfo"));
            listing += std::to_string(piece.fId) + "\t" + piece.fName;
            for (const cStroke& stroke : piece.fStrokes)
            {
                const std::string text = StackFile(piece, stroke, channel);
                const std::string name = std::string(id) + "_" + stroke.fType + ".stackv3";
                WriteFile(out / name, text.data(), text.size(), shown / name);
                listing += "\t" + stroke.fType + " " + std::to_string(stroke.fLayers.size());
            }
            listing += "\n";
        }
        std::vector<cKitRow> rows;
        for (const cKitPiece& piece : pieces)
            for (const cStroke& stroke : piece.fStrokes)
            {
                cKitRow row{piece.fName, piece.fId, stroke.fType, {}, stroke.fOwnGroup, stroke.fChokeGroup};
                std::stringstream notes(stroke.fNotes);
                for (std::string note; std::getline(notes, note, ',');)
                    if (!note.empty())
                        row.fNotes.push_back(std::atoi(note.c_str()));
                rows.push_back(row);
            }
        const std::string kitText = MakeKitText(rows);
        WriteFile(out / "kit.kvsampler", kitText.data(), kitText.size(), shown / "kit.kvsampler");
        stage.moveIntoPlace();
        if (!groovesPath.empty())
            WriteGrooves(groovesPath, rows, (stage.target() / "kit.kvsampler").string());
        if (!libraryPath.empty())
            WriteGrooveLibrary(libraryPath);
        std::fputs(listing.c_str(), stdout);
        if (!listingPath.empty())
            WriteFile(listingPath, listing.data(), listing.size());
    }
    catch (const std::exception& e)
    {
        return kUsage.fail(e.what());
    }
    return 0;
}
