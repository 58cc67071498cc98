// The default kit's renders, bit for bit as the committed digests hold them (a change that only makes
// the render faster keeps every bit): the grooves make_kit writes, through the plug-in library's entry point
// at three rates, as the main pair and as all 16 outputs. Each output channel's digest (64-bit FNV-1a over
// its samples' 32-bit words) and the frame count are compared with RenderDigests.txt beside this file. With
// QRV_RENDER_DIGESTS_WRITE naming a file, the renders' lines are appended to it instead (how the digests are
// made).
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
#include <string>
#include <vector>

namespace
{
// The stretch rendered of each groove, from its start. The grooves keep one density throughout (the
// basic one some 60 notes every 10 s, the dense one some 216), so 30 s hold their busiest bars, and
// the whole grooves at three rates took minutes in the sanitizer build.
constexpr const char* kSeconds = "30";

struct cRender
{
    const char* fGroove; // a file in the grooves folder, without ".mid"
    int fRate;
    bool fMainPair; // --outputs 0,1; else all outputs
};

std::string nameOf(const cRender& iRender)
{
    return std::string(iRender.fGroove) + "_" + std::to_string(iRender.fRate) +
           (iRender.fMainPair ? "_main" : "_all");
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
    std::vector<std::string> args = {QRV_TOOL_PLUGHOST,
                                     "--vst",
                                     QRV_VST_PLUGIN,
                                     "--midi",
                                     std::string(QRV_GROOVES_DIR) + "/" + r.fGroove + ".mid",
                                     "--out",
                                     out,
                                     "--rate",
                                     std::to_string(r.fRate),
                                     "--length",
                                     kSeconds};
    if (r.fMainPair)
        args.insert(args.end(), {"--outputs", "0,1"});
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
                all.push_back({groove, rate, mainPair});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Grooves, RenderExactness, testing::ValuesIn(renders()),
                         [](const auto& iInfo) { return nameOf(iInfo.param); });

} // namespace
