// The guitar block's steady state allocates nothing: strums, frets, bends, damps, all 64 voices busy
// (stealing), and MakroMode, Detune and Intonation changes.
#include "tests/blocks/GuitarTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

class GuitarNoAlloc : public GuitarGraph, public ::testing::WithParamInterface<double>
{
};

TEST_P(GuitarNoAlloc, ThousandBlocksAllocateNothing)
{
    set("G_StrumOnNoteOff", 1.0f);
    set("G_StrumSloppy", 0.5f);
    set("G_VelFilterAmount", 0.7f);
    set("G_DampFilterEnable", 1.0f);
    set("G_TEnvelopeSpeed", 0.5f);
    set("G_FretNoiseVolume", 1.0f);
    set("G_DampNoiseVolume", 1.0f);
    set("G_OffNoiseVolume", 1.0f);
    set("G_StaticNoiseVolume", 0.1f);
    set("G_StaticNoise50HzVolume", 0.1f);
    makeGuitar(GetParam());
    const int makro = id("G_MakroMode"), detune = id("G_Detune"), intonation = id("G_Intonation");
    auto script = [this](int n)
    {
        const int stamp = fStamp + 64 * n;
        if (n % 8 == 0)
            for (int key : {48, 52, 55, 60, 64 + n % 5})
                fMidi->add(stamp, 1, 0x91, key, 100); // chord translator: strums
        if (n % 8 == 4)
            for (int key : {48, 52, 55, 60, 64 + n % 5})
                fMidi->add(stamp, 2, 0x81, key, 0); // release: mutes and an up-strum
        if (n % 3 == 0)
            fMidi->add(stamp, 3, 0x92, 40 + n % 40, 90); // note translator: frets, strikes, damps
        if (n % 3 == 2)
            fMidi->add(stamp, 4, 0x82, 40 + (n - 2) % 40, 0);
        if (n % 5 == 0)
            fMidi->add(stamp, 5, 0xE2, 0, n % 128);
        if (n % 7 == 0)
            fMidi->add(stamp, 6, 0xB2, 1, n % 128); // damping envelope, picks
        if (n % 11 == 0)
            for (int s = 0; s < 6; ++s)
                fMidi->add(stamp, 7, 0x98 + s, 11, 127); // direct strikes: all voices busy
    };
    for (int n = 0; n < 1100; ++n)
        script(n);
    for (int n = 0; n < 100; ++n)
        play();
    size_t busy = 0;
    NoAllocScope scope;
    for (int n = 0; n < 1000; ++n)
    {
        if (n % 50 == 10)
            fStore->setFloat(makro, static_cast<float>((n / 50) % 2));
        if (n % 50 == 20)
            fStore->setFloat(detune, static_cast<float>(n % 3) * 0.1f);
        if (n % 50 == 30)
            fStore->setFloat(intonation, static_cast<float>(n % 4) * 0.25f);
        play();
        if (data().getVoices().getNumActive() == 64)
            ++busy;
    }
    scope.end();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(busy, 0u);
}

// At 44.1 kHz and at another rate, where voices and noise loops read between their frames.
INSTANTIATE_TEST_SUITE_P(Rates, GuitarNoAlloc, ::testing::Values(44100.0, 48000.0));

} // namespace
