// The reverb's output, every bit of it: a fingerprint of long noise and impulse runs through each
// network at rates that take every rate mode, odd block sizes (partial groups of four), a one-channel
// call and parameter changes in the middle. At 524200 Hz the ambience's lines wrap around the whole
// memory and come close enough to each other that its lanes run one at a time; at 1529600 Hz (a quarter of
// it inside) two of the hall's comb lines meet that way and its combs run one at a time. The fingerprints
// were taken from the plain scalar networks: a faster one that changes one bit of one sample shows here.
#include "effects/OvexVerbPlugIn.h"
#include "tests/effects/PlugTestSupport.h"

#include <cstdint>
#include <cstring>

namespace
{

using namespace qrvtest;

struct cVerbRun
{
    const char* fType;
    float fRate;
    bool fOneChannel;
    uint64_t fFingerprint;
};

void hashSamples(uint64_t& ioHash, const float* iSamples, int iCount)
{
    for (int i = 0; i < iCount; ++i)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, iSamples + i, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            ioHash ^= (bits >> (8 * b)) & 0xffu;
            ioHash *= 1099511628211ull;
        }
    }
}

// 0.6 s: an impulse, 0.2 s of noise, then the tail; Damp, Diffusion and Decay move at 0.3 s. Blocks
// of 1 to 97 frames.
uint64_t verbFingerprint(const char* iType, float iRate, bool iOneChannel)
{
    auto plug = makePlug(iType, iRate);
    setParam(*plug, "Decay", 0.6f);
    setParam(*plug, "Damp", 0.3f);
    setParam(*plug, "Diffusion", 0.7f);
    const int frames = static_cast<int>(0.6f * iRate);
    const int noiseEnd = frames / 3;
    uint32_t seed = 12345;
    uint64_t hash = 14695981039346656037ull;
    std::vector<float> left(128);
    std::vector<float> right(128);
    int block = 0;
    bool changed = false;
    for (int start = 0; start < frames; ++block)
    {
        const int count = std::min(frames - start, 1 + (block * 37) % 97);
        for (int i = 0; i < count; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            const int frame = start + i;
            left[size_t(i)] = frame == 0 ? 1.0f : frame < noiseEnd ? 0.5f * noise : 0.0f;
            right[size_t(i)] = frame == 0 ? 0.25f : frame < noiseEnd ? 0.3f * noise : 0.0f;
        }
        if (!changed && start >= frames / 2)
        {
            setParam(*plug, "Damp", 0.8f);
            setParam(*plug, "Diffusion", 0.2f);
            setParam(*plug, "Decay", 0.9f);
            changed = true;
        }
        bool silent = false;
        plug->Process(count, false, &silent, left.data(), iOneChannel ? left.data() : right.data());
        hashSamples(hash, left.data(), count);
        if (!iOneChannel)
            hashSamples(hash, right.data(), count);
        start += count;
    }
    return hash;
}

TEST(OvexVerbPlugIn, OutputsKeepEveryBit)
{
    const cVerbRun kRuns[] = {
        {"ambienceVerb", 8000.0f, false, 16201238317464634061ull},
        {"ambienceVerb", 48000.0f, false, 8284824282753568344ull},
        {"ambienceVerb", 48000.0f, true, 4711982398622088935ull},
        {"ambienceVerb", 96000.0f, false, 8292375385308149430ull},
        {"ambienceVerb", 192000.0f, false, 10617888324027492203ull},
        {"ambienceVerb", 400000.0f, false, 11583520125913659409ull},
        {"ambienceVerb", 524200.0f, false, 11927283477906255512ull},
        {"roomVerb", 8000.0f, false, 6692936989747432154ull},
        {"roomVerb", 44100.0f, false, 15260945411785782024ull},
        {"roomVerb", 48000.0f, true, 6652998750612765380ull},
        {"roomVerb", 96000.0f, false, 3638323839336123191ull},
        {"roomVerb", 192000.0f, false, 15419768802521124921ull},
        {"roomVerb", 400000.0f, false, 7485641972096116939ull},
        {"hallVerb", 8000.0f, false, 11524241032089424486ull},
        {"hallVerb", 44100.0f, false, 7084522143560239327ull},
        {"hallVerb", 48000.0f, true, 6129318816092845661ull},
        {"hallVerb", 96000.0f, false, 907133871177494218ull},
        {"hallVerb", 192000.0f, false, 2162853807214587995ull},
        {"hallVerb", 400000.0f, false, 15477373835202148232ull},
        {"hallVerb", 1529600.0f, false, 16652051851720971576ull},
        {"plateVerb", 8000.0f, false, 6299864097219165378ull},
        {"plateVerb", 44100.0f, false, 13548535601140391727ull},
        {"plateVerb", 48000.0f, true, 6716040899770227103ull},
        {"plateVerb", 96000.0f, false, 1841122946001904566ull},
        {"plateVerb", 192000.0f, false, 5025474991350899031ull},
        {"plateVerb", 400000.0f, false, 9361093419817213250ull},
    };
    for (const cVerbRun& run : kRuns)
        EXPECT_EQ(verbFingerprint(run.fType, run.fRate, run.fOneChannel), run.fFingerprint)
            << run.fType << " at " << run.fRate << (run.fOneChannel ? " on one channel" : "");
}

} // namespace
