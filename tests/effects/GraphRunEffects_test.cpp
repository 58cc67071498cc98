// The effect blocks run from outside, as graphrun runs them: in a graph pulled as the engine pulls it,
// at 48 kHz. The engine's input activity scan reads every fourth sample, so impulses sit on multiples
// of 4.
#include "tests/effects/EffectTestSupport.h"
#include "tests/support/NoAllocScope.h"
#include "tests/support/RunProgram.h"
#include "tools/graphrun/cGraphRun.h"
#include "tools/omac_common/ToolWav.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

namespace
{

using namespace qrvtest;

using tPlanar = std::vector<std::vector<float>>;

// Parses the script, builds the graph over iInput at 48 kHz and renders whole 64-frame blocks, so
// the output can run past iFrames; callers read only the first iFrames.
tPlanar renderGraph(const std::string& iScript, const tPlanar& iInput, int iFrames)
{
    cGraphScript script;
    // The rate line is put first so every script runs at the same 48 kHz that cGraphRun is given.
    parseGraphScript("rate 48000\n" + iScript, readGraphFile, script);
    cGraphRun run(script, 48000.0, iInput, 2);
    run.build();
    tPlanar output;
    // Rounds up to whole blocks: 40000 frames give (40000 + 63) / 64 = 625 blocks, exactly 40000
    // frames, while 1000 frames give 16 blocks, 1024 frames, of which callers read 1000.
    run.render((iFrames + kFrames - 1) / kFrames, output);
    return output;
}

// Every sample above 1e-4 in the first iFrames, by frame.
std::map<int, float> peaks(const std::vector<float>& iChannel, int iFrames)
{
    // Keyed by frame, so the map iterates in time order and begin() is the earliest sample over
    // the threshold.
    std::map<int, float> found;
    for (int i = 0; i < iFrames; ++i)
        if (std::fabs(iChannel[static_cast<size_t>(i)]) > 1e-4f)
            found[i] = iChannel[static_cast<size_t>(i)];
    return found;
}

void expectPeaks(const std::vector<float>& iChannel, int iFrames, const std::map<int, float>& iExpected)
{
    const std::map<int, float> found = peaks(iChannel, iFrames);
    // Comparing sizes first makes an extra sample above 1e-4 fail the test, not only a missing
    // one.
    EXPECT_EQ(found.size(), iExpected.size());
    for (const auto& [frame, gain] : iExpected)
    {
        // ASSERT here returns only from this helper, so the caller still goes on to check the
        // other channel.
        ASSERT_EQ(found.count(frame), 1u) << "nothing at " << frame;
        EXPECT_NEAR(found.at(frame), gain, 0.001f) << frame;
    }
}

// The D_ prefix is what makes the parameters D_Enable, D_Time and so on that the tests set.
const char* const kDelay =
    "create D cDelay - D_\nset D_Enable 1\nconnect inAudio D.in\nconnect D.out outAudio\n";

TEST(GraphRunEffects, DelayDefaultsEchoAtTheEchoTimeFallingByLevel)
{
    const tPlanar out = renderGraph(kDelay, impulse(64, 0), 40000);
    // Each echo is 0.67 times the one before: 0.67 × 0.67 = 0.4489 and 0.4489 × 0.67 ≈ 0.3008. The
    // map holds no frame 0, so the output must carry no dry impulse above the threshold.
    const std::map<int, float> echoes = {{8874, 1.0f}, {17750, 0.67f}, {26624, 0.4489f}, {35500, 0.3008f}};
    expectPeaks(out[0], 40000, echoes);
    expectPeaks(out[1], 40000, echoes);
}

TEST(GraphRunEffects, DelayPingPongZeroPutsTheSeriesOnTheirSides)
{
    const tPlanar out = renderGraph(std::string(kDelay) + "set D_PingPong 0\n", impulse(64, 0), 20000);
    // With ping-pong 0 the left gets a first echo of 2.0 and the right the next one at 1.34 = 2.0
    // × 0.67, each as the only peak in its first 20000 frames.
    expectPeaks(out[0], 20000, {{8874, 2.0f}});
    expectPeaks(out[1], 20000, {{17750, 1.34f}});
}

TEST(GraphRunEffects, DelaySyncedToTheHostTempoEchoesAfterAQuarterNote)
{
    // A quarter note at 120 beats per minute is half a second, 24000 frames at 48 kHz; 24064
    // frames (376 blocks) cover it, and the first peak is expected at 23999.
    const tPlanar out =
        renderGraph(std::string(kDelay) + "set D_TempoSync 1\nset D_Time 0.25\nset HostTempo 120\n",
                    impulse(64, 0), 24064);
    const std::map<int, float> found = peaks(out[0], 24064);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.begin()->first, 23999);
}

