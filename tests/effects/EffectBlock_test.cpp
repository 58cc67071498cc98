/*
 * Tests the effect block layer: the knob curve helpers, the block factory's type list and
 * parameter binding, and each block type's behaviour through EffectFixture's make, set, value and
 * run helpers. One table of every block type's parameters and defaults, allBlocks, drives the
 * binding test, the finite-value case table and the far-out stress test. Other tests cover
 * disabling leaving audio and memory alone, reading a missing HostTempo as 120, and a steady run
 * with parameter changes that allocates and locks nothing.
 */
#include "effects/EffectDsp.h"
#include "effects/abcResonatorBlock.h"
#include "effects/cChorusBlock.h"
#include "effects/cDelayBlock.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace
{

using namespace qrvtest;

struct cCurveCase
{
    float fKnob;
    float fExpected;
};

class EffectBlockKnobToFrequency : public ::testing::TestWithParam<cCurveCase>
{
};

TEST_P(EffectBlockKnobToFrequency, Is20TimesAThousandToTheKnob)
{
    // 20 * 1000^knob: a knob of 0.5 gives 20 * 31.6228 = 632.456 Hz; the tolerance is relative,
    // 1e-5 of the expected value.
    EXPECT_NEAR(Block::KnobToFrequency(GetParam().fKnob), GetParam().fExpected, GetParam().fExpected * 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Curve, EffectBlockKnobToFrequency,
                         ::testing::Values(cCurveCase{0.0f, 20.0f}, cCurveCase{0.5f, 632.456f},
                                           cCurveCase{1.0f, 20000.0f}));

class EffectBlockApplyKnobTaper : public ::testing::TestWithParam<float>
{
};

TEST_P(EffectBlockApplyKnobTaper, GivesZeroTheMiddleAndOne)
{
    // Whatever the middle, the taper maps 0 to 0, 0.5 to that middle and 1 to 1.
    const float middle = GetParam();
    EXPECT_EQ(Block::ApplyKnobTaper(0.0f, middle), 0.0f);
    EXPECT_NEAR(Block::ApplyKnobTaper(0.5f, middle), middle, 1e-7f);
    EXPECT_NEAR(Block::ApplyKnobTaper(1.0f, middle), 1.0f, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Middles, EffectBlockApplyKnobTaper, ::testing::Values(0.1f, 0.0390625f, 0.3f));

TEST(EffectBlockHoldValue, ClampsAndTakesTheLowEndForNotANumber)
{
    EXPECT_EQ(Block::HoldValue(2.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(Block::HoldValue(-2.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(Block::HoldValue(0.25f, 0.0f, 1.0f), 0.25f);
    // NaN takes the low end of the range rather than propagating.
    EXPECT_EQ(Block::HoldValue(std::nanf(""), 0.0f, 1.0f), 0.0f);
    // Frame counts saturate at the int32 range, and negative or NaN counts become 0.
    EXPECT_EQ(Block::saturateFrames(1e30), INT32_MAX);
    EXPECT_EQ(Block::saturateFrames(-5.0), 0);
    EXPECT_EQ(Block::saturateFrames(std::nan("")), 0);
}

class EffectBlockTypes : public EffectFixture
{
};

TEST_F(EffectBlockTypes, TheFactoryListsTheEffectTypes)
{
    const std::vector<std::string> names = fFactory->getTypeNames();
    for (const char* type :
         {"cBitColor", "cChorus", "cDelay", "cNoise", "cPhaser", "cReso12", "cResoX", "cTremolo"})
        EXPECT_NE(std::find(names.begin(), names.end(), type), names.end()) << type;
}

TEST_F(EffectBlockTypes, SharedParametersAreCreatedWithZeroAndSharedByTwoPrefixes)
{
    // The shared parameters don't exist until a block that needs them is made.
    EXPECT_EQ(fStore->lookupId("XMod"), -1);
    EXPECT_EQ(fStore->lookupId("FX_ResetCounter"), -1);
    make("cChorus", "C1_");
    make("cDelay", "D1_");
    const int xmod = fStore->lookupId("XMod");
    const int reset = fStore->lookupId("FX_ResetCounter");
    ASSERT_NE(xmod, -1);
    ASSERT_NE(reset, -1);
    EXPECT_EQ(value("XMod"), 0.0f);
    EXPECT_EQ(value("FX_ResetCounter"), 0.0f);
    set("C1_Mix", 0.9f);
    make("cChorus", "C2_");
    make("cDelay", "D2_");
    // Making more blocks reuses the shared ids, while prefixed parameters stay separate per block.
    EXPECT_EQ(fStore->lookupId("XMod"), xmod);
    EXPECT_EQ(fStore->lookupId("FX_ResetCounter"), reset);
    EXPECT_NE(fStore->lookupId("C1_Mix"), fStore->lookupId("C2_Mix"));
    // C2_Mix starts at its default of 0.5 however C1_Mix was set.
    EXPECT_EQ(value("C2_Mix"), 0.5f);
    EXPECT_EQ(value("C1_Mix"), 0.9f);
}

// "HostTempo" is the engine's: a delay in a store without it neither creates it nor fails, and syncs to
// the engine's own default of 120.
TEST(EffectBlockHostTempo, IsLookedUpOnlyAndReadsAs120WhenAbsent)
{
    auto store = Model::createStore(256);
    auto handle = store->createObserverHandle(nullptr, false);
    std::shared_ptr<Block::iBlock> block;
    Block::createBlockFactory()->create(
        block, Block::cBlockSpec("Root/D_", "cDelay", store, handle, handle, "D_", "", true, true, nullptr));
    auto* delay = dynamic_cast<Block::cDelayBlock*>(block.get());
    ASSERT_NE(delay, nullptr);
    // The delay looks HostTempo up without creating it.
    EXPECT_EQ(store->lookupId("HostTempo"), -1);
    delay->prepare(48000.0, 64);
    store->setFloat(store->lookupId("D_TempoSync"), 1.0f);
    store->setFloat(store->lookupId("D_Time"), 0.25f);
    // With HostTempo absent, the 0.5 s expected here is computed at the 120 BPM default.
    EXPECT_NEAR(delay->echoTime(), 0.5, 1e-9);
}

// Every block type with its parameters (the shared ones it reads included) and their defaults.
struct cBlockParams
{
    const char* fType;
    // Names starting with '/' are shared parameters used without the block's prefix.
    std::vector<std::pair<const char*, float>> fParams;
};

const std::vector<cBlockParams>& allBlocks()
{
    static const std::vector<cBlockParams> blocks = {
        {"cBitColor",
         {{"Enable", 0.0f},
          {"Mix", 1.0f},
          {"DegradeSR", 0.5f},
          {"BitDepth", 1.0f},
          {"DegradeModRate", 0.1f},
          {"DegradeModDepth", 0.1f},
          {"Alias", 0.2f},
          {"Feedback", 0.5f},
          {"XMod2Feedback", 0.5f},
          {"XMod2SR", 0.5f},
          {"XMod2Mix", 0.5f}}},
        {"cChorus",
         {{"Enable", 0.0f},
          {"Voices", 5.0f},
          {"Rate", 0.5f},
          {"Depth", 0.5f},
          {"Mix", 0.5f},
          {"XMod2Mix", 0.0f},
          {"FilterLo", 0.0f},
          {"FilterHi", 1.0f},
          {"Alternate", 0.0f},
          {"StereoWidth", 0.5f},
          {"/XMod", 0.0f}}},
        {"cDelay",
         {{"Enable", 0.0f},
          {"Time", 0.43f},
          {"Level", 0.67f},
          {"Swing", 0.5f},
          {"PingPong", 0.5f},
          {"TempoSync", 0.0f},
          {"Filter_Hi", 1.0f},
          {"Filter_Lo", 0.0f},
          {"/HostTempo", 120.0f},
          {"/FX_ResetCounter", 0.0f}}},
        {"cNoise",
         {{"Enable", 0.0f},
          {"NoiseType", 0.0f},
          {"NoiseLevel", 0.75f},
          {"GateLevel", 0.45f},
          {"DecayTime", 0.6f},
          {"/NoteOnCount", 0.0f}}},
        {"cPhaser",
         {{"Enable", 0.0f},
          {"Stages", 20.0f},
          {"Phase", 0.33f},
          {"Feedback", 0.75f},
          {"XMod2Feedback", 0.0f},
          {"ModShape", 0.0f},
          {"ModShapeInvert", 0.0f},
          {"ModRate", 0.5f},
          {"ModDepth", 0.7f},
          {"ModStereo", 1.0f},
          {"TempoSync", 0.0f},
          {"Level", 1.0f},
          {"XMod2Level", 0.0f},
          {"/XMod", 0.0f},
          {"/HostTempo", 120.0f},
          {"/HostPositionBeat", 0.0f},
          {"/HostPositionFrac", 0.0f}}},
        {"cReso12",
         {{"Enable", 0.0f},
          {"Decay", 0.8f},
          {"Dampen", 0.3f},
          {"Soften", 0.75f},
          {"Transpose", 0.5f},
          {"Level", 0.15f},
          {"/Tuning_Master", 0.5f},
          {"/XMod", 0.0f}}},
        {"cResoX",
         {{"Enable", 0.0f},
          {"StringCount", 12.0f},
          {"Tuning_00", 55.0f},
          {"Tuning_01", 58.2704659f},
          {"Tuning_02", 61.735405f},
          {"Tuning_03", 65.406395f},
          {"Tuning_04", 69.2956543f},
          {"Tuning_05", 73.4161835f},
          {"Tuning_06", 77.7817459f},
          {"Tuning_07", 82.4068832f},
          {"Tuning_08", 87.307045f},
          {"Tuning_09", 92.4986038f},
          {"Tuning_10", 97.9988556f},
          {"Tuning_11", 103.826164f},
          {"Decay", 0.8f},
          {"Dampen", 0.3f},
          {"Soften", 0.75f},
          {"Level", 0.15f},
          {"XMod2Level", 0.75f},
          {"/XMod", 0.0f}}},
        {"cTremolo",
         {{"Enable", 0.0f},
          {"Rate", 0.4f},
          {"Shape", 0.0f},
          {"ShapeInvert", 0.0f},
          {"Depth", 0.5f},
          {"XMod2Depth", 0.6f},
          {"FilterEnable", 0.0f},
          {"FilterCutoff", 0.46875f},
          {"FilterDepth", 0.6f},
          {"XMod2FilterCutoff", 0.5f},
          {"XMod2FilterDepth", 0.8f},
          {"PannerDepth", 0.0f},
          {"XMod2PannerDepth", 0.5f},
          {"TempoSync", 0.0f},
          {"/XMod", 0.0f},
          {"/HostTempo", 120.0f},
          {"/HostPositionBeat", 0.0f},
          {"/HostPositionFrac", 0.0f}}},
    };
    return blocks;
}

class EffectBlockEnable : public EffectFixture, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(EffectBlockEnable, OffReturnsTheInputBitForBitAndKeepsTheMemory)
{
    // Two identical blocks run the same noise while enabled, so their memory matches before one is
    // switched off.
    auto block = make(GetParam(), "E_");
    auto twin = make(GetParam(), "T_");
    set("E_Enable", 1.0f);
    set("T_Enable", 1.0f);
    cNoise noise;
    // Both run the same noise; then one is switched off for a while on other noise.
    for (int b = 0; b < 30; ++b)
    {
        cEffectBuffers a;
        noise.fill(a);
        cEffectBuffers copy = a;
        run(*block, a);
        run(*twin, copy);
    }
    set("E_Enable", 0.0f);
    for (int b = 0; b < 5; ++b)
    {
        cEffectBuffers in;
        noise.fill(in);
        cEffectBuffers out = in;
        // While off, the value passed to run comes back unchanged and both channels equal the
        // input bitwise.
        EXPECT_EQ(run(*block, out, 0.5f), 0.5f);
        EXPECT_EQ(out.fLeft, in.fLeft);
        EXPECT_EQ(out.fRight, in.fRight);
    }
    // The memory stays as it was: the LFO phases and the line positions did not move.
    if (auto* chorus = dynamic_cast<Block::cChorusBlock*>(block.get()))
    {
        EXPECT_EQ(chorus->voice(1).fPhase, dynamic_cast<Block::cChorusBlock*>(twin.get())->voice(1).fPhase);
    }
    if (auto* delay = dynamic_cast<Block::cDelayBlock*>(block.get()))
    {
        auto* other = dynamic_cast<Block::cDelayBlock*>(twin.get());
        // The write offset inside each line is compared, since each block owns a separate buffer
        // and raw pointers would differ.
        EXPECT_EQ(delay->channel(0).fOnBeat.fPosition - delay->channel(0).fOnBeat.fSamples,
                  other->channel(0).fOnBeat.fPosition - other->channel(0).fOnBeat.fSamples);
        // The first 4096 samples of both swing lines must be equal, so nothing was written into
        // them while off.
        EXPECT_EQ(
            std::vector<float>(delay->channel(1).fSwing.fSamples, delay->channel(1).fSwing.fSamples + 4096),
            std::vector<float>(other->channel(1).fSwing.fSamples, other->channel(1).fSwing.fSamples + 4096));
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, EffectBlockEnable,
                         ::testing::Values("cChorus", "cDelay", "cNoise", "cPhaser", "cResoX", "cTremolo"));

TEST_F(EffectBlockTypes, ParametersAreBoundInOrderWithTheirDefaults)
{
    for (const cBlockParams& block : allBlocks())
    {
        const std::string prefix = std::string("P") + block.fType + "_";
        make(block.fType, prefix);
        int previous = -1;
        for (const auto& [name, initial] : block.fParams)
        {
            // Shared parameters carry no prefix and are skipped here.
            if (name[0] == '/')
                continue;
            const int id = fStore->lookupId((prefix + name).c_str());
            ASSERT_NE(id, -1) << prefix + name;
            // Ids must rise in table order, so the table's order is the order the block binds its
            // parameters.
            EXPECT_GT(id, previous) << prefix + name;
            previous = id;
            EXPECT_EQ(fStore->getFloat(id), initial) << prefix + name;
        }
    }
}

struct cFiniteCase
{
    const char* fType;
    const char* fParam;
    float fDefault;
    float fValue;
    // A setting both blocks run with, so that a path the defaults leave idle meets the value too.
    const char* fContext = nullptr;
    float fContextValue = 0.0f;
};

// Builds a unique test name from type, parameter, optional context and case index, with every
// character that is not alphanumeric made '_'; for example cDelay, "/HostTempo", case 7 gives
// "cDelay__HostTempo_7".
std::string caseName(const ::testing::TestParamInfo<cFiniteCase>& iInfo)
{
    std::string name = std::string(iInfo.param.fType) + "_" + iInfo.param.fParam + "_" +
                       (iInfo.param.fContext ? std::string(iInfo.param.fContext) + "_" : std::string()) +
                       std::to_string(iInfo.index);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

std::vector<cFiniteCase> finiteCases()
{
    std::vector<cFiniteCase> cases;
    // Eleven values per parameter: NaN, both infinities, huge finite values, just outside 0 to 1,
    // a tiny positive and zero.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e30f,
                            -1e30f,
                            std::numeric_limits<float>::max(),
                            -1.0f,
                            2.0f,
                            1.125f,
                            1e-30f,
                            0.0f};
    for (const cBlockParams& block : allBlocks())
        for (const auto& [name, initial] : block.fParams)
            for (float value : values)
                cases.push_back(cFiniteCase{block.fType, name, initial, value});
    // The phaser's smoothed shapes are off at the defaults.
    const std::pair<const char*, float> contexts[][2] = {{{"cPhaser", 0.0f}, {"ModShape", 2.0f}}};
    for (const auto& context : contexts)
        for (const cBlockParams& block : allBlocks())
            if (std::string(block.fType) == context[0].first)
                for (const auto& [name, initial] : block.fParams)
                    if (std::string(name) != context[1].first)
                        for (float value : values)
                            cases.push_back(cFiniteCase{block.fType, name, initial, value, context[1].first,
                                                        context[1].second});
    return cases;
}

class EffectBlockFiniteValues : public EffectFixture, public ::testing::WithParamInterface<cFiniteCase>
{
protected:
    // Shared parameters drop the '/' and are used bare, others get the block's prefix.
    std::string nameOf(const std::string& iPrefix) const
    {
        const char* param = GetParam().fParam;
        return param[0] == '/' ? std::string(param + 1) : iPrefix + param;
    }
};

// Any finite value keeps the output finite; a value that is not finite reads as the default; and once the
// value is back at its default, the block sounds as an undisturbed twin does.
TEST_P(EffectBlockFiniteValues, KeepTheOutputFiniteAndComeBack)
{
    const cFiniteCase& item = GetParam();
    // For NaN the parameter is created holding NaN before the block is made, so the block meets
    // the value from its creation.
    if (std::isnan(item.fValue)) // created so
        Model::findOrCreateFloatObject(fStore, nameOf("B_").c_str(), item.fValue);
    auto block = make(item.fType, "B_");
    auto twin = make(item.fType, "T_");
    set("B_Enable", 1.0f);
    set("T_Enable", 1.0f);
    set("B_TempoSync", 1.0f);
    set("T_TempoSync", 1.0f);
    set("B_HiddenEnable", 1.0f);
    set("T_HiddenEnable", 1.0f);
    if (item.fContext != nullptr)
    {
        set(std::string("B_") + item.fContext, item.fContextValue);
        set(std::string("T_") + item.fContext, item.fContextValue);
    }
    set(nameOf("B_"), item.fValue);
    // The resonators' strings ring for seconds and their fades always complete: they are compared by
    // what they compute from their parameters, not by their sound.
    auto* resonator = dynamic_cast<Block::abcResonatorBlock*>(block.get());
    auto* resonatorTwin = dynamic_cast<Block::abcResonatorBlock*>(twin.get());
    cNoise noise;
    int64_t played = 0;
    auto runBoth = [&](bool iCompare)
    {
        // The host plays at 120 BPM, so a synced block that stood still locks on again.
        const double beats = static_cast<double>(played) * 2.0 / 48000.0;
        set("HostPositionBeat", static_cast<float>(std::floor(beats)));
        set("HostPositionFrac", static_cast<float>(beats - std::floor(beats)));
        played += kFrames;
        cEffectBuffers a;
        noise.fill(a);
        cEffectBuffers b = a;
        run(*block, a);
        run(*twin, b);
        for (int i = 0; i < kFrames; ++i)
        {
            ASSERT_TRUE(std::isfinite(a.fLeft[i]) && std::isfinite(a.fRight[i])) << "frame " << i;
            // Resonators are compared only for finiteness here; their targets and strings are
            // checked at the end.
            if (iCompare && resonator == nullptr)
            {
                ASSERT_NEAR(a.fLeft[i], b.fLeft[i], 1e-4f) << "frame " << i;
                ASSERT_NEAR(a.fRight[i], b.fRight[i], 1e-4f) << "frame " << i;
            }
        }
    };
    for (int b = 0; b < 100; ++b)
        runBoth(false);
    // A failed ASSERT inside the lambda returns only from the lambda, so the test checks for a
    // fatal failure and stops.
    if (::testing::Test::HasFatalFailure())
        return;
    // Back at the default, from a re-enable (which clears what the blocks clear) on.
    set(nameOf("B_"), item.fDefault);
    set("B_TempoSync", 1.0f);
    set("B_Enable", 0.0f);
    set("T_Enable", 0.0f);
    runBoth(false);
    set("B_Enable", 1.0f);
    set("T_Enable", 1.0f);
    // 48000 frames are two beats at 120 BPM, a jump both synced blocks follow in step.
    played += 48000; // a jump of half a bar, which both synced phases follow
    // The slowest ramp (the phaser's level, 0 to 1) takes 109 blocks.
    for (int b = 0; b < 250; ++b)
        runBoth(b >= 150);
    // The resonators must compute the same dry and wet targets and the same period and gain for
    // every string as their twin.
    if (resonator != nullptr && std::string(item.fParam) != "Enable")
    {
        EXPECT_EQ(resonator->dryTarget(), resonatorTwin->dryTarget());
        EXPECT_EQ(resonator->wetTarget(), resonatorTwin->wetTarget());
        for (int i = 0; i < Block::cAEResonatorChannel::kStrings; ++i)
        {
            EXPECT_EQ(resonator->channel(0).fStrings[i].fPeriod,
                      resonatorTwin->channel(0).fStrings[i].fPeriod)
                << i;
            EXPECT_EQ(resonator->channel(0).fStrings[i].fGain, resonatorTwin->channel(0).fStrings[i].fGain)
                << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EffectBlockFiniteValues, ::testing::ValuesIn(finiteCases()), caseName);

// Every parameter far out at once, at the lowest and the highest rate a host runs: the output stays finite.
TEST_F(EffectBlockTypes, AllParametersFarOutAtOnceStayFiniteAtExtremeRates)
{
    for (const double rate : {8000.0, 384000.0})
        for (const float far : {1e30f, -1e30f, 2.0f, -1.0f})
            for (const cBlockParams& block : allBlocks())
            {
                // The prefix encodes the rate and which far value was used (1e30 gives 1, -1e30
                // gives 0, 2 gives 3, -1 gives 4), since every block in the loop shares the
                // fixture's store and needs its own names.
                const std::string prefix =
                    "R" + std::to_string(static_cast<int>(rate)) + "_" +
                    std::to_string(static_cast<int>(far > 0) + 2 * (far == 2.0f) + 4 * (far == -1.0f)) +
                    block.fType + "_";
                auto effect = make(block.fType, prefix, rate);
                int i = 0;
                // Alternating signs across parameters, so neighbouring parameters are pushed to
                // opposite ends.
                for (const auto& [name, initial] : block.fParams)
                    if (name[0] != '/')
                        set(prefix + name, i++ % 2 == 0 ? far : -far);
                set(prefix + "Enable", 1.0f);
                set(prefix + "HiddenEnable", 1.0f);
                set(prefix + "TempoSync", 1.0f);
                cNoise noise;
                for (int b = 0; b < 100; ++b)
                {
                    cEffectBuffers buffers;
                    noise.fill(buffers);
                    run(*effect, buffers);
                    for (int k = 0; k < kFrames; ++k)
                        ASSERT_TRUE(std::isfinite(buffers.fLeft[k]) && std::isfinite(buffers.fRight[k]))
                            << block.fType << " at " << rate << " with " << far << ", block " << b;
                }
            }
}

TEST_F(EffectBlockTypes, SteadyStateAllocatesNothing)
{
    // All seven block types run together, so allocations in any of them would be counted.
    auto bits = make("cBitColor", "B_");
    auto chorus = make("cChorus", "C_");
    auto delay = make("cDelay", "D_");
    auto tremolo = make("cTremolo", "T_");
    auto phaser = make("cPhaser", "P_");
    auto reso12 = make("cReso12", "R_");
    auto resoX = make("cResoX", "X_");
    set("R_Enable", 1.0f);
    set("X_Enable", 1.0f);
    for (const char* name : {"B_Enable", "C_Enable", "D_Enable", "T_Enable", "T_FilterEnable", "P_Enable"})
        set(name, 1.0f);
    set("P_Stages", 200.0f); // 104 stages
    set("T_PannerDepth", 0.7f);
    cNoise noise;
    cEffectBuffers buffers;
    // Ids are looked up before the scope opens, so the lookups are not counted.
    const int reset = fStore->lookupId("FX_ResetCounter");
    const int time = fStore->lookupId("D_Time");
    const int voices = fStore->lookupId("C_Voices");
    const int depth = fStore->lookupId("C_Depth");
    const int enable = fStore->lookupId("D_Enable");
    const int filter = fStore->lookupId("C_FilterHi");
    const int tremoloDepth = fStore->lookupId("T_FilterDepth");
    const int phaserShape = fStore->lookupId("P_ModShape");
    const int hiddenEnable = fStore->lookupId("R_HiddenEnable");
    const int stringCount = fStore->lookupId("X_StringCount");
    double sum = 0.0;
    // From here until end(), allocations and locks are counted; all setup above is outside the
    // count.
    NoAllocScope noAlloc;
    for (int b = 0; b < 1000; ++b)
    {
        // Changes spread across the 1000 blocks: delay time, chorus voices, depth and filter, a
        // delay switch off and on, a reset, tremolo filter depth and phaser shape.
        if (b % 100 == 10)
            fStore->setFloat(time, 0.2f + 0.001f * static_cast<float>(b));
        if (b % 100 == 30)
            fStore->setFloat(voices, static_cast<float>(1 + b / 100));
        if (b % 50 == 0)
            fStore->setFloat(depth, 0.001f * static_cast<float>(b));
        if (b % 100 == 40)
            fStore->setFloat(filter, 0.5f);
        if (b == 300)
            fStore->setFloat(enable, 0.0f);
        if (b == 310)
            fStore->setFloat(enable, 1.0f);
        if (b == 600)
            fStore->setFloat(reset, 1.0f);
        if (b % 100 == 50)
            fStore->setFloat(tremoloDepth, 0.001f * static_cast<float>(b));
        if (b % 100 == 60)
            fStore->setFloat(phaserShape, static_cast<float>(b / 100));
        // Reso12 fades in, out (502 blocks) and rings out; ResoX changes its string count.
        if (b % 300 == 0)
            fStore->setFloat(hiddenEnable, b % 600 == 0 ? 1.0f : 0.0f);
        // String counts cycle through b % 13, 0 to 12.
        if (b % 100 == 70)
            fStore->setFloat(stringCount, static_cast<float>(b % 13));
        for (Block::abcFilter* block :
             {bits.get(), chorus.get(), delay.get(), tremolo.get(), phaser.get(), reso12.get(), resoX.get()})
        {
            noise.fill(buffers);
            // Every tenth block silent, for the tails.
            run(*block, buffers, b % 10 == 9 ? 0.0f : 1.0f);
            // A nonzero sum shows the blocks produced sound, so the zero counts do not come from
            // blocks that did nothing.
            sum += std::fabs(buffers.fLeft[5]);
        }
    }
    noAlloc.end();
    EXPECT_EQ(noAlloc.allocations(), 0u);
    EXPECT_EQ(noAlloc.locks(), 0u);
    EXPECT_GT(sum, 0.0);
}

} // namespace
