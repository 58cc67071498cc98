/*
 * Tests for scAEStack, which picks a velocity layer and an alternate within it, gives a gain for
 * the velocity's place in the layer, and evaluates layer amplitude envelopes. cStackFixture builds
 * evenly divided layers whose alternates hold a fake supplier on channel 0 only. The tests cover
 * layer and gain picks by velocity and by position, how alternates rotate, load status and
 * use-count forwarding through a channel mask, and envelope shapes. They also check that picks and
 * envelope evaluation allocate nothing.
 */
#include "platform/audio/KVSampler/scAEStack.h"
#include "tests/sampler/SamplerTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using qrvtest::cFakeSupplier;

// A stack of n layers with evenly spread bounds, VDR vdr each, and alts alternates per layer whose
// channel 0 supplier is taken from suppliers (one per alternate and layer).
struct cStackFixture
{
    // Bounds are 128 * (l + 1) / n - 1. With 4 layers that gives 31, 63, 95, 127. The fixture owns
    // the suppliers, and each alternate points at one of them.
    cStackFixture(int iLayers, float iVDR, int iAlts, float iRange = 0.0f)
    {
        stack.fDynamicRange = iRange;
        stack.fLayers.resize(size_t(iLayers));
        for (int l = 0; l < iLayers; ++l)
        {
            cAEStackLayer& layer = stack.fLayers[size_t(l)];
            layer.fVelocityBound = 128 * (l + 1) / iLayers - 1;
            layer.fVDR = iVDR;
            for (int a = 0; a < iAlts; ++a)
            {
                suppliers.push_back(
                    std::make_unique<cFakeSupplier>("L" + std::to_string(l) + "A" + std::to_string(a)));
                cAEAlternate alt{};
                alt[0] = suppliers.back().get();
                layer.fAlts.push_back(alt);
            }
        }
    }
    scAEStack stack;
    std::vector<std::unique_ptr<cFakeSupplier>> suppliers;
};

struct cVelocityCase
{
    int fVelocity;
    bool fSingle;
    int fLayer;    // expected layer index
    float fGainDb; // expected gain in dB
};

class VelocityPick : public ::testing::TestWithParam<cVelocityCase>
{
};

// Four layers spanning 32 velocities each, with a VDR of 12 dB and a range of 30 dB. The expected
// gain is the case's dB value converted to a linear factor.
TEST_P(VelocityPick, PicksLayerAndGain)
{
    cStackFixture f(4, 12.0f, 1, 30.0f);
    const cVelocityCase c = GetParam();
    float gain = 0.0f;
    iSampleDataLayer* layer = nullptr;
    ASSERT_TRUE(f.stack.GetAltByVelocity(c.fVelocity, c.fSingle, &gain, &layer));
    EXPECT_EQ(layer, &f.stack.fLayers[size_t(c.fLayer)]);
    EXPECT_NEAR(gain, std::pow(10.0f, c.fGainDb / 20.0f), 1e-6f);
}

// Velocity 32 is the bottom of layer 1 (32..63), so -12 dB, and 63 is its top, so 0 dB. With
// single set, the last layer is always used and the full 30 dB range applies: 0 gives -30 and 127
// gives 0.
INSTANTIATE_TEST_SUITE_P(
    Stack, VelocityPick,
    ::testing::Values(cVelocityCase{63, false, 1, 0.0f}, cVelocityCase{32, false, 1, -12.0f},
                      cVelocityCase{0, false, 0, -12.0f}, cVelocityCase{127, false, 3, 0.0f},
                      cVelocityCase{127, true, 3, 0.0f}, cVelocityCase{0, true, 3, -30.0f}));

TEST(Stack, EightLayersDivideTheVelocities)
{
    cStackFixture f(8, 6.0f, 1);
    std::vector<int> bounds;
    for (const cAEStackLayer& layer : f.stack.fLayers)
        bounds.push_back(layer.fVelocityBound);
    EXPECT_EQ(bounds, (std::vector<int>{15, 31, 47, 63, 79, 95, 111, 127}));
}