double rms(const std::vector<float>& iSignal, size_t iFirst = 0)
{
    double sum = 0.0;
    for (size_t i = iFirst; i < iSignal.size(); ++i)
        sum += static_cast<double>(iSignal[i]) * iSignal[i];
    // iFirst must be below the size, or the division is by zero.
    return std::sqrt(sum / static_cast<double>(iSignal.size() - iFirst));
}

// Noise through the script's graph, block by block; before each block the parameter takes the value
// iValue gives for it, through the store as a host or script would set it. Every block after the first
// runs inside the no-allocation scope.
tPlanar renderMoved(const std::string& iScript, int iBlocks, const char* iParam,
                    const std::function<float(int iBlock)>& iValue)
{
    // Noise exactly iBlocks blocks long, so the input never runs out during rendering.
    const tPlanar input = noiseSignal(iBlocks * kFrames);
    cGraphScript script;
    parseGraphScript("rate 48000\n" + iScript, readGraphFile, script);
    cGraphRun run(script, 48000.0, input, 2);
    run.build();
    tPlanar output(2);
    // Reserved up front so that appending each block's output inside the no-allocation scope never
    // has to grow the vectors.
    for (std::vector<float>& channel : output)
        channel.reserve(static_cast<size_t>(iBlocks * kFrames));
    Model::iStore& store = *run.getStore();
    // Finds or creates the parameter in the run's own store, so the value lands where the built
    // graph reads it.
    const int id = Model::findOrCreateFloatObject(run.getStore(), iParam, 0.0f);
    store.setFloat(id, iValue(0));
    run.render(1, output);
    NoAllocScope noAlloc;
    for (int b = 1; b < iBlocks; ++b)
    {
        // The value is set before the block it applies to, so block b is rendered with iValue(b).
        store.setFloat(id, iValue(b));
        run.render(1, output);
    }
    return output;
}

