// The kit the build makes from GMRockKit, played through "cKVSampler" in a graph as graphrun runs the
// generated grooves. Skipped where the build made no kit.
#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "tools/graphrun/GraphrunSound.h"
#include "tools/graphrun/cGraphRun.h"

#include <gtest/gtest.h>

#include <cmath>

#ifdef QRV_GROOVES_DIR
namespace
{
struct cGrooveRun
{
    explicit cGrooveRun(const std::string& iName)
        : fSound(QRV_KIT_DIR), fText(readGraphFile(std::string(QRV_GROOVES_DIR) + "/" + iName + ".graph"))
    {
        parseGraphScript(fText, readGraphFile, fScript);
        fRun = std::make_unique<cGraphRun>(fScript, fScript.fRate, fNoInput, 2, fSound.getGlobals());
        fRun->build();
    }
    Block::cKVSamplerBlock& Block()
    {
        auto block = fRun->getRoot()->getConstruct()->getBlock("Drums");
        return dynamic_cast<Block::cKVSamplerBlock&>(*block);
    }
    cGraphrunSound fSound;
    std::string fText;
    cGraphScript fScript;
    std::vector<std::vector<float>> fNoInput;
    std::unique_ptr<cGraphRun> fRun;
    std::vector<std::vector<float>> fOut;
};
} // namespace

// Every kick of the check groove (velocity 127, step 1) is the decoded sample times the voice gains,
// placed at its event frame; the hits overlap, so the reference is their sum.
TEST(BuiltKitPlay, CheckGrooveEqualsTheDecodedSampleAtEachEventFrame)
{
    cGrooveRun g("check");
    const auto& globals = g.fSound.getGlobals();
    auto stack = globals->findStack(101, globals->strokeTypeNameToId("hit"));
    ASSERT_TRUE(stack);
    iSampleDataLayer* layer = nullptr;
    float top = 0, offset = 0;
    ASSERT_TRUE(stack->PickByPosition(1.0f, &layer, &top, &offset));
    iAESampleDataSupplier* supplier = layer->GetCurrentAlt()[1];
    ASSERT_TRUE(supplier);
    ASSERT_EQ(supplier->GetSampleRate(0), 44100.0f);
    ASSERT_EQ(stack->GetPitchRatio(), 1.0);
    const int length = supplier->GetLength();
    std::vector<float> left(size_t(length) + 64), right(size_t(length) + 64);
    for (int p = 0; p < length;)
        p += std::max(
            1, supplier->ReadStereo(p, std::min(1024, length - p), &left[size_t(p)], &right[size_t(p)]));

    const int frames = 34 * 44100;
    g.fRun->render(frames / 64, g.fOut);
    const cAEKPSlotParams& slot = *g.Block().GetEngine().GetSlots()[0];
    ASSERT_EQ(slot.GetSlot().fName, "Kick");
    const float gain = 1.0f / std::pow(10.0f, top / 20.0f) * stack->GetChannelGains()[1] *
                       slot.fMixer[0].fGains[0] * slot.fLevelGain;
    std::vector<double> reference(g.fOut[0].size(), 0.0);
    for (int k = 0; k < 32; ++k)
    {
        const int frame = (k + 1) * 44100 + (7 * k) % 64;
        for (int n = 0; n < length && frame + n < int(reference.size()); ++n)
            reference[size_t(frame + n)] += double(left[size_t(n)]) * gain;
    }
    for (size_t n = 0; n < reference.size(); ++n)
        ASSERT_NEAR(g.fOut[0][n], reference[n], 1e-5) << n;
}

TEST(BuiltKitPlay, BasicGroovePlaysAndTheClosedHatChokesTheOpenOne)
{
    cGrooveRun g("basic");
    // The open hat sounds on the last eighth of bar 4; the closed hat of bar 5 chokes it.
    const int openHat = 3 * 96000 + 7 * 12000;
    g.fRun->render(openHat / 64 + 4, g.fOut);
    cAEVoicePool& pool = g.Block().GetEngine().GetVoicePool();
    cAEVoice* open = nullptr;
    for (int i = 0; i < pool.fTotalVoiceCount; ++i)
        if (pool.fVoices[i]->IsSounding() && !pool.fVoices[i]->fReleasing &&
            pool.fVoices[i]->fOwnGroup == 'H')
            open = pool.fVoices[i];
    ASSERT_TRUE(open);
    g.fRun->render((4 * 96000 - openHat) / 64 + 2, g.fOut);
    EXPECT_TRUE(open->fReleasing || !open->IsSounding());
    double sum = 0;
    for (float v : g.fOut[0])
        sum += double(v) * v;
    EXPECT_GT(sum, 1.0);
}
#endif
