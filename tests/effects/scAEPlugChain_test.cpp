// Chain tables: loading and its errors, scales, switch windows, bindings and processing.
#include "effects/cAEGainPlug.h"
#include "effects/scAEPlugChain.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/ZRExceptions.h"
#include "tests/effects/PlugTestSupport.h"
#include "tests/support/ForwardingStore.h"

#include <cmath>
#include <limits>

namespace
{

using namespace qrvtest;

// A store that forwards to a real one, hands out no id for names beginning with "glob" (as a store
// that cannot give one would) and counts listener registrations.
class cCountingStore : public ForwardingStore
{
public:
    cCountingStore() : ForwardingStore(1024) {}
    int createObject(const char* iName, int iKind) override
    {
        return std::string(iName).rfind("glob", 0) == 0 ? -1 : ForwardingStore::createObject(iName, iKind);
    }
    void addListener(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
                     Model::iObserver* iTarget) override
    {
        ++fListeners;
        ForwardingStore::addListener(iHandle, iId, iUserId, iTarget);
    }

    int fListeners = 0;
};

class scAEPlugChainTest : public ::testing::Test
{
protected:
    std::shared_ptr<scAEPlugChain> load(const std::string& iRows, bool iStereo = true)
    {
        auto chain =
            scAEPlugChain::Load(u"proc", "plug\tparam\tvalue\n" + iRows, iStereo, "C_", fStore, true, true);
        chain->Prepare(48000.0f, 64, iStereo);
        return chain;
    }
    void set(const char* iName, float iValue)
    {
        fStore->setFloat(Model::findOrCreateFloatObject(fStore, iName, 0.0f), iValue);
    }
    // One block of a constant through the chain; returns the left output at frame 63.
    float through(scAEPlugChain& ioChain, float iValue = 1.0f)
    {
        cStereo buffers(64, iValue);
        bool silent = false;
        ioChain.Process(64, false, &silent, buffers.fLeft.data(), buffers.fRight.data());
        return buffers.fLeft[63];
    }