// The delay's output bits, hashed (FNV-1a).
uint64_t hashOf(const tPlanar& iSignal)
{
    // The 64-bit FNV-1a offset basis and prime; each float's four bytes go in low byte first, so a
    // change in any single bit of the output changes the hash.
    uint64_t hash = 14695981039346656037ull;
    for (const std::vector<float>& channel : iSignal)
        for (float x : channel)
        {
            uint32_t bits = 0;
            // memcpy takes the float's bit pattern, so 0.0 and -0.0 hash differently.
            std::memcpy(&bits, &x, sizeof bits);
            for (int k = 0; k < 4; ++k)
                hash = (hash ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
        }
    return hash;
}

// A moving echo time moves the echoes with it: the output keeps the level it has at a steady time,
// whether the time follows a slow sine, takes a new value every block or every hundred blocks, or
// follows a host tempo ramp.
TEST(GraphRunEffects, DelayKeepsItsLevelWhileTheEchoTimeMoves)
{
    // 2250 blocks × 64 = 144000 frames, three seconds at 48 kHz.
    constexpr int kBlocks = 2250; // 3 s
    const std::string synced = std::string(kDelay) + "set D_TempoSync 1\nset D_Time 0.125\n";
    struct cCase
    {
        const char* fName;
        std::string fScript;
        const char* fParam;
        std::function<float(int)> fSteady;
        std::function<float(int)> fMoved;
    };
    // The slow sine has a period of 750 blocks, 48000 frames, and swings between 0.38 and 0.48;
    // the every-block case ramps from 0.35 towards 0.5; the stepped case jumps between 0.36 and
    // 0.5 every 6400 frames; the tempo ramp goes from 120 to 135.
    const cCase cases[] = {
        {"slow sine", kDelay, "D_Time", [](int) { return 0.43f; },
         [](int b) { return 0.43f + 0.05f * std::sin(2.0f * 3.14159265f * static_cast<float>(b) / 750.0f); }},
        {"every block", kDelay, "D_Time", [](int) { return 0.43f; },
         [](int b) { return 0.35f + 0.15f * static_cast<float>(b) / kBlocks; }},
        {"every 100 blocks", kDelay, "D_Time", [](int) { return 0.43f; },
         [](int b) { return b / 100 % 2 == 0 ? 0.36f : 0.5f; }},
        {"tempo ramp", synced, "HostTempo", [](int) { return 120.0f; },
         [](int b) { return 120.0f + 15.0f * static_cast<float>(b) / kBlocks; }},
    };
    for (const cCase& item : cases)
    {
        // Both runs get the same noise, so the parameter's path is the only thing that differs
        // between them.
        const tPlanar steady = renderMoved(item.fScript, kBlocks, item.fParam, item.fSteady);
        const tPlanar moved = renderMoved(item.fScript, kBlocks, item.fParam, item.fMoved);
        for (size_t c = 0; c < 2; ++c)
        {
            // From the first second on, when the first echoes have come.
            const double steadyRms = rms(steady[c], 48000);
            // Guards the division below: a silent steady run would make the decibel figure
            // meaningless.
            ASSERT_GT(steadyRms, 0.1) << item.fName;
            // For example, a moved RMS of 0.7 × steady gives 20 log10(0.7) ≈ −3.1 dB and fails the
            // ±3 dB bound.
            const double difference = 20.0 * std::log10(rms(moved[c], 48000) / steadyRms);
            EXPECT_LT(std::fabs(difference), 3.0)
                << item.fName << " channel " << c << ": " << difference << " dB";
            // No stretch of a tenth of a second falls silent.
            for (size_t start = 48000; start + 4800 <= moved[c].size(); start += 4800)
                ASSERT_GT(rms(std::vector<float>(moved[c].begin() + long(start),
                                                 moved[c].begin() + long(start + 4800))),
                          0.1 * steadyRms)
                    << item.fName << " channel " << c << " from frame " << start;
        }
    }
}

// A time that stays put keeps the output as it was, bit for bit, also with the time set again every
// block, the loop filters on and the host tempo steady.
TEST(GraphRunEffects, DelayAtASteadyTimeKeepsItsOutputBitForBit)
{
    // Swing, ping-pong, level and both loop filters are set away from the script's other cases, so
    // these paths are also covered by the bit-for-bit check.
    const std::string shaped = std::string(kDelay) +
                               "set D_Swing 0.3\nset D_PingPong 0.2\nset D_Level 0.8\nset D_Filter_Hi 0.7\n"
                               "set D_Filter_Lo 0.2\n";
    // The expected hashes are fixed fingerprints of the output: any change to the delay's
    // arithmetic changes them, even one that sounds the same.
    EXPECT_EQ(hashOf(renderMoved(shaped, 1500, "D_Time", [](int) { return 0.31f; })), 6166803577840878643ull);
    // Here the time is synced to the host tempo, and HostTempo is set to the same 132 before every
    // block.
    EXPECT_EQ(hashOf(renderMoved(std::string(kDelay) + "set D_TempoSync 1\nset D_Time 0.0625\n", 1500,
                                 "HostTempo", [](int) { return 132.0f; })),
              7779513483474666263ull);
}

TEST(GraphRunEffects, ChorusOfOneStillVoiceIsASingleEchoWithoutTheDrySignal)
{
    // With one voice, depth 0, stereo width 0 and full mix, exactly one peak is expected and no
    // dry sample.
    const tPlanar out =
        renderGraph("create C cChorus - C_\nset C_Enable 1\nset C_Voices 1\nset C_Mix 1\n"
                    "set C_Depth 0\nset C_StereoWidth 0\nconnect inAudio C.in\nconnect C.out outAudio\n",
                    impulse(48064, 48000), 49000);
    for (int c = 0; c < 2; ++c)
    {
        const std::map<int, float> found = peaks(out[static_cast<size_t>(c)], 49000);
        ASSERT_EQ(found.size(), 1u) << "channel " << c;
        // The impulse is at frame 48000, so the single peak is expected 624 frames after it.
        EXPECT_EQ(found.begin()->first, 48624);
        EXPECT_GT(found.begin()->second, 0.5f);
    }
}

TEST(GraphRunEffects, BitColourQuantisesToThreeLevels)
{
    tPlanar input(2, std::vector<float>(64, 0.0f));
    // Both channels get these four values in their first four frames: one large sample and three
    // small ones around the quantiser's threshold.
    const float in[] = {0.5f, -0.00005f, 0.0001f, -0.0002f};
    for (int i = 0; i < 4; ++i)
        input[0][static_cast<size_t>(i)] = input[1][static_cast<size_t>(i)] = in[i];
    const tPlanar out =
        renderGraph("create B cBitColor - B_\nconnect inAudio B.in\nconnect B.out outAudio\n", input, 64);
    const float expected[] = {0.1f, 0.0f, 0.0f, -0.1f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[0][static_cast<size_t>(i)], expected[i]) << i;
}

TEST(GraphRunEffects, SwitchedOffChorusAndDelayReturnTheirInputBitForBit)
{
    const tPlanar noise = noiseSignal(64 * 50);
    // No script sets Enable; vector equality compares both channels sample by sample.
    for (const char* type : {"cChorus", "cDelay", "cNoise", "cPhaser", "cReso12", "cResoX", "cTremolo"})
    {
        const tPlanar out = renderGraph(std::string("create E ") + type +
                                            " - E_\nconnect inAudio E.in\nconnect E.out outAudio\n",
                                        noise, 64 * 50);
        EXPECT_EQ(out, noise) << type;
    }
}

TEST(GraphRunEffects, SyncedTremoloFollowsAHostJump)
{
    // A constant 1.0 input, so the output is the tremolo's gain itself.
    const tPlanar constant(2, std::vector<float>(48000, 1.0f));
    const tPlanar out =
        renderGraph("create T cTremolo - T_\nset T_Enable 1\nset T_TempoSync 1\nset T_Rate 0.25\n"
                    "set HostTempo 120\nat 100 set HostPositionBeat 1\n"
                    "at 100 set HostPositionFrac 0.5\nconnect inAudio T.in\nconnect T.out outAudio\n",
                    constant, 48000);
    // 6400 = 100 × 64; the checks then fall every 12000 frames, half a 24000-frame beat at 120,
    // alternating between gains 0.5 and 1.0.
    for (const auto& [frame, gain] :
         std::map<int, float>{{6400, 0.5f}, {30400, 0.5f}, {18400, 1.0f}, {42400, 1.0f}})
    {
        EXPECT_NEAR(out[0][static_cast<size_t>(frame)], gain, 0.01f) << frame;
        EXPECT_NEAR(out[1][static_cast<size_t>(frame)], gain, 0.01f) << frame;
    }
}

TEST(GraphRunEffects, PhaserAtLevelZeroIsDryAndAtOneAnAllPassOfTheSameLoudness)
{
    const tPlanar noise = noiseSignal(48000);
    const std::string graph =
        "create P cPhaser - P_\nset P_Enable 1\nconnect inAudio P.in\nconnect P.out outAudio\n";
    // At level 0 every sample must equal the input exactly.
    EXPECT_EQ(renderGraph(graph + "set P_Level 0\n", noise, 48000), noise);
    const tPlanar out =
        renderGraph(graph + "set P_Level 1\nset P_Feedback 0\nset P_ModDepth 0\n", noise, 48000);
    for (size_t c = 0; c < 2; ++c)
    {
        std::vector<float> difference(noise[c].size());
        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] = out[c][i] - noise[c][i];
        // The loudness must stay within 2% of the input's while the difference keeps at least half
        // the input's RMS, so the output is not just the dry signal.
        EXPECT_NEAR(rms(out[c]) / rms(noise[c]), 1.0, 0.02) << c;
        EXPECT_GE(rms(difference), 0.5 * rms(noise[c])) << c;
    }
}