// A layer that spans one velocity has no span to scale across; the test expects a gain of exactly
// 1.
TEST(Stack, SingleVelocityLayerPlaysAtFullGain)
{
    cStackFixture f(2, 12.0f, 1);
    f.stack.fLayers[0].fVelocityBound = 64;
    f.stack.fLayers[1].fVelocityBound = 65; // holds only velocity 65
    float gain = 0.0f;
    iSampleDataLayer* layer = nullptr;
    ASSERT_TRUE(f.stack.GetAltByVelocity(65, false, &gain, &layer));
    EXPECT_EQ(gain, 1.0f);
}

// With two alternates and a commit after each pick, the pick flips every time.
TEST(Stack, TwoAlternatesAlternateWhenCommitted)
{
    cStackFixture f(1, 0.0f, 2);
    iSampleDataLayer* layer = nullptr;
    float gain;
    int previous = -1;
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(f.stack.GetAltByVelocity(100, false, &gain, &layer));
        const int alt = f.stack.fLayers[0].fCurrentAlt.load();
        EXPECT_NE(alt, previous);
        previous = alt;
        layer->CommitAlt();
    }
}

// Every pick differs from the last committed one. After alternate 0 both 1 and 2 appear, so the
// choice among the others varies.
TEST(Stack, ThreeAlternatesNeverRepeatTheCommittedOne)
{
    cStackFixture f(1, 0.0f, 3);
    iSampleDataLayer* layer = nullptr;
    float gain;
    std::set<int> seenAfterZero;
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE(f.stack.GetAltByVelocity(100, false, &gain, &layer));
        const int alt = f.stack.fLayers[0].fCurrentAlt.load();
        EXPECT_NE(alt, f.stack.fLayers[0].fLastAlt);
        if (f.stack.fLayers[0].fLastAlt == 0)
            seenAfterZero.insert(alt);
        // an uncommitted pick leaves the last alternate as it was
        if (i % 3 != 0)
            layer->CommitAlt();
    }
    EXPECT_EQ(seenAfterZero, (std::set<int>{1, 2}));
}

// Four 10 dB layers over a 40 dB range. Position 0.6 is 0.4 * 40 = 16 dB down: past the top
// layer's 10 dB, then 6 dB into layer 2. That is why top is -10 and offset is -6.
TEST(Stack, PickByPosition)
{
    cStackFixture f(4, 10.0f, 1, 40.0f);
    iSampleDataLayer* layer = nullptr;
    float top = 1.0f, offset = 1.0f;
    ASSERT_TRUE(f.stack.PickByPosition(1.0f, &layer, &top, &offset));
    EXPECT_EQ(layer, &f.stack.fLayers[3]);
    EXPECT_EQ(top, 0.0f);
    EXPECT_EQ(offset, 0.0f);
    ASSERT_TRUE(f.stack.PickByPosition(0.0f, &layer, &top, &offset));
    EXPECT_EQ(layer, &f.stack.fLayers[0]);
    ASSERT_TRUE(f.stack.PickByPosition(0.6f, &layer, &top, &offset)); // 16 dB down: layer 3 of 4
    EXPECT_EQ(layer, &f.stack.fLayers[2]);
    EXPECT_EQ(top, -10.0f);
    EXPECT_NEAR(offset, -6.0f, 1e-5f);
}

// Layers without alternates cannot be picked, and the out layer is left null. GetAlt still returns
// a reference, to an alternate whose suppliers are all null. A default stack with no layers fails
// both picks.
TEST(Stack, LayerWithoutAlternatesIsNoPick)
{
    cStackFixture f(2, 10.0f, 0, 20.0f);
    iSampleDataLayer* layer = nullptr;
    float gain = 0.0f;
    EXPECT_FALSE(f.stack.PickByPosition(1.0f, &layer, nullptr, nullptr));
    EXPECT_FALSE(f.stack.GetAltByVelocity(100, false, &gain, &layer));
    EXPECT_EQ(layer, nullptr);
    const cAEAlternate& empty = f.stack.fLayers[0].GetAlt(3);
    for (iAESampleDataSupplier* s : empty)
        EXPECT_EQ(s, nullptr);
    scAEStack none;
    EXPECT_FALSE(none.PickByPosition(1.0f, &layer, nullptr, nullptr));
    EXPECT_FALSE(none.GetAltByVelocity(100, false, &gain, &layer));
}

