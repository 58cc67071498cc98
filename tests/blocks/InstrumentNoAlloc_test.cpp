// The instrument blocks' steady state allocates nothing: notes, voices ending and starting, grains,
// and the take of a newly published sample.
#include "tests/blocks/InstrumentTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{

using namespace qrvtest;

struct cNoAllocCase
{
    const char* fName;
    const char* fType;
    // Parameters set before the block is made.
    std::vector<std::pair<const char*, float>> fParams;
    // The blob a new sample goes to before the measured blocks, or none.
    const char* fBlob;
};

void PrintTo(const cNoAllocCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class InstrumentNoAlloc : public InstrumentGraph, public ::testing::WithParamInterface<cNoAllocCase>
{
};

TEST_P(InstrumentNoAlloc, ThousandBlocksAllocateNothing)
{
    const cNoAllocCase& c = GetParam();
    for (auto [name, value] : c.fParams)
        set(name, value);
    makeInstrument<Block::abcBlock>(c.fType, "I_");
    if (c.fBlob)
        publish(c.fBlob, {ramp(20000, 0.0f, 0.0001f), ramp(20000, 1.0f, -0.0001f)});
    // Every 10th block a note-on, every 10th block a note-off of a note held for a while.
    for (int n = 0; n < 1000; ++n)
    {
        const int stamp = fStamp + 64 * n;
        if (n % 10 == 0)
            fMidi->add(stamp, 0, 0x90, 36 + (n / 10) % 24, 100);
        if (n % 10 == 5)
            fMidi->add(stamp, 3, 0x80, 36 + (n / 10 + 20) % 24, 0);
        if (n % 100 == 50)
            fMidi->add(stamp, 5, 0xB0, 1, 0); // granular: back to the start
    }
    for (int n = 0; n < 20; ++n)
        play();
    if (c.fBlob)
    {
        publisher(c.fBlob).update();
        publish(c.fBlob, {ramp(30000, 0.5f, 0.0f)}); // taken inside the scope
    }
    int sounding = 0;
    NoAllocScope scope;
    for (int n = 0; n < 1000; ++n)
        sounding += play() != 0.0f ? 1 : 0;
    scope.end();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(sounding, 400); // the granular sampler is silent from a note-off to the next note-on
    if (c.fBlob)
    {
        EXPECT_EQ(value((std::string(c.fBlob) + "Count").c_str()), 2.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstrumentNoAlloc,
    ::testing::Values(cNoAllocCase{"SimpleSynth", "cSimpleSynth", {}, nullptr},
                      cNoAllocCase{"BassSynth", "cBassSynth", {}, nullptr},
                      cNoAllocCase{
                          "BasicSampler",
                          "cBasicSampler",
                          {{"I_NumVoices", 4.0f}, {"I_Slot1_NoteNumber", 40.0f}, {"I_Slot1_Rate", 0.5f}},
                          "I_Slot1_SampleSourcePtr"},
                      cNoAllocCase{"GranularGrains",
                                   "cGranularSampler",
                                   {{"I_EmitRate", 0.5f}, {"I_PlayMode", 1.0f}, {"I_PlayRate", 0.01f}},
                                   "I_SampleSourcePtr"},
                      cNoAllocCase{"GranularDirect",
                                   "cGranularSampler",
                                   {{"I_PlayMode", 2.0f}, {"I_PlayPos", 0.6f}},
                                   "I_SampleSourcePtr"}),
    [](const auto& iInfo) { return iInfo.param.fName; });

} // namespace