TEST(GraphRunEffects, Reso12WithoutHiddenEnableReturnsItsInputBitForBit)
{
    const tPlanar noise = noiseSignal(64 * 50);
    // Enable alone, with nothing else set, must leave the noise unchanged bit for bit.
    const tPlanar out =
        renderGraph("create R cReso12 - R_\nset R_Enable 1\nconnect inAudio R.in\nconnect R.out outAudio\n",
                    noise, 64 * 50);
    EXPECT_EQ(out, noise);
}

TEST(GraphRunEffects, OneResoXStringEchoesAnImpulseEveryPeriodWithAlternatingSigns)
{
    const tPlanar out =
        renderGraph("create X cResoX - X_\nset X_Enable 1\nset X_StringCount 1\nset X_Tuning_00 480\n"
                    "set X_Decay 1\nset X_Dampen 0\nset X_Soften 0\nset X_Level 1\n"
                    "connect inAudio X.in\nconnect X.out outAudio\n",
                    impulse(64, 0), 1000);
    // Frame 0 holds 0.7071. Peaks then fall at 100, 200 .. 900 (k runs from 1 to 9, since 10 × 100
    // is not below 1000), each of magnitude 0.2333, positive for odd k and negative for even k.
    std::map<int, float> expected = {{0, 0.7071f}};
    for (int k = 1; k * 100 < 1000; ++k)
        expected[k * 100] = (k % 2 == 1 ? 1.0f : -1.0f) * 0.2333f;
    expectPeaks(out[0], 1000, expected);
    expectPeaks(out[1], 1000, expected);
}