TEST(Stack, GetAltTakesTheIndexAsAByte)
{
    cStackFixture f(1, 0.0f, 3);
    // 259 as a byte is 3, and 3 modulo 3 alternates is 0.
    EXPECT_EQ(&f.stack.fLayers[0].GetAlt(259), &f.stack.fLayers[0].fAlts[0]); // byte 3, modulo 3
    EXPECT_EQ(&f.stack.fLayers[0].GetAlt(4), &f.stack.fLayers[0].fAlts[1]);
}

// The sparse count asks only every fourth layer and every second alternate (indices 0 and 4, and 0
// and 2). The full count asks all 8 * 4 = 32. Asking must leave every use count at 0.
TEST(Stack, LoadStatusSparseCountsEveryFourthLayerAndSecondAlternate)
{
    cStackFixture f(8, 6.0f, 4);
    int heads = -1, full = -1, total = -1;
    f.stack.GetLoadStatus(&heads, &full, &total, nullptr, true);
    EXPECT_EQ(total, 4); // layers 1 and 5, alternates 1 and 3
    EXPECT_EQ(heads, 4);
    EXPECT_EQ(full, 4);
    std::vector<std::string> asked;
    for (auto& s : f.suppliers)
        if (!s->fCalls.empty())
            asked.push_back(s->fName);
    EXPECT_EQ(asked, (std::vector<std::string>{"L0A0", "L0A2", "L4A0", "L4A2"}));
    for (auto& s : f.suppliers)
        EXPECT_EQ(s->fUseCount, 0);

    // One unloaded supplier drops the head count to 31 while the total stays 32.
    f.suppliers[0]->fLoaded = false;
    f.stack.GetLoadStatus(&heads, &full, &total, nullptr, false);
    EXPECT_EQ(total, 32);
    EXPECT_EQ(heads, 31);
}

TEST(Stack, MasksAndForwardsUseCountsAndRequests)
{
    cStackFixture f(2, 6.0f, 2);
    cFakeSupplier other("other");
    f.stack.fLayers[0].fAlts[0][2] = &other;
    // The mask is indexed by channel slot. Only slot 2 is set, so only the supplier at channel 2
    // is affected. A null mask reaches every channel.
    const char mask[9] = {0, 0, 1, 0, 0, 0, 0, 0, 0};
    f.stack.ChangeUseCountAll(1, mask);
    EXPECT_EQ(other.fUseCount, 1);
    EXPECT_EQ(f.suppliers[0]->fUseCount, 0);
    f.stack.ChangeUseCountAll(1, nullptr);
    EXPECT_EQ(f.suppliers[3]->fUseCount, 1);
    f.stack.RequestLoadAll(3, 0, 32768, mask);
    ASSERT_EQ(other.fCalls.size(), 1u);
    // The request's arguments reach the supplier unchanged.
    EXPECT_EQ(other.fCalls[0].fA, 3);
    EXPECT_EQ(other.fCalls[0].fC, 32768);
}

// Copies the points into the layer's fixed array and sets the count the evaluation reads.
void SetEnvelope(cAEStackLayer& ioLayer, std::vector<cAEEnvPoint> iPoints)
{
    for (size_t i = 0; i < iPoints.size(); ++i)
        ioLayer.fEnvPoints[i] = iPoints[i];
    ioLayer.fEnvPointCount = int(iPoints.size());
}

cAEStackLayer EnvelopeLayer(std::vector<cAEEnvPoint> iPoints)
{
    cAEStackLayer layer;
    SetEnvelope(layer, iPoints);
    return layer;
}

