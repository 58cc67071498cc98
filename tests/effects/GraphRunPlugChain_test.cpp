// The plug-chain block run from outside, as graphrun runs it, at 48 kHz with its table from a file.
#include "tests/effects/EffectTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tools/graphrun/cGraphRun.h"
#include "tools/omac_common/ToolWav.h"

namespace
{

using namespace qrvtest;

using tPlanar = std::vector<std::vector<float>>;

// Column header prepended to every table below, so the first data row a test writes is row 2 of
// the file.
constexpr const char* kHeader = "plug\tparam\tvalue\tmin\tmax\n";

// Renders with "create C TYPE @table.tsv C_" as the first line and the table text as that file.
tPlanar renderChain(const std::string& iType, const std::string& iRows, const std::string& iScript,
                    const tPlanar& iInput, int iFrames, std::vector<std::string>* oPrints = nullptr)
{
    // The table is returned by the loader lambda for whatever name follows @, so "table.tsv" is
    // never read from disk here.
    const std::string table = kHeader + iRows;
    cGraphScript script;
    // Fixed lines create the chain with prefix C_, set 48 kHz and wire inAudio through C to
    // outAudio; iScript then adds any set, at or print lines.
    parseGraphScript(
        "create C " + iType + " @table.tsv C_\nrate 48000\nconnect inAudio C.in\nconnect C.out outAudio\n" +
            iScript,
        [&](const std::string&) { return table; }, script);
    cGraphRun run(script, 48000.0, iInput, 2);
    run.build();
    tPlanar output;
    // Ceiling division, so a partial last block is still rendered and the output can run past
    // iFrames.
    run.render((iFrames + kFrames - 1) / kFrames, output);
    // Print lines are copied out only when the caller asks for them.
    if (oPrints)
        *oPrints = run.printLines();
    return output;
}

// Two channels, each holding iFrames copies of iValue.
tPlanar constant(int iFrames, float iValue)
{
    return tPlanar(2, std::vector<float>(static_cast<size_t>(iFrames), iValue));
}

TEST(GraphRunPlugChain, GainMinusSixDb)
{
    const tPlanar in = noiseSignal(640);
    // -6 dB is a factor of 10^(-6/20) ≈ 0.5011872; every 37th sample of both channels is checked.
    const tPlanar out = renderChain("cPlugChain", "gain\tdb\t-6\n", "", in, 640);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 640; i += 37)
            EXPECT_NEAR(out[c][i], in[c][i] * 0.5011872f, 1e-6f) << i;
}

TEST(GraphRunPlugChain, DelayMovesAnImpulseByTenMilliseconds)
{
    // 10 ms at 48 kHz is 480 frames, so the only nonzero output sample is at 480 on each channel.
    const tPlanar out =
        renderChain("cPlugChain", "delay\tmaxTime\t500\n-\ttime\t10\n", "", impulse(64, 0), 640);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 640; ++i)
            EXPECT_EQ(out[c][i], i == 480 ? 1.0f : 0.0f) << i;
}

TEST(GraphRunPlugChain, SwitchedOffPlugReturnsTheInputBitForBit)
{
    const tPlanar in = noiseSignal(640);
    // The second row ties the plug's [enabled] to the name On; with the C_ prefix from the create
    // line that is what "set C_On 0" switches off.
    const tPlanar out =
        renderChain("cPlugChain", "lp12\tfreq\t500\n-\t[enabled]\tOn\n", "set C_On 0\n", in, 640);
    EXPECT_EQ(out, in);
}

TEST(GraphRunPlugChain, OnePoleFiltersBothChannelsOrOnlyTheLeftInTheMonoType)
{
    tPlanar in = noiseSignal(640);
    // Both input channels are identical, so the stereo type must give identical outputs and the
    // mono type must leave the right channel untouched.
    in[1] = in[0];
    const tPlanar stereo = renderChain("cPlugChain", "lp6\tfreq\t1000\n", "", in, 640);
    EXPECT_EQ(stereo[0], stereo[1]);
    EXPECT_NE(stereo[0], in[0]);
    const tPlanar mono = renderChain("cPlugChainMono", "lp6\tfreq\t1000\n", "", in, 640);
    EXPECT_EQ(mono[0], stereo[0]);
    EXPECT_EQ(mono[1], in[1]);
}