// Noise content as make_kit builds it: seven recordings N0 .. N6 (kit piece 990101, stroke types "000" ..
// "006", which the globals number 0 .. 6; named types are numbered from 127), recording t a square wave of
// amplitude (t + 1) / 10 in both channels.
struct cNoiseContent
{
    // Temporary directory for the recordings, the map and the built sound content; every file the
    // struct writes lives under it.
    TempRoot fRoot;
    cNoiseContent()
    {
        std::string map;
        for (int t = 0; t < 7; ++t)
        {
            cToolWav noise;
            noise.fSampleRate = 44100.0f;
            // Three seconds at 44100; the square wave changes sign every 50 samples, and its RMS
            // equals its amplitude, 0.1 × (t + 1).
            noise.fChannels.assign(2, std::vector<float>(44100 * 3));
            for (size_t i = 0; i < noise.fChannels[0].size(); ++i)
                noise.fChannels[0][i] = noise.fChannels[1][i] =
                    (i / 50 % 2 == 0 ? 1.0f : -1.0f) * 0.1f * (t + 1);
            std::string error;
            std::filesystem::create_directories(fRoot.sub("in"));
            EXPECT_TRUE(WriteToolWav(fRoot.sub("in/N" + std::to_string(t) + "-1.wav"), noise, error))
                << error;
            // One tab-separated line per recording: its name, Noise, stroke type 00t and 60 + t;
            // for t = 3 that is N3, Noise, 003, 63.
            map += "N" + std::to_string(t) + "\tNoise\t00" + std::to_string(t) + "\t" +
                   std::to_string(60 + t) + "\n";
        }
        fRoot.writeFile("noise.tsv", map);
        // Builds the kit from the recordings, with ids starting at 990101.
        const cProgramRun made = runProgram(fRoot, {QRV_MAKE_KIT, fRoot.sub("in"), fRoot.sub("sound"),
                                                    "--first-id", "990101", "--map", fRoot.sub("noise.tsv")});
        EXPECT_EQ(made.fExit, 0) << made.fErr << made.fOut;
    }
    // The noise of the type over 10 quiet blocks, then silence with a note held; the RMS of the silent part.
    double noiseRms(const std::string& iType)
    {
        cToolWav input;
        input.fSampleRate = 44100.0f;
        // 200 blocks; the first 10 carry 1e-3 in both channels and the rest are silent.
        input.fChannels.assign(2, std::vector<float>(64 * 200, 0.0f));
        for (int i = 0; i < 64 * 10; ++i)
            input.fChannels[0][static_cast<size_t>(i)] = input.fChannels[1][static_cast<size_t>(i)] = 1e-3f;
        std::string error;
        EXPECT_TRUE(WriteToolWav(fRoot.sub("quiet.wav"), input, error)) << error;
        // The type string is pasted into the script unchanged, so "2.7" and "9" reach the block as
        // written.
        const std::string script = fRoot.writeFile(
            "noise.graph", "rate 44100\ncreate N cNoise - N_\nset N_Enable 1\nset N_NoiseLevel 1\n"
                           "set N_NoiseType " +
                               iType +
                               "\nset NoteOnCount 1\nat 4 wait-idle\n"
                               "connect inAudio N.in\nconnect N.out outAudio\n");
        const cProgramRun run =
            runProgram(fRoot, {QRV_GRAPHRUN, "--sound", fRoot.sub("sound"), "--in", fRoot.sub("quiet.wav"),
                               "--out", fRoot.sub("out.wav"), "--blocks", "200", script});
        EXPECT_EQ(run.fExit, 0) << run.fErr;
        cToolWav output;
        EXPECT_TRUE(ReadToolWav(fRoot.sub("out.wav"), output, error)) << error;
        // A failed or short run yields 0, which the caller's ASSERT_GT rejects.
        if (output.fChannels.empty() || output.fChannels[0].size() < 64 * 200)
            return 0.0;
        // Left channel only, from block 20 on, leaving out the 10 quiet blocks and 10 more after
        // them.
        return rms(std::vector<float>(output.fChannels[0].begin() + 64 * 20,
                                      output.fChannels[0].begin() + 64 * 200));
    }
};