TEST(Stack, AmpEnvelope)
{
    // Each point is a time, a level and a curve. The cases show that a level of 900 is 90 dB above
    // kAEEnvFloorDb, and that a curve of 500 is linear.
    cAEStackLayer layer = EnvelopeLayer({{0.1f, 900, 500}, {0.5f, 600, 500}});
    const float floor = kAEEnvFloorDb;
    struct
    {
        float fTime;
        float fDb;
    } cases[] = {
        {-1.0f, floor},         {0.0f, floor},         {0.05f, floor + 45.0f}, // rising from 0 to point 0
        {0.1f, floor + 90.0f},  {0.3f, floor + 75.0f}, {0.5f, floor + 60.0f},
        {1.0f, floor},         // falls to 0 at twice the last time
        {1.5f, floor - 60.0f}, // and goes on falling
        {std::nanf(""), floor},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(layer.EvalAmpEnv(c.fTime), c.fDb, 1e-3f) << c.fTime;
    // Evaluation keeps no state between calls: evaluating the same time twice gives the same
    // value.
    EXPECT_EQ(layer.EvalAmpEnv(0.05f), layer.EvalAmpEnv(0.05f)); // the segment search restarts
}

TEST(Stack, ZeroLengthEnvelopeSegmentGivesItsEnd)
{
    // A last point at time 0 makes the falling segment after it zero long: its end (value 0), not 0/0.
    for (const auto& points : {std::vector<cAEEnvPoint>{{0.0f, 500, 500}},
                               std::vector<cAEEnvPoint>{{0.0f, 500, 500}, {0.0f, 700, 500}}})
    {
        cAEStackLayer layer = EnvelopeLayer(points);
        for (float t : {0.0f, 0.5f})
        {
            const float level = layer.EvalAmpEnv(t);
            EXPECT_FALSE(std::isnan(level));
            EXPECT_NEAR(level, kAEEnvFloorDb, 1e-4f);
        }
    }
    // With two points at the same time, evaluating at that time gives the second point's level,
    // +70.
    cAEStackLayer middle = EnvelopeLayer({{0.1f, 500, 500}, {0.1f, 700, 500}, {0.3f, 600, 500}});
    EXPECT_NEAR(middle.EvalAmpEnv(0.1f), kAEEnvFloorDb + 70.0f, 1e-4f);
}

TEST(Stack, EnvelopeShapes)
{
    // Every curve keeps the endpoints at 0 and 1. A curve of 0.5 is the straight line, lower
    // curves bow above it and higher ones below.
    for (float curve : {0.0f, 0.2f, 0.5f, 0.8f, 0.999f})
    {
        EXPECT_NEAR(AEEnvShape(0.0f, curve), 0.0f, 1e-5f) << curve;
        EXPECT_NEAR(AEEnvShape(1.0f, curve), 1.0f, 1e-5f) << curve;
    }
    EXPECT_NEAR(AEEnvShape(0.3f, 0.5f), 0.3f, 1e-6f);
    EXPECT_GT(AEEnvShape(0.3f, 0.2f), 0.3f);
    EXPECT_LT(AEEnvShape(0.3f, 0.8f), 0.3f);
    // At a curve of 1.0 the test expects 1 even at 0.3.
    EXPECT_EQ(AEEnvShape(0.3f, 1.0f), 1.0f);
}

TEST(Stack, FirstAndLastLayerAt140Milliseconds)
{
    cStackFixture f(2, 6.0f, 1);
    SetEnvelope(f.stack.fLayers[0], {{0.14f, 400, 500}});
    SetEnvelope(f.stack.fLayers[1], {{0.14f, 800, 500}});
    // Both evaluations are expected to equal the single point's level, which sits at 140 ms.
    EXPECT_NEAR(f.stack.EvalFirstLayer(), kAEEnvFloorDb + 40.0f, 1e-4f);
    EXPECT_NEAR(f.stack.EvalLastLayer(), kAEEnvFloorDb + 80.0f, 1e-4f);
}

TEST(Stack, PicksAndEnvelopesAllocateNothing)
{
    cStackFixture f(4, 12.0f, 3, 48.0f);
    SetEnvelope(f.stack.fLayers[1], {{0.1f, 900, 300}, {0.5f, 600, 700}});
    // Gives layer 1 three alternates by copying before the no-allocation scope, since the copy
    // itself may allocate.
    f.stack.fLayers[1].fAlts = f.stack.fLayers[2].fAlts;
    qrvtest::NoAllocScope scope;
    float gain = 0.0f, total = 0.0f;
    iSampleDataLayer* layer = nullptr;
    for (int v = 1; v < 128; ++v)
    {
        ASSERT_TRUE(f.stack.GetAltByVelocity(v, false, &gain, &layer));
        layer->CommitAlt();
        // The total only has to be finite; summing the results keeps them in use.
        total += layer->EvalAmpEnv(float(v) * 0.01f) + gain;
        ASSERT_TRUE(f.stack.PickByPosition(float(v) / 127.0f, &layer, nullptr, nullptr));
        total += layer->GetCurrentAlt()[0] ? 1.0f : 0.0f;
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_TRUE(std::isfinite(total));
}
} // namespace
