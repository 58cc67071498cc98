// The default kit's renders, bit for bit as the committed digests hold them (a change that only makes
// the render faster keeps every bit): the grooves make_kit writes, through the plug-in library's entry point
// at three rates, as the main pair and as all 16 outputs; and what those leave untouched: every mapped
// note at several velocities, the effects on at set amounts from a state, and mutes, solos and the
// master volume switched during a render in odd host buffers. Each output channel's digest (64-bit FNV-1a
// over its samples' 32-bit words) and the frame count are compared with RenderDigests.txt beside this file.
// With QRV_RENDER_DIGESTS_WRITE naming a file, the renders' lines are appended to it instead (how the digests
// are made).
#include "tests/support/RunProgram.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The stretch rendered of each groove, from its start. The grooves keep one density throughout (the
// basic one some 60 notes every 10 s, the dense one some 216), so 30 s hold their busiest bars, and
// the whole grooves at three rates took minutes in the sanitizer build.
constexpr const char* kSeconds = "30";

// The kit's notes with the e-drum mapping off: every piece, the snare's rim and cross-stick, the hi-hat's
// three, the ride's bell and the second notes the kit maps to the kick, the toms and the crash.
constexpr int kKitNotes[] = {36, 38, 40, 37, 48, 45, 43, 42, 46, 44, 49,
                             55, 51, 53, 59, 56, 39, 35, 41, 47, 50, 57};
constexpr int kStrikeVelocities[] = {1, 40, 90, 127};
// A generated file that strikes each note at each velocity in turn, a quarter second apart: 22 s.
constexpr const char* kStrikes = "strikes";

struct cRender
{
    const char* fMidi; // a file in the grooves folder without ".mid", or kStrikes
    int fRate;
    bool fMainPair; // --outputs 0,1; else all outputs
    const char* fSuffix = "";
    int fBlock = 512;
    // A state restored before the render: the rest of it takes its defaults.
    std::map<std::string, std::string> fState;
    std::vector<std::string> fParamAt; // --param-at values
    // Hosted in process (the engine beside plughost) instead of through the plug-in library, which
    // lets --param-at reach parameters no host sees.
    bool fInProcess = false;
};

std::string nameOf(const cRender& iRender)
{
    return std::string(iRender.fMidi) + "_" + std::to_string(iRender.fRate) +
           (iRender.fMainPair ? "_main" : "_all") + iRender.fSuffix;
}

void put16(std::string& ioBytes, unsigned iValue)
{
    ioBytes += char(iValue >> 8);
    ioBytes += char(iValue & 0xff);
}

void put32(std::string& ioBytes, uint32_t iValue)
{
    put16(ioBytes, iValue >> 16);
    put16(ioBytes, iValue & 0xffff);
}

// A format-0 file at 120 BPM (the default tempo), 480 ticks a quarter; each note starts 120 ticks after
// the last one ended and lasts 120.
std::string strikesMidi()
{
    std::string track;
    for (int note : kKitNotes)
        for (int velocity : kStrikeVelocities)
            track += {0x78, char(0x99), char(note), char(velocity), 0x78, char(0x89), char(note), 0};
    track += {'\x00', char(0xff), 0x2f, 0};
    std::string bytes = "MThd";
    put32(bytes, 6);
    put16(bytes, 0);
    put16(bytes, 1);
    put16(bytes, 480);
    bytes += "MTrk";
    put32(bytes, uint32_t(track.size()));
    return bytes + track;
}

// The state chunk of a map: "QUIL", then each key and value, each ended by a 0 byte.
std::string stateChunk(const std::map<std::string, std::string>& iState)
{
    std::string bytes = "QUIL";
    for (const auto& [key, value] : iState)
        bytes += key + '\0' + value + '\0';
    return bytes;
}

std::ostream& operator<<(std::ostream& oOut, const cRender& iRender)
{
    return oOut << nameOf(iRender);
}

struct cDigests
{
    uint64_t fFrames = 0;
    std::vector<uint64_t> fChannels;
};

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The digests of a 32-bit float WAV, read in slices (a render of all outputs is hundreds of MB).
bool digestWav(const std::string& iPath, cDigests& oDigests, std::string& oError)
{
    std::ifstream in(iPath, std::ios::binary);
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return oError = "not a WAV file", false;
    int channels = 0;
    for (;;)
    {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), 8))
            return oError = "no data chunk", false;
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            std::vector<unsigned char> fmt(size);
            if (size < 16 || !in.read(reinterpret_cast<char*>(fmt.data()), size))
                return oError = "a short format chunk", false;
            channels = fmt[2] | fmt[3] << 8;
            if ((fmt[0] | fmt[1] << 8) != 3 || (fmt[14] | fmt[15] << 8) != 32 || channels < 1)
                return oError = "not 32-bit float samples", false;
            continue;
        }
        if (std::memcmp(chunk, "data", 4) != 0)
        {
            in.seekg(size + (size & 1), std::ios::cur);
            continue;
        }
        if (channels == 0 || size % (4u * unsigned(channels)) != 0)
            return oError = "a data chunk of no whole frames", false;
        oDigests.fFrames = size / (4u * unsigned(channels));
        oDigests.fChannels.assign(size_t(channels), 0xcbf29ce484222325ull);
        std::vector<unsigned char> slice(size_t(channels) * 4 * 65536);
        for (uint64_t left = oDigests.fFrames; left > 0;)
        {
            const uint64_t frames = std::min<uint64_t>(left, 65536);
            if (!in.read(reinterpret_cast<char*>(slice.data()),
                         std::streamsize(frames * 4 * unsigned(channels))))
                return oError = "a cut data chunk", false;
            const unsigned char* p = slice.data();
            for (uint64_t f = 0; f < frames; ++f)
                for (uint64_t& h : oDigests.fChannels)
                {
                    h = (h ^ le32(p)) * 0x100000001b3ull;
                    p += 4;
                }
            left -= frames;
        }
        return true;
    }
}