    std::shared_ptr<cCountingStore> fCounting = std::make_shared<cCountingStore>();
    std::shared_ptr<Model::iStore> fStore = fCounting;
    std::shared_ptr<scAEPlugChain> reducingCompressor();
};

struct cErrorCase
{
    const char* fRows;
    const char* fMessage;
};

class scAEPlugChainErrors : public scAEPlugChainTest, public ::testing::WithParamInterface<cErrorCase>
{
};

TEST_P(scAEPlugChainErrors, RefusesTheTableWithItsText)
{
    try
    {
        load(GetParam().fRows);
        FAIL() << "loaded";
    }
    catch (const xZRFormatException& e)
    {
        EXPECT_EQ(std::string(e.what()), std::string("Invalid plug-chain file: proc ") + GetParam().fMessage);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, scAEPlugChainErrors,
    ::testing::Values(
        cErrorCase{"\tfreq\t1\n", "(missing plug column) (row 2, column 1)"},
        cErrorCase{"gain\t\t1\n", "(missing param column) (row 2, column 2)"},
        cErrorCase{"gain\tdb\n", "(missing value column) (row 2, column 3)"},
        cErrorCase{"gain\tdb\t1\tx\n", "(invalid min value) (row 2, column 4)"},
        cErrorCase{"gain\tdb\t1\tnan\n", "(invalid min value) (row 2, column 4)"},
        cErrorCase{"gain\tdb\t1\t0\t-inf\n", "(invalid max value) (row 2, column 5)"},
        cErrorCase{"lp12\tfreq\tF\t\t\tlog\n", "(log scale min or max cannot be 0) (row 2)"},
        cErrorCase{"lp12\tfreq\tF\t-1\t10\tlog\n", "(log scale min and max must have same sign) (row 2)"},
        cErrorCase{"lp12\tfreq\tF\t0\t10\tplog\n", "(plog scale min or max cannot be 0) (row 2)"},
        cErrorCase{"lp12\tfreq\tF\t1\t-10\tplog\n", "(plog scale min and max must have same sign) (row 2)"},
        cErrorCase{"lp12\tfreq\tF\t1\t10\tsym\n", "(expected curve value) (row 2, column 7)"},
        cErrorCase{"lp12\tfreq\tF\t1\t10\tsym\tinf\n", "(expected curve value) (row 2, column 7)"},
        cErrorCase{"lp12\tfreq\tF\t1\t10\tquad\n", "(unknown scale) (row 2, column 6)"},
        cErrorCase{"nope\tfreq\t1\n", "(cannot find plug: nope) (row 2, column 1)"},
        cErrorCase{"-\tfreq\t1\n", "(missing first plug-name) (row 2, column 1)"},
        cErrorCase{"satLimit\t<0\tM\t1\t2\tsqr\n", "(scale on feedback not supported) (row 2, column 6)"},
        cErrorCase{"gain\t<0\tM\n", "(invalid feedback number: <0) (row 2, column 2)"},
        cErrorCase{"satLimit\t<1\tM\n", "(invalid feedback number: <1) (row 2, column 2)"},
        cErrorCase{"satLimit\t<0\t^globM\n", "('^' feedback not a global feedback: globM) (row 2, column 2)"},
        cErrorCase{"gain\tvolume\t1\n", "(unknown param: volume) (row 2, column 2)"},
        cErrorCase{"gain\t2\t1\n", "(unknown param: 2) (row 2, column 2)"},
        cErrorCase{"gain\tgain\t150\n", "(constant value out of range: 150) (row 2, column 3)"},
        cErrorCase{"gain\tdb\tnan\n", "(constant value out of range: nan) (row 2, column 3)"},
        cErrorCase{"gain\tdb\t^globP\n", "('^' parameter not a global parameter: globP) (row 2, column 4)"},
        // Two faults in a row: the earlier check speaks; rows without cells are counted, not read.
        cErrorCase{"nope\tdb\t1\tx\n", "(invalid min value) (row 2, column 4)"},
        cErrorCase{"nope\tdb\t1\t\t\tquad\n", "(unknown scale) (row 2, column 6)"},
        cErrorCase{"gain\tdb\t-6\n\nhp6\tq\t1\n", "(unknown param: q) (row 4, column 2)"}));

TEST_F(scAEPlugChainTest, HeaderOnlyIsAnEmptyChainThatPassesTheBuffers)
{
    auto chain = scAEPlugChain::Load(u"proc", "gain\tdb\t-6\n", true, "C_", fStore, true, true);
    chain->Prepare(48000.0f, 64, true);
    chain->Reset();
    EXPECT_EQ(chain->GetNumPlugs(), 0);
    EXPECT_EQ(through(*chain, 0.25f), 0.25f);
}

TEST_F(scAEPlugChainTest, ConstantRowSetsThePlug)
{
    auto chain = load("gain\tdb\t-6\n");
    EXPECT_NEAR(through(*chain), 0.5011872f, 1e-6f);
}

// A constant written as the row's own min or max is in range, though neither decimal is a float.
TEST_F(scAEPlugChainTest, ConstantAtADecimalEndOfTheRowsRange)
{
    auto chain = load("gain\tdb\t0.1\t0.1\t1\ngain\tdb\t-0.3\t-1\t-0.3\n");
    EXPECT_NEAR(through(*chain), std::pow(10.0f, -0.2f / 20.0f), 1e-5f);
}

TEST_F(scAEPlugChainTest, TwoRowsOnOneParameterOneListenerBothDrivenInOrder)
{
    auto chain = load("gain\tgain\tG\t0\t1\n-\tdb\tG\t-20\t0\n-\tgain\t(G)\t0\t2\n");
    EXPECT_EQ(fCounting->fListeners, 1);
    set("C_G", 0.5f);
    through(*chain); // dispatches; the gain glides from 0
    for (int b = 0; b < 300; ++b)
        through(*chain);
    // The third row wins over the first: gain 1, db -10.
    EXPECT_NEAR(through(*chain), std::pow(10.0f, -0.5f), 1e-5f);
    EXPECT_GE(fStore->lookupId("C_G.Default"), 0);
}

TEST_F(scAEPlugChainTest, ValueThatIsNotANumberLeavesTheBindings)
{
    auto chain = load("gain\tdb\tD\t-20\t0\n");
    set("C_D", 0.5f);
    for (int b = 0; b < 300; ++b)
        through(*chain);
    set("C_D", std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR(through(*chain), std::pow(10.0f, -0.5f), 1e-5f);
}

TEST_F(scAEPlugChainTest, EnableWindows)
{
    struct cCase
    {
        const char* fRow;
        float fValue;
        bool fOn;
    };
    for (const cCase& c :
         {cCase{"-\t[enabled]\tOn\n", 0.0f, false}, cCase{"-\t[enabled]\tOn\n", 0.49f, false},
          cCase{"-\t[enabled]\tOn\n", 0.5f, true}, cCase{"-\t[enabled]\tOn\n", 1.0f, true},
          cCase{"-\t[enabled]\tOn\t0.5\t2.5\n", 2.5f, false}, cCase{"-\t[enabled]\tOn\t0.5\t3\n", 3.0f, true},
          cCase{"-\t[enabled]\t^On\n", 1.0f, true}, cCase{"-\t[enabled]\t0\n", 1.0f, false}})
    {
        auto chain = load(std::string("gain\tdb\t-6\n") + c.fRow);
        set("C_On", c.fValue);
        set("On", c.fValue);
        through(*chain);
        EXPECT_EQ(chain->IsPlugOn(0), c.fOn) << c.fRow << c.fValue;
        // A plug that is off passes the input bit for bit.
        if (!c.fOn)
        {
            EXPECT_EQ(through(*chain, 0.3f), 0.3f);
        }
    }
}

// A switchable compressor brought well into reduction by a steady 0.5 (shared by the switch-off tests).
std::shared_ptr<scAEPlugChain> scAEPlugChainTest::reducingCompressor()
{
    auto chain = load("modernSoftComp\tThreshold\t-30\n-\tRatio\t8\n-\tAttack\t1\n-\tRelease\t10\n"
                      "-\t[enabled]\tOn\n");
    set("C_On", 1.0f);
    for (int b = 0; b < 20; ++b)
        through(*chain, 0.5f);
    return chain;
}

// A compressor switched off while it reduces the gain runs on until its gain is back at exactly 1 and
// then rests bypassed: the switch takes no step, and from then on the input passes bit for bit.
TEST_F(scAEPlugChainTest, ACompressorSwitchedOffRunsOnUntilItPassesTheSoundThrough)
{
    auto chain = reducingCompressor();
    const float reduced = through(*chain, 0.5f);
    ASSERT_LT(reduced, 0.2f);
    set("C_On", 0.0f);
    EXPECT_NEAR(through(*chain, 0.5f), reduced, 1e-4f);
    EXPECT_TRUE(chain->GetPlug(0)->RunsOnWhenOff());
    int blocks = 0;
    while (through(*chain, 0.001f) != 0.001f && blocks < 1000)
        ++blocks;
    EXPECT_GT(blocks, 0);
    EXPECT_LT(blocks, 1000);
    through(*chain, 0.001f);
    EXPECT_TRUE(chain->GetPlug(0)->IdlesBypassed(64));
    EXPECT_EQ(through(*chain, 0.5f), 0.5f);
}

// A compressor switched off while the sound keeps it reducing (nothing glides its gain back to 1) runs
// on for a bounded while only: then it is bypassed, as a switched-off plug is, and the input passes.
TEST_F(scAEPlugChainTest, ACompressorSwitchedOffUnderSteadySoundIsBypassedWithinASecond)
{
    auto chain = reducingCompressor();
    ASSERT_LT(through(*chain, 0.5f), 0.2f);
    set("C_On", 0.0f);
    // One second at 48 kHz in blocks of 64, and a block more.
    float last = 0.0f;
    for (int b = 0; b < 752; ++b)
        last = through(*chain, 0.5f);
    EXPECT_EQ(last, 0.5f);
}

TEST_F(scAEPlugChainTest, TwoSwitchesMustBothBeOn)
{
    auto chain = load("gain\tdb\t-6\n-\t[enabled]\tA\n-\t[enabled]\tB\n");
    for (auto [a, b, on] :
         {std::tuple{1.0f, 0.0f, false}, {1.0f, 1.0f, true}, {0.0f, 1.0f, false}, {1.0f, 1.0f, true}})
    {
        set("C_A", a);
        set("C_B", b);
        through(*chain);
        EXPECT_EQ(chain->IsPlugOn(0), on) << a << " " << b;
    }
}

TEST_F(scAEPlugChainTest, StereoChainRunsTwinsOfMonoPlugsAndPreparesThem)
{
    auto chain = load("gain\tdb\t0\nlp6\tfreq\t1000\n-\tfreq\tF\t100\t1000\n");
    ASSERT_EQ(chain->GetNumPlugs(), 2);
    EXPECT_NE(chain->GetTwin(1), chain->GetPlug(1));
    EXPECT_EQ(chain->GetTwin(0), chain->GetPlug(0));
    cStereo buffers(64, 1.0f);
    bool silent = false;
    chain->Process(64, false, &silent, buffers.fLeft.data(), buffers.fRight.data());
    EXPECT_EQ(buffers.fLeft, buffers.fRight);
    EXPECT_LT(buffers.fLeft[0], 0.1f);

    auto mono = load("lp6\tfreq\t1000\n", false);
    EXPECT_EQ(mono->GetTwin(0), mono->GetPlug(0));
}

TEST_F(scAEPlugChainTest, FeedbackNormalisedToTheRowsRange)
{
    auto chain = load("satLimit\tthreshold\t0\n-\t<0\tMeter\n-\t<0\t^Meter2\t-60\t0\n");
    ASSERT_EQ(chain->GetNumFeedbackBindings(), 2);
    int id = -1;
    float value = 5.0f;
    chain->GetFeedbackBinding(0, id, value); // rested: -250 dB
    EXPECT_EQ(id, fStore->lookupId("C_Meter"));
    EXPECT_EQ(value, 0.0f);
    cStereo loud(64, 4.0f);
    bool silent = false;
    chain->Process(64, false, &silent, loud.fLeft.data(), loud.fRight.data());
    chain->GetFeedbackBinding(1, id, value);
    EXPECT_EQ(id, fStore->lookupId("Meter2"));
    EXPECT_GT(value, 0.0f);
    EXPECT_LE(value, 1.0f);
}

cAEPlugParamBinding binding(int iScale, float iMin, float iMax, float iCurve = 0.0f)
{
    cAEPlugParamBinding b;
    b.fPlugMin = -1e6f;
    b.fPlugMax = 1e6f;
    b.fMin = iMin;
    b.fMax = iMax;
    b.fScale = iScale;
    b.fCurve = iCurve;
    return b;
}

TEST(scAEPlugChainScale, CurvesAndTheirEnds)
{
    const cAEPlugParamBinding linear = binding(eAEPlugScale_Linear, 10, 30);
    const cAEPlugParamBinding sym = binding(eAEPlugScale_Sym, 10, 30, 0.5f);
    for (float u : {0.0f, 0.25f, 0.5f, 1.0f})
        EXPECT_FLOAT_EQ(sym.Scale(u), linear.Scale(u)) << u;
    const cAEPlugParamBinding plog = binding(eAEPlugScale_PLog, 1, 100);
    EXPECT_EQ(plog.Scale(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(plog.Scale(1.0f), 100.0f);
    EXPECT_FLOAT_EQ(binding(eAEPlugScale_Log, 100, 10000).Scale(0.5f), 1000.0f);
    EXPECT_FLOAT_EQ(binding(eAEPlugScale_Sqr, 0, 4).Scale(0.5f), 1.0f);
    EXPECT_NEAR(binding(eAEPlugScale_Cube, -8, 8).Scale(0.75f), 1.0f, 1e-5f);
    // "sym" with curve 0 or 1 keeps its ends (the formula alone gives 0 / 0 there).
    for (float k : {0.0f, 1.0f})
    {
        const cAEPlugParamBinding b = binding(eAEPlugScale_Sym, 2, 6, k);
        EXPECT_EQ(b.Scale(0.0f), 2.0f) << k;
        EXPECT_EQ(b.Scale(1.0f), 6.0f) << k;
    }
    // The row's and the plug's range limit the result; infinities come out finite.
    cAEPlugParamBinding limited = binding(eAEPlugScale_Linear, 0, 100);
    limited.fPlugMax = 50.0f;
    EXPECT_EQ(limited.Scale(1.0f), 50.0f);
    for (int scale = 0; scale <= eAEPlugScale_Sym; ++scale)
        for (float x :
             {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f})
        {
            const float v = binding(scale, 1, 100, 0.3f).Scale(x);
            EXPECT_TRUE(std::isfinite(v)) << scale << " " << x;
        }
}

} // namespace