TEST(GraphRunEffects, NoiseFillsTheSilenceWithItsRecordingAtMinus30Decibels)
{
    cNoiseContent content;
    // NoiseType 2.7 plays stroke type 2; 9 plays 6.
    for (const auto& [type, recording] :
         std::vector<std::pair<std::string, int>>{{"2.7", 2}, {"0", 0}, {"9", 6}})
    {
        // For recording 2 this is 0.0316 × 0.3 ≈ 0.0095, since 0.0316 ≈ 10^(−30/20) and the square
        // wave's RMS is its amplitude.
        const double expected = 0.0316 * 0.1 * (recording + 1);
        const double found = content.noiseRms(type);
        ASSERT_GT(found, 0.0) << type;
        // The result must lie within 1.5 dB of that level.
        EXPECT_LT(std::fabs(20.0 * std::log10(found / expected)), 1.5) << type << ": " << found;
    }
}

// The program itself: the types it lists, and a float WAV through the delay.
TEST(GraphRunEffects, TheProgramListsTheTypesAndRendersFloatWavs)
{
    TempRoot root;
    const cProgramRun list = runProgram(root, {QRV_GRAPHRUN, "--list-types"});
    ASSERT_EQ(list.fExit, 0) << list.fErr;
    // Each name is searched together with its newline, so it must end a line of the listing.
    for (const char* type : {"cBitColor\n", "cChorus\n", "cDelay\n", "cNoise\n", "cPhaser\n", "cReso12\n",
                             "cResoX\n", "cTremolo\n"})
        EXPECT_NE(list.fOut.find(type), std::string::npos) << type;

    cToolWav input;
    input.fSampleRate = 48000.0f;
    // One block with an impulse at frame 0 on both channels.
    input.fChannels = impulse(64, 0);
    std::string error;
    ASSERT_TRUE(WriteToolWav(root.sub("in.wav"), input, error)) << error;
    const std::string script = root.writeFile("delay.txt", kDelay);
    // 150 blocks give 9600 frames: enough for the first echo at 8874 but not the second at 17750.
    const cProgramRun run = runProgram(root, {QRV_GRAPHRUN, "--in", root.sub("in.wav"), "--out",
                                              root.sub("out.wav"), "--blocks", "150", script});
    ASSERT_EQ(run.fExit, 0) << run.fErr;
    cToolWav output;
    ASSERT_TRUE(ReadToolWav(root.sub("out.wav"), output, error)) << error;
    ASSERT_EQ(output.fChannels.size(), 2u);
    // A single expected peak also means there is no dry impulse at frame 0 in the written file.
    expectPeaks(output.fChannels[0], 9600, {{8874, 1.0f}});
}

} // namespace
