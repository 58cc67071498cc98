// The in-process host against a recording fake effect: creation, callback answers, bypass, silence and
// the tail, parameter names and values; and "tapeSat" through it without allocating.
#include "effects/cAEExtendedVSTPlug.h"
#include "platform/common/ZRExceptions.h"
#include "tests/effects/PlugTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace
{

using namespace qrvtest;

// Records what the host calls; its answers are set by the test.
class cFakeEffect : public VstExtended
{
public:
    // Two inputs and two outputs make the host treat the effect as stereo. The host version is
    // read inside the constructor, which proves that the callback already works before
    // construction returns.
    explicit cFakeEffect(vst24::tHostCallback iHost, int iParams = 3) : VstExtended(iHost, 1, iParams)
    {
        setNumInputs(2);
        setNumOutputs(2);
        fVersionAtConstruction = callHost(vst24::eHost_Version);
    }

    // Halving each input makes processing visible (1.0 becomes 0.5). Equal input pointers record a
    // mono call.
    void processReplacing(float** iIn, float** oOut, int32_t iFrames) override
    {
        ++fProcessed;
        fSameChannel = iIn[0] == iIn[1];
        for (int i = 0; i < iFrames; ++i)
        {
            oOut[0][i] = iIn[0][i] * 0.5f;
            oOut[1][i] = iIn[1][i] * 0.5f;
        }
    }
    void suspend() override { ++fSuspends; }
    void resume() override { ++fResumes; }
    // Every request is recorded. Enabling is accepted only when fAcceptBypass is set, and
    // disabling always answers false.
    bool setBypass(bool iBypass) override
    {
        fBypassCalls.push_back(iBypass);
        return iBypass && fAcceptBypass;
    }
    int32_t getGetTailSize() override { return fTail; }
    void setParameter(int32_t iIndex, float iValue) override { fLastSet = {iIndex, iValue}; }
    // Indices 0 and 2 share a name and index 1 is left unwritten, to test duplicate and empty
    // names.
    void getParameterName(int32_t iIndex, char* oName) override
    {
        if (iIndex == 0 || iIndex == 2)
            vst24::copyString(oName, "Same", 8);
    }
    float textToParameter(int32_t, const char*) override { return 0.25f; }
    void parameterToText(int32_t, char* oText, float) override { vst24::copyString(oText, "text", 8); }
    void setInputSilent(bool iSilent) override { fInputSilent = iSilent; }
    bool getZerosOnOutput() override { return fZeros; }
    float getMeterValue() override { return 0.1f; }

    // Forwards an opcode through the host callback with index and value 0.
    intptr_t askHost(int32_t iOpcode, void* iPtr = nullptr) { return callHost(iOpcode, 0, 0, iPtr); }
    // ORs bits into the effect record's flags, for example to set no-sound-in-stop.
    void setFlags(int32_t iFlags) { getAeffect()->flags |= iFlags; }

    intptr_t fVersionAtConstruction = -1;
    int fProcessed = 0, fSuspends = 0, fResumes = 0;
    bool fSameChannel = false, fAcceptBypass = false, fInputSilent = false, fZeros = false;
    std::vector<bool> fBypassCalls;
    int32_t fTail = 0;
    std::pair<int32_t, float> fLastSet{-1, 0.0f};
};

struct cHosted
{
    // The attach lambda receives the host callback, builds the effect and hands its ownership to
    // the plug. fEffect keeps a raw pointer that is valid while fPlug lives.
    std::shared_ptr<cAEExtendedVSTPlug> fPlug = std::make_shared<cAEExtendedVSTPlug>("fake");
    cFakeEffect* fEffect = nullptr;
    cHosted()
    {
        fPlug->attach(
            [this](vst24::tHostCallback iHost)
            {
                auto effect = std::make_unique<cFakeEffect>(iHost);
                fEffect = effect.get();
                return effect;
            });
        // Prepare runs at 48 kHz with 64-frame blocks; the later answers for block size and rate
        // come from these values.
        fPlug->Prepare(48000.0f, 64, true);
    }
};

TEST(cAEExtendedVSTPlug, ConstructorReachesTheHostUnderConstruction)
{
    cHosted hosted;
    EXPECT_EQ(hosted.fEffect->fVersionAtConstruction, 2300);
    EXPECT_EQ(hosted.fEffect->askHost(vst24::eHost_Version), 2300);
}

TEST(cAEExtendedVSTPlug, CallbackAnswers)
{
    cHosted hosted;
    cFakeEffect& effect = *hosted.fEffect;
    // The block size is the one given to Prepare. An unknown opcode such as 9999 answers 0.
    EXPECT_EQ(effect.askHost(vst24::eHost_GetBlockSize), 64);
    EXPECT_EQ(effect.askHost(vst24::eHost_NeedIdle), 1);
    EXPECT_EQ(effect.askHost(vst24::eHost_GetVendorVersion), 7200);
    EXPECT_EQ(effect.askHost(vst24::eHost_GetTime), 0);
    EXPECT_EQ(effect.askHost(vst24::eHost_Automate), 0);
    EXPECT_EQ(effect.askHost(9999), 0);
    char text[64] = {};
    EXPECT_EQ(effect.askHost(vst24::eHost_GetVendorString, text), 1);
    EXPECT_STREQ(text, "Pellmark Development");
    EXPECT_EQ(effect.askHost(vst24::eHost_GetProductString, text), 1);
    EXPECT_STREQ(text, "ZRDrums");
    // With no effect record, CurrentId answers 0. With a record, it returns the record's uniqueID.
    EXPECT_EQ(vst24::HostCallback(nullptr, vst24::eHost_CurrentId, 0, 0, nullptr, 0.0f), 0);
    effect.getAeffect()->uniqueID = 1234;
    EXPECT_EQ(effect.askHost(vst24::eHost_CurrentId), 1234);
    // The rate rounds half up and saturates.
    for (auto [rate, answer] : {std::pair<float, intptr_t>{44100.4f, 44100},
                                {44100.5f, 44101},
                                {1e20f, std::numeric_limits<int32_t>::max()},
                                {std::nanf(""), 0}})
    {
        // Preparing again updates the rate the callback reports: 44100.4 gives 44100, 44100.5
        // gives 44101, 1e20 clamps to INT32_MAX, and NaN gives 0.
        hosted.fPlug->Prepare(rate, 64, true);
        EXPECT_EQ(effect.askHost(vst24::eHost_GetSampleRate), answer) << rate;
    }
}

class cThrowingHost : public cAEExtendedVSTPlug
{
public:
    using cAEExtendedVSTPlug::cAEExtendedVSTPlug;
    // Throws from inside a callback answer; the host must turn this into a 0 reply rather than let
    // it escape.
    void GetHostVendorString(char*) override { throw std::runtime_error("no"); }
};

TEST(cAEExtendedVSTPlug, ExceptionInACallbackAnswersZero)
{
    auto plug = std::make_shared<cThrowingHost>("thrower");
    cFakeEffect* effect = nullptr;
    plug->attach(
        [&](vst24::tHostCallback iHost)
        {
            auto made = std::make_unique<cFakeEffect>(iHost);
            effect = made.get();
            return made;
        });
    char text[64] = {};
    // effect is set through the by-reference capture while attach runs; no Prepare is needed
    // before asking.
    EXPECT_EQ(effect->askHost(vst24::eHost_GetVendorString, text), 0);
}

TEST(cAEExtendedVSTPlug, RecordWithoutTheMagicIsRefused)
{
    cAEExtendedVSTPlug plug("broken");
    try
    {
        plug.attach(
            [](vst24::tHostCallback iHost)
            {
                auto effect = std::make_unique<cFakeEffect>(iHost);
                // A zeroed magic field must make attach throw, with the plug's name in the
                // message. Reaching FAIL means attach returned normally.
                effect->getAeffect()->magic = 0;
                return effect;
            });
        FAIL() << "no exception";
    }
    catch (const xZRException& e)
    {
        EXPECT_STREQ(e.what(), "VST plug-in main() did not return valid AEffect* for broken");
    }
}

TEST(cAEExtendedVSTPlug, NamesValuesAndTexts)
{
    cHosted hosted;
    iAEPlug& plug = *hosted.fPlug;
    // Lookup returns the first of two equal names. An unwritten name answers to "$".
    EXPECT_EQ(plug.GetParamIndex("Same"), 0); // the first of two equal names
    EXPECT_EQ(plug.GetParamIndex("$"), 1);    // a name the effect left unwritten
    EXPECT_EQ(plug.GetParamIndex("Other"), -1);
    EXPECT_TRUE(plug.IsStereo());
    EXPECT_EQ(plug.GetNumParams(), 3);
    EXPECT_EQ(plug.GetNumFeedbacks(), 1);
    for (auto [value, passed] : {std::pair<float, float>{1.5f, 1.0f},
                                 {-0.2f, 0.0f},
                                 {std::nanf(""), 0.0f},
                                 {0.3f, 0.3f},
                                 {std::numeric_limits<float>::infinity(), 1.0f}})
    {
        // SetParam clamps to 0..1 before passing the value on: 1.5 becomes 1, -0.2 becomes 0, NaN
        // becomes 0, infinity becomes 1, and 0.3 passes unchanged.
        plug.SetParam(1, value);
        EXPECT_EQ(hosted.fEffect->fLastSet.second, passed) << value;
    }
    std::string text;
    EXPECT_TRUE(plug.ParamValueToText(0, 0.5f, text));
    EXPECT_EQ(text, "text");
    float value = 0.0f;
    EXPECT_TRUE(plug.ParamTextToValue(0, "x", value));
    EXPECT_EQ(value, 0.25f);
    // The meter answers 0.1, and the expected -20 equals 20·log10(0.1).
    EXPECT_NEAR(plug.GetFeedback(0), -20.0f, 1e-5f);
}

// A refused bypass: asked again each call, one suspend, buffers untouched; back to false resumes without
// a setBypass(false).
TEST(cAEExtendedVSTPlug, RefusedBypass)
{
    cHosted hosted;
    cFakeEffect& effect = *hosted.fEffect;
    cStereo buffers(64, 1.0f);
    // The first normal call resumes the effect once and halves the buffer.
    runPlug(*hosted.fPlug, buffers);
    EXPECT_EQ(effect.fResumes, 1);
    EXPECT_EQ(buffers.fLeft[0], 0.5f);
    // A refused bypass is asked again on each of the three calls, yet the effect is suspended only
    // once and the buffers stay at 1.0.
    for (int i = 0; i < 3; ++i)
    {
        cStereo bypassed(64, 1.0f);
        runPlug(*hosted.fPlug, bypassed, false, true);
        EXPECT_EQ(bypassed.fLeft[5], 1.0f);
    }
    EXPECT_EQ(effect.fBypassCalls, std::vector<bool>({true, true, true}));
    EXPECT_EQ(effect.fSuspends, 1);
    // Leaving bypass resumes the effect without a setBypass(false). The processed count of 2 shows
    // that the bypassed calls never reached processReplacing.
    runPlug(*hosted.fPlug, buffers);
    EXPECT_EQ(effect.fBypassCalls.size(), 3u);
    EXPECT_EQ(effect.fResumes, 2);
    EXPECT_EQ(effect.fProcessed, 2);
}

TEST(cAEExtendedVSTPlug, AcceptedBypassKeepsProcessing)
{
    cHosted hosted;
    // Once bypass is accepted it is asked only once; the effect keeps processing both calls and is
    // never suspended.
    hosted.fEffect->fAcceptBypass = true;
    cStereo buffers(64, 1.0f);
    runPlug(*hosted.fPlug, buffers, false, true);
    runPlug(*hosted.fPlug, buffers, false, true);
    EXPECT_EQ(hosted.fEffect->fBypassCalls, std::vector<bool>({true}));
    EXPECT_EQ(hosted.fEffect->fProcessed, 2);
    EXPECT_EQ(hosted.fEffect->fSuspends, 0);
}

struct cTailCase
{
    // Fields: the tail the effect reports, flags ORed into its record, and how many of ten silent
    // 64-frame blocks reach processReplacing.
    int32_t fTail;
    int32_t fFlags;
    int fProcessedOfTen;
};

class HostSilence : public ::testing::TestWithParam<cTailCase>
{
};

// Silent input: a tail of 0 never stops, 1 stops at once, 200 after its frames; no sound in stop at once.
TEST_P(HostSilence, TailDecidesWhenTheHostStops)
{
    cHosted hosted;
    hosted.fEffect->fTail = GetParam().fTail;
    hosted.fEffect->setFlags(GetParam().fFlags);
    for (int i = 0; i < 10; ++i)
    {
        cStereo buffers(64, 0.25f);
        const bool silent = runPlug(*hosted.fPlug, buffers, true);
        const bool processed = hosted.fEffect->fProcessed == i + 1;
        // Processed: cleared before the effect saw it, and the effect's answer; skipped: untouched.
        EXPECT_EQ(silent, !processed);
        // A processed block was zeroed before the effect saw it, so halving still gives 0. A
        // skipped block keeps its 0.25.
        EXPECT_EQ(buffers.fLeft[9], processed ? 0.0f : 0.25f);
    }
    EXPECT_EQ(hosted.fEffect->fProcessed, GetParam().fProcessedOfTen);
    // setInputSilent(true) is seen only when at least one silent block was processed.
    EXPECT_EQ(hosted.fEffect->fInputSilent, GetParam().fProcessedOfTen > 0);
}

INSTANTIATE_TEST_SUITE_P(Tails, HostSilence,
                         ::testing::Values(cTailCase{0, 0, 10}, cTailCase{1, 0, 0}, cTailCase{200, 0, 4},
                                           cTailCase{0, vst24::eFlag_NoSoundInStop, 0}));

TEST(cAEExtendedVSTPlug, ZerosOnOutputClearAndReport)
{
    cHosted hosted;
    // When the effect reports zeros on output, the host clears both channels and reports silence
    // even though the input was not silent.
    hosted.fEffect->fZeros = true;
    cStereo buffers(64, 0.25f);
    EXPECT_TRUE(runPlug(*hosted.fPlug, buffers));
    EXPECT_EQ(buffers.fLeft[3], 0.0f);
    EXPECT_EQ(buffers.fRight[3], 0.0f);
    EXPECT_FALSE(hosted.fEffect->fInputSilent);
}

TEST(cAEExtendedVSTPlug, MonoCallGivesTheSameBufferToEveryPin)
{
    cHosted hosted;
    std::vector<float> mono(64, 1.0f);
    bool silent = false;
    // Both arguments point to one buffer, and the effect must see that same pointer on both
    // inputs.
    hosted.fPlug->Process(64, false, &silent, mono.data(), mono.data());
    EXPECT_TRUE(hosted.fEffect->fSameChannel);
}

TEST(cAEExtendedVSTPlug, PrepareSuspendsAResumedEffect)
{
    cHosted hosted;
    cStereo buffers(64, 1.0f);
    runPlug(*hosted.fPlug, buffers);
    // Preparing after a resume suspends once and passes the new rate and block size. Repeating it
    // while already suspended does not suspend again.
    hosted.fPlug->Prepare(44100.0f, 32, true);
    EXPECT_EQ(hosted.fEffect->fSuspends, 1);
    EXPECT_EQ(hosted.fEffect->getSampleRate(), 44100.0f);
    EXPECT_EQ(hosted.fEffect->getBlockSize(), 32);
    hosted.fPlug->Prepare(44100.0f, 32, true);
    EXPECT_EQ(hosted.fEffect->fSuspends, 1);
}

TEST(cAEExtendedVSTPlug, TapeSatThroughTheFactory)
{
    auto plug = CreateAEPlug("tapeSat", nullptr);
    ASSERT_NE(plug, nullptr);
    EXPECT_TRUE(plug->IsStereo());
    EXPECT_EQ(plug->GetNumParams(), 9);
    // Expected layout of the "tapeSat" plug: 9 parameters with these names at indices 6 and 8, a
    // value of 0.125 at index 0 shown as "0", and feedback 0 before any processing.
    EXPECT_EQ(plug->GetParamIndex("HighComp"), 6);
    EXPECT_EQ(plug->GetParamIndex("G.R."), 8);
    std::string text;
    plug->ParamValueToText(0, 0.125f, text);
    EXPECT_EQ(text, "0");
    EXPECT_EQ(plug->GetFeedback(0), 0.0f);
    EXPECT_EQ(plug->Extension(vst24::eEff_GetVstVersion, 0, 0, nullptr, 0.0f), vst24::kVstVersion);
}

// 1,000 blocks with refused and accepted bypasses, silence, suspend and resume and parameter changes.
TEST(cAEExtendedVSTPlug, SteadyStateAllocatesNothing)
{
    // Everything that allocates happens before the scope: the plugs, the buffers, and the reserve
    // so the fake's push_back in setBypass stays within capacity.
    auto tape = makePlug("tapeSat");
    cHosted hosted;
    cStereo buffers(64);
    uint32_t seed = 1;
    hosted.fEffect->fBypassCalls.reserve(1000);
    NoAllocScope noAlloc;
    for (int b = 0; b < 1000; ++b)
    {
        for (int i = 0; i < 64; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // Blocks where b % 50 < 10 are zero and flagged silent. The others take 24 bits of the
            // generator scaled into [-1, 1). The right channel is half the left.
            buffers.fLeft[static_cast<size_t>(i)] =
                b % 50 < 10 ? 0.0f : static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            buffers.fRight[static_cast<size_t>(i)] = buffers.fLeft[static_cast<size_t>(i)] * 0.5f;
        }
        // Each block changes one tape parameter, cycling through indices 0–7 with values in steps
        // of 1/6.
        tape->SetParam(b % 8, static_cast<float>(b % 7) / 6.0f);
        hosted.fEffect->fAcceptBypass = b % 2 == 0;
        // Blocks 90–99 of every hundred are bypassed, while accepted and refused bypass alternate
        // from block to block.
        const bool bypass = b % 100 >= 90;
        for (iAEPlug* plug : {tape.get(), static_cast<iAEPlug*>(hosted.fPlug.get())})
        {
            // silent is reset for each plug because Process may change it. Both plugs work in turn
            // on the same buffers.
            bool silent = b % 50 < 10;
            plug->Process(64, bypass, &silent, buffers.fLeft.data(), buffers.fRight.data());
            (void)plug->GetFeedback(0);
        }
    }
    noAlloc.end();
    EXPECT_EQ(noAlloc.allocations(), 0u);
    EXPECT_TRUE(std::isfinite(buffers.fLeft[63]));
}

} // namespace
