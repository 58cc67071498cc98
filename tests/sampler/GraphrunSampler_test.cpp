// The sampler in a graph as graphrun builds it: the engine's MIDI chain into "Drums.inMidi", "Drums.Main"
// to the root's output; a hit at frame F sounds from output frame F.
#include "tests/sampler/FakeStack.h"
#include "tests/sampler/KitTestSupport.h"
#include "tools/graphrun/cGraphRun.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SamplerTest;

namespace
{
// Frame 0 at 0.5, then decaying.
class cClickSupplier : public cRampSupplier
{
public:
    // A 20000-frame click at 44.1 kHz.
    cClickSupplier() : cRampSupplier(44100.0f, 20000) {}
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override
    {
        for (int i = 0; i < iCount; ++i)
        {
            const int p = iPosition + i;
            // Both channels get 0.5 × 0.999^p, so frame 0 is 0.5 and the level drops under 0.01
            // after about 3900 frames.
            oLeft[i] = oRight[i] = p >= 0 && p < fLength ? 0.5f * std::pow(0.999f, float(p)) : 0.0f;
        }
        return iCount;
    }
};

const std::string kKit = "OutPortName\nMain\t2\tL\tR\n---\n"
                         "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
                         "Kick\tDrums\tL\tL\tR\n---\nNote\n36\tKick\t036\n";
} // namespace

TEST(GraphrunSampler, HitsSoundFromTheirEventFrames)
{
    auto globals = std::make_shared<cFakeGlobals>();
    cClickSupplier click;
    auto stack = std::make_shared<cFakeStack>();
    stack->fLayer.fAlt[1] = &click;
    globals->fStacks[{1, 36}] = stack;

    std::string text = "rate 44100\nset Drums_Kick_KPSelection 1\ncreate Drums cKVSampler @kit Drums_\n"
                       "connect inMidi Drums.inMidi\nconnect Drums.Main outAudio\nwait-idle\n";
    std::vector<int> frames;
    for (int k = 0; k < 8; ++k)
    {
        // Hits half a second apart, each a different number of frames into its block (22050,
        // 44107, 66164, ...), so offsets other than block starts are covered.
        const int frame = (k + 1) * 22050 + (7 * k) % 64;
        frames.push_back(frame);
        char line[64];
        // A note-on of note 36 at velocity 127 on channel 10 (0x99), with its note-off 1323 frames
        // (30 ms) later.
        std::snprintf(line, sizeof(line), "midi %d 99 24 7F\nmidi %d 89 24 00\n", frame, frame + 1323);
        text += line;
    }
    cGraphScript script;
    parseGraphScript(
        text, [](const std::string&) { return kKit; }, script);
    const std::vector<std::vector<float>> noInput;
    cGraphRun run(script, 44100.0, noInput, 2, globals);
    run.build();
    std::vector<std::vector<float>> out;
    // 9 × 22050 frames rounded to whole blocks of 64 gives 3101 blocks, past the last hit at
    // 176449.
    run.render((9 * 22050) / 64 + 1, out);
    ASSERT_EQ(out.size(), 2u);
    int from = 0;
    for (int frame : frames)
    {
        int first = -1;
        for (int n = from; n < int(out[0].size()); ++n)
            if (std::fabs(out[0][size_t(n)]) >= 0.01f)
            {
                first = n;
                break;
            }
        EXPECT_EQ(first, frame);
        EXPECT_NEAR(out[0][size_t(frame)], 0.5f, 1e-5);
        // The next search starts after this click's 20000 frames are over, so its tail is not
        // taken for the next hit.
        from = frame + 20000;
    }
}