TEST(GraphRunPlugChain, LimiterAndItsMeter)
{
    std::vector<std::string> prints;
    // The "<0" row names the meter Meter with range -60 to 0; "print C_Meter" yields exactly one
    // line once the 64000 frames of a constant 0.5 have run.
    const tPlanar out = renderChain("cPlugChain", "satLimit\tthreshold\t0\n-\t<0\tMeter\t-60\t0\n",
                                    "print C_Meter\n", constant(64000, 0.5f), 64000, &prints);
    EXPECT_NEAR(out[0][1000], 0.5328f, 1e-4f);
    EXPECT_NEAR(out[1][63999], 0.5328f, 1e-4f);
    ASSERT_EQ(prints.size(), 1u);
    // The printed line carries its value after '=', which is parsed as a float.
    const float meter = std::stof(prints[0].substr(prints[0].find('=') + 1));
    EXPECT_NEAR(meter, 0.742f, 0.01f);
}

TEST(GraphRunPlugChain, ResetCounterRemovesTheEcho)
{
    // A 100 ms delay is 4800 frames at 48 kHz, the sample checked for the echo below.
    const std::string rows = "delay\tmaxTime\t500\n-\ttime\t100\n";
    const tPlanar echo = renderChain("cPlugChain", rows, "", impulse(64, 0), 6400);
    EXPECT_EQ(echo[0][4800], 1.0f);
    const tPlanar reset =
        renderChain("cPlugChain", rows, "at 10 set FX_ResetCounter 1\n", impulse(64, 0), 6400);
    for (float x : reset[0])
        EXPECT_EQ(x, 0.0f);
}

TEST(GraphRunPlugChain, TheProgramListsTheTypesAndReportsATableError)
{
    TempRoot root;
    // Runs the built program itself, not the cGraphRun class.
    const cProgramRun list = runProgram(root, {QRV_GRAPHRUN, "--list-types"});
    ASSERT_EQ(list.fExit, 0) << list.fErr;
    for (const char* type : {"cPlugChain\n", "cPlugChainMono\n"})
        EXPECT_NE(list.fOut.find(type), std::string::npos) << type;

    // "nope" is not a plug name; the error must point at row 2, column 1 of the table.
    root.writeFile("table.tsv", std::string(kHeader) + "nope\tx\t1\n");
    const std::string script =
        root.writeFile("chain.txt", "create C cPlugChain @" + root.sub("table.tsv") + " C_\n");
    const cProgramRun run = runProgram(root, {QRV_GRAPHRUN, "--blocks", "1", script});
    EXPECT_NE(run.fExit, 0);
    EXPECT_NE(
        run.fErr.find("line 1: Invalid plug-chain file: proc (cannot find plug: nope) (row 2, column 1)"),
        std::string::npos)
        << run.fErr;
}