std::string lineOf(const std::string& iName, const cDigests& iDigests)
{
    std::ostringstream line;
    line << iName << ' ' << iDigests.fFrames << std::hex;
    for (uint64_t h : iDigests.fChannels)
        line << ' ' << h;
    return line.str();
}

// The committed digests of the render named iName; false when the file has none.
bool committedDigests(const std::string& iName, cDigests& oDigests)
{
    std::ifstream in(QRV_RENDER_DIGESTS);
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream words(line);
        std::string name;
        if (!(words >> name) || name != iName)
            continue;
        words >> oDigests.fFrames >> std::hex;
        for (uint64_t h; words >> h;)
            oDigests.fChannels.push_back(h);
        return true;
    }
    return false;
}

class RenderExactness : public testing::TestWithParam<cRender>
{
};

TEST_P(RenderExactness, EveryChannelIsAsBefore)
{
    const cRender& r = GetParam();
    const std::string name = nameOf(r);
    const qrvtest::TempRoot root;
    const std::string out = root.sub("render.wav");
    std::string midi = std::string(QRV_GROOVES_DIR) + "/" + r.fMidi + ".mid";
    if (r.fMidi == std::string(kStrikes))
    {
        midi = root.sub("strikes.mid");
        std::ofstream(midi, std::ios::binary) << strikesMidi();
    }
    std::vector<std::string> args = {QRV_TOOL_PLUGHOST,
                                     "--midi",
                                     midi,
                                     "--out",
                                     out,
                                     "--rate",
                                     std::to_string(r.fRate),
                                     "--block",
                                     std::to_string(r.fBlock),
                                     "--length",
                                     kSeconds};
    if (!r.fInProcess)
        args.insert(args.end(), {"--vst", QRV_VST_PLUGIN});
    if (r.fMainPair)
        args.insert(args.end(), {"--outputs", "0,1"});
    if (!r.fState.empty())
    {
        const std::string chunk = root.sub("state.chunk");
        std::ofstream(chunk, std::ios::binary) << stateChunk(r.fState);
        args.insert(args.end(), {"--chunk", chunk});
    }
    for (const std::string& change : r.fParamAt)
        args.insert(args.end(), {"--param-at", change});
    const qrvtest::cProgramRun run = qrvtest::runProgram(root, args);
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    cDigests rendered;
    std::string error;
    ASSERT_TRUE(digestWav(out, rendered, error)) << name << ": " << error;
    std::remove(out.c_str());

    if (const char* write = std::getenv("QRV_RENDER_DIGESTS_WRITE"))
    {
        std::ofstream(write, std::ios::app) << lineOf(name, rendered) << '\n';
        return;
    }
    cDigests committed;
    ASSERT_TRUE(committedDigests(name, committed)) << "no digests of " << name << " in " << QRV_RENDER_DIGESTS
                                                   << "; this render's: " << lineOf(name, rendered);
    ASSERT_EQ(rendered.fFrames, committed.fFrames) << name << ": the frame count";
    ASSERT_EQ(rendered.fChannels.size(), committed.fChannels.size()) << name << ": the channel count";
    for (size_t c = 0; c < committed.fChannels.size(); ++c)
        EXPECT_EQ(rendered.fChannels[c], committed.fChannels[c])
            << name << ": output channel " << c << " differs";
}

std::vector<cRender> renders()
{
    std::vector<cRender> all;
    for (const char* groove : {"basic", "dense"})
        for (int rate : {44100, 48000, 96000})
            for (bool mainPair : {true, false})
                all.push_back({groove, rate, mainPair, "", 512, {}, {}, false});
    const std::string product = "Brevanic Drums";
    all.push_back({kStrikes, 44100, false, "", 512, {}, {}, false});
    // Set amounts away from the defaults, so a change to how an amount maps shows too.
    all.push_back({"dense",
                   48000,
                   true,
                   "_effects",
                   512,
                   {{"StateProductName", product},
                    {"Fx_Comp_On", "1"},
                    {"Fx_Comp_Amount", "0.8"},
                    {"Fx_Tape_On", "1"},
                    {"Fx_Tape_Amount", "0.7"},
                    {"Fx_Verb_On", "1"},
                    {"Fx_Verb_Amount", "0.4"}},
                   {},
                   false});
    // The hi-hat soloed from the state until its mute comes on at 4 s and goes at 6 s; the snare soloed too
    // and the master volume lowered at 8 s; buffers of an odd size that the switches fall inside.
    all.push_back({"basic",
                   48000,
                   false,
                   "_switches",
                   333,
                   {{"StateProductName", product}, {"Kit_HiHat_Solo", "1"}, {"Kit_Snare_Solo", "1"}},
                   {"192000,Kit_HiHat_Mute,1", "288000,Kit_HiHat_Mute,0", "384000,MasterVolume,0.5"},
                   false});
    // The dense groove with the snare soloed at 2 s and unsoloed at 5 s, the kick muted at 7 s, in
    // process (a solo is no host parameter), in buffers of an odd size.
    all.push_back({"dense",
                   44100,
                   false,
                   "_solo",
                   441,
                   {},
                   {"88200,Kit_Snare_Solo,1", "220500,Kit_Snare_Solo,0", "308700,Kit_Kick_Mute,1"},
                   true});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Grooves, RenderExactness, testing::ValuesIn(renders()),
                         [](const auto& iInfo) { return nameOf(iInfo.param); });

} // namespace