// The program with float WAVs in and out: a chain naming each of the distortions, the compressor and
// the four reverbs loads and runs; its output is finite and carries the reverbs' tails.
TEST(GraphRunPlugChain, TheShapingPlugsRunInTheProgram)
{
    TempRoot root;
    cToolWav input;
    input.fSampleRate = 48000.0f;
    // 400 blocks of 64 frames of noise; from frame 1280 (20 blocks) on the input is zero, so later
    // output can only come from the plugs' tails.
    input.fChannels = noiseSignal(64 * 400);
    for (int c = 0; c < 2; ++c)
        std::fill(input.fChannels[size_t(c)].begin() + 64 * 20, input.fChannels[size_t(c)].end(), 0.0f);
    std::string error;
    ASSERT_TRUE(WriteToolWav(root.sub("in.wav"), input, error)) << error;
    root.writeFile("table.tsv", std::string(kHeader) +
                                    "distort\tamount\t60\nmagicDistort\tamount\t40\n-\tmix\t50\n"
                                    "modernSoftComp\tThreshold\t-20\n-\tRatio\t4\n"
                                    "ambienceVerb\tDecay\t0.5\nroomVerb\tDecay\t0.5\nhallVerb\tDecay\t0.5\n"
                                    "plateVerb\tDecay\t0.5\n");
    const std::string script =
        root.writeFile("chain.txt", "rate 48000\ncreate C cPlugChain @" + root.sub("table.tsv") +
                                        " C_\nconnect inAudio C.in\nconnect C.out outAudio\n");
    const cProgramRun run = runProgram(root, {QRV_GRAPHRUN, "--in", root.sub("in.wav"), "--out",
                                              root.sub("out.wav"), "--blocks", "400", script});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    cToolWav output;
    ASSERT_TRUE(ReadToolWav(root.sub("out.wav"), output, error)) << error;
    ASSERT_EQ(output.fChannels.size(), 2u);
    ASSERT_EQ(output.fChannels[0].size(), size_t(64 * 400));
    double tail = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < output.fChannels[c].size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(output.fChannels[c][i])) << i;
            // Sums magnitudes only after the input goes silent, so a positive total shows a tail.
            tail += i >= 64 * 20 ? std::fabs(output.fChannels[c][i]) : 0.0;
        }
    EXPECT_GT(tail, 0.0);
}

TEST(GraphRunPlugChain, DistortionsAtMixZeroReturnTheInputBitForBit)
{
    const tPlanar in = noiseSignal(6400);
    for (const char* type : {"distort", "magicDistort"})
    {
        for (int shape = 0; shape < 4; ++shape)
        {
            // Mix 0 with amount 100 for each of shapes 0 to 3 must pass the input through bit for
            // bit.
            const std::string rows =
                std::string(type) + "\tmix\t0\n-\tamount\t100\n-\tshape\t" + std::to_string(shape) + "\n";
            EXPECT_EQ(renderChain("cPlugChain", rows, "", in, 6400), in) << type << " " << shape;
        }
    }
}

// Static gain at constant levels held 0.25 s each, and the gain reduction written back as the meter.
TEST(GraphRunPlugChain, CompressorStaticGainAndItsMeter)
{
    const std::string rows = "modernSoftComp\tThreshold\t-20\n-\tRatio\t8\n-\tAttack\t1\n-\tRelease\t10\n"
                             "-\t<0\tGR\t-60\t0\n";
    // Each level lasts 12000 frames (0.25 s at 48 kHz); at -12 dB the output is -20 + (-12 + 20) /
    // 8 = -19, at -6 it is -18.25 and at 0 it is -17.5.
    const float levels[] = {-40.0f, -30.0f, -12.0f, -6.0f, 0.0f};
    const float expected[] = {-40.0f, -30.0f, -19.0f, -18.25f, -17.5f};
    tPlanar in(2);
    for (float level : levels)
        for (int c = 0; c < 2; ++c)
            in[size_t(c)].insert(in[size_t(c)].end(), 12000, std::pow(10.0f, level / 20.0f));
    std::vector<std::string> prints;
    const tPlanar out = renderChain("cPlugChain", rows, "print C_GR\n", in, 60000, &prints);
    for (size_t k = 0; k < 5; ++k)
    {
        // Last frame of segment k, where the envelope has settled; the two quiet segments must
        // match the input exactly.
        const size_t last = 12000 * (k + 1) - 1;
        if (k < 2)
        {
            EXPECT_EQ(std::vector<float>(out[0].begin() + long(12000 * k), out[0].begin() + long(last + 1)),
                      std::vector<float>(in[0].begin() + long(12000 * k), in[0].begin() + long(last + 1)));
        }
        EXPECT_NEAR(20.0f * std::log10(out[0][last]), expected[k], 0.02f) << levels[k];
        EXPECT_NEAR(20.0f * std::log10(out[1][last]), expected[k], 0.02f) << levels[k];
    }
    ASSERT_EQ(prints.size(), 1u);
    // 0.7083 is consistent with -17.5 dB placed in the row's -60 to 0 range: (-17.5 + 60) / 60.
    EXPECT_NEAR(std::stof(prints[0].substr(prints[0].find('=') + 1)), 0.7083f, 0.001f);
}

} // namespace
