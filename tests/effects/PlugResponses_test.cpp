// Pinned responses of the shaping plugs: sample values of each network, curve and kernel at chosen
// frames, with every parameter away from its default, so that a change to a coefficient, a read offset,
// a table entry or the wiring of a network shows even where the statistical tests would not notice it.
#include "effects/ModernCompPlugIn.h"
#include "effects/OvexVerbPlugIn.h"
#include "tests/effects/PlugTestSupport.h"

#include <utility>

namespace
{

using namespace qrvtest;

// One pinned case: the plug type, a value whose meaning depends on the test (the sample rate for
// the reverbs, the shape for the distortions, the expected meter feedback for the compressor), and
// eight expected samples per channel.
struct cPinned
{
    const char* fType;
    float fValue; // the rate, the shape, or the meter
    // Entry i is the value expected at frame iFrames[i] of the frame list handed to expectPinned,
    // so both arrays must list frames in the same order.
    float fLeft[8];
    float fRight[8];
};

// Checks eight frames of both channels. iFrames must hold at least eight indices inside the
// output. The tolerance is 1e-7 plus 1e-4 of the expected value, e.g. 0.0034211401 allows about
// 4.4e-7, while an expected 0 allows only 1e-7, so frames pinned at zero must stay silent.
void expectPinned(const cStereo& iOutput, const int* iFrames, const cPinned& iPinned, const char* iWhat)
{
    for (int i = 0; i < 8; ++i)
    {
        const size_t f = static_cast<size_t>(iFrames[i]);
        // The message carries the type, the case value and the label, so a failing case among
        // several with the same type can be told apart.
        EXPECT_NEAR(iOutput.fLeft[f], iPinned.fLeft[i], 1e-7f + 1e-4f * std::fabs(iPinned.fLeft[i]))
            << iPinned.fType << " " << iPinned.fValue << " " << iWhat << " left frame " << f;
        EXPECT_NEAR(iOutput.fRight[f], iPinned.fRight[i], 1e-7f + 1e-4f * std::fabs(iPinned.fRight[i]))
            << iPinned.fType << " " << iPinned.fValue << " " << iWhat << " right frame " << f;
    }
}

// Prepares at iRate through makePlug (64-frame blocks, stereo), then moves Decay, Damp and
// Diffusion after Prepare. The static cast does no check, so iType must be a type the factory
// builds as OvexVerbPlugIn.
std::shared_ptr<OvexVerbPlugIn> makeReverb(const std::string& iType, float iRate)
{
    auto plug = std::static_pointer_cast<OvexVerbPlugIn>(makePlug(iType, iRate));
    setParam(*plug, "Decay", 0.5f);
    setParam(*plug, "Damp", 0.3f);
    setParam(*plug, "Diffusion", 0.6f);
    return plug;
}

// An impulse, louder on the left, through each network at 48 kHz and through the resamplers.
TEST(OvexVerbPlugIn, ImpulseResponsesKeepTheirShape)
{
    // All frames lie below the 24000-frame buffer. Because they are counted in samples, they fall
    // earlier in time at 96 and 192 kHz than at 48 kHz.
    const int kFrames[8] = {1304, 2505, 3498, 5011, 7000, 11001, 16006, 23995};
    const cPinned kCases[] = {
        {"ambienceVerb",
         48000.0f,
         {0.0f, 0.0034211401f, -7.7452569e-08f, -4.2716842e-05f, 8.8072884e-05f, 0.0012105164f,
          0.00035619183f, 8.3313716e-06f},
         {0.0f, -0.00085494295f, 1.0819997e-05f, -0.00094207609f, 0.0013713219f, 7.6886769e-05f,
          1.5039906e-05f, 4.904854e-06f}},
        {"roomVerb",
         48000.0f,
         {0.0f, 1.7514692e-05f, 0.0021058749f, -0.0064979978f, -8.4096733e-05f, 0.0046867519f,
          -0.00067513261f, 1.5876314e-05f},
         {0.0f, 1.4362478e-05f, -0.0023998048f, 1.9971703e-06f, 8.283792e-05f, 0.00050529046f, 0.00073115062f,
          -0.00035737676f}},
        {"hallVerb",
         48000.0f,
         {0.0f, 0.0f, -0.00085298473f, -3.9785707e-05f, 0.00014435253f, -0.00076505274f, -1.8460159e-05f,
          -8.7791872e-05f},
         {0.0f, 0.0f, 0.0f, 0.010733376f, -0.00042938089f, 0.00019538726f, -3.7226564e-05f, 0.00035212419f}},
        {"plateVerb",
         48000.0f,
         {0.0070173815f, 0.0066789375f, -0.0053296569f, 0.0017895567f, 0.0052061151f, -0.00018946167f,
          -0.00192211f, 0.00031068973f},
         {0.010469844f, -0.00036119489f, -0.0013626928f, 0.0023391813f, -0.0026843438f, 0.0021980461f,
          0.00054674794f, -0.00029467591f}},
        {"roomVerb",
         96000.0f,
         {0.0f, 0.0f, 0.0076299217f, 0.0076619089f, 0.0014816327f, 0.0041023772f, 5.8796752e-05f,
          -0.00031251807f},
         {0.0f, 0.0f, 0.0021798909f, 0.0003309017f, -0.0034290564f, 0.001629689f, 7.1174123e-05f,
          -0.0013101648f}},
        {"plateVerb",
         192000.0f,
         {0.0f, -1.6822556e-05f, 2.0684209e-05f, -0.0016752994f, -0.00073265051f, -0.00056349533f,
          0.00049958698f, -0.0012771082f},
         {0.0f, 1.6583635e-05f, -5.5165048e-05f, 0.0025236362f, -0.001132493f, 0.002714585f, -0.0019460453f,
          0.00044863787f}}};
    // The same rate value reaches both makePlug and the pinned message, so the 96 and 192 kHz
    // cases also exercise the resampling paths the heading mentions.
    for (const cPinned& c : kCases)
    {
        auto plug = makeReverb(c.fType, c.fValue);
        // 24000 frames is half a second at 48 kHz, a quarter at 96 kHz and an eighth at 192 kHz.
        // It is also 375 whole blocks of 64, so no block is short.
        cStereo response(24000);
        response.fLeft[0] = 1.0f;
        // Unequal impulses (1 and 0.25) keep the two inputs distinguishable in the output.
        response.fRight[0] = 0.25f;
        // Processing is in place, so after this the buffer holds the response, not the impulse.
        runBlocks(*plug, response);
        expectPinned(response, kFrames, c, "impulse");
    }
}

// The tap tables the set-ups make: a weighted sum of every tap's distance behind the input head, at
// four rates. The expected sums come from the delay tables and set-up formulas worked out on their own,
// so a changed length, offset or rounding in a set-up shows here.
TEST(OvexVerbPlugIn, TapTablesOfTheSetUps)
{
    // Each case gives the tap count to read and the expected weighted sum of the tap lengths at
    // one rate.
    const struct
    {
        const char* fType;
        int fTaps;
        float fRate;
        long long fWeightedSum;
    } kCases[] = {{"roomVerb", 41, 32000.0f, 11373540},     {"roomVerb", 41, 44100.0f, 15666632},
                  {"roomVerb", 41, 48000.0f, 17051460},     {"roomVerb", 41, 66150.0f, 23487528},
                  {"hallVerb", 47, 32000.0f, 19865520},     {"hallVerb", 47, 44100.0f, 27341456},
                  {"hallVerb", 47, 48000.0f, 29773468},     {"hallVerb", 47, 66150.0f, 41004020},
                  {"ambienceVerb", 74, 32000.0f, 43054124}, {"ambienceVerb", 74, 44100.0f, 59278500},
                  {"ambienceVerb", 74, 48000.0f, 64516060}, {"ambienceVerb", 74, 66150.0f, 88868532},
                  {"plateVerb", 81, 32000.0f, 53229944},    {"plateVerb", 81, 44100.0f, 73385064},
                  {"plateVerb", 81, 48000.0f, 79890596},    {"plateVerb", 81, 66150.0f, 110131304}};
    for (const auto& c : kCases)
    {
        // Built with default parameters at each rate, so only the set-up's dependence on the rate
        // is checked.
        auto plug = std::static_pointer_cast<OvexVerbPlugIn>(makePlug(c.fType, c.fRate));
        // One block of 0.1 is processed before the tables are read.
        cStereo block(64, 0.1f);
        runPlug(*plug, block);
        long long sum = 0;
        // Weighting tap k by k + 1 makes the sum change when two taps swap lengths. Lengths 10 and
        // 20 give 1·10 + 2·20 = 50, but swapped they give 40; a plain sum would be 30 both ways.
        for (int k = 0; k < c.fTaps; ++k)
            sum += (k + 1) * static_cast<long long>(plug->GetSegmentLength(0, k));
        EXPECT_EQ(sum, c.fWeightedSum) << c.fType << " at " << c.fRate;
    }
}

// Two tones on the left, one on the right, 2048 frames, through each curve with every setting moved.
cStereo twoTones(int iFrames)
{
    // Time runs at 48 kHz whatever rate the plug has. The left channel peaks near 0.7 (0.5 at 1
    // kHz plus 0.2 at 3.1 kHz) and the right at 0.4 (700 Hz). The sines are computed in double and
    // rounded to float.
    cStereo signal(iFrames);
    for (int i = 0; i < iFrames; ++i)
    {
        const double t = i / 48000.0;
        signal.fLeft[size_t(i)] =
            0.5f * float(std::sin(2.0 * M_PI * 1000.0 * t)) + 0.2f * float(std::sin(2.0 * M_PI * 3100.0 * t));
        signal.fRight[size_t(i)] = 0.4f * float(std::sin(2.0 * M_PI * 700.0 * t));
    }
    return signal;
}

// All frames lie below 2048. Frame 3 catches the first block's start and 2047 the very last
// sample.
const int kShortFrames[8] = {3, 64, 130, 257, 511, 1023, 1500, 2047};

TEST(cAESingleBandDistortion, ResponsesOfEveryShapeKeepTheirShape)
{
    const cPinned kCases[] = {{"distort",
                               0.0f,
                               {0.43298742f, 0.5145818f, -0.42262244f, 0.413131f, -0.38389564f, 0.49257594f,
                                0.43244237f, -0.35608244f},
                               {0.30175635f, -0.41999325f, -0.44400012f, -0.44133145f, 0.30567881f,
                                -0.4385272f, -0.45137405f, -0.45486468f}},
                              {"distort",
                               1.0f,
                               {0.34076032f, 0.42611298f, -0.49164745f, 0.31585565f, -0.46300358f,
                                0.40247148f, 0.33410174f, -0.4234986f},
                               {0.2308834f, -0.47494406f, -0.50722867f, -0.51160932f, 0.28320315f,
                                -0.49585709f, -0.5170269f, -0.52232873f}},
                              {"distort",
                               2.0f,
                               {-0.011768043f, 0.25282636f, 0.26006642f, -0.067190357f, -0.11887617f,
                                0.15131064f, -0.28841266f, 0.18324357f},
                               {0.32024029f, -0.42029321f, -0.28075561f, 0.22307447f, 0.30760941f,
                                -0.4327631f, -0.10512152f, 0.093987554f}},
                              {"distort",
                               3.0f,
                               {0.42381263f, 0.68623281f, -0.45601037f, 0.43481615f, -0.57877684f,
                                0.63197625f, 0.49298775f, -0.29434675f},
                               {0.1576048f, -0.24039762f, -0.3726843f, -0.50140518f, 0.22170055f,
                                -0.25893158f, -0.38320997f, -0.40877476f}},
                              {"magicDistort",
                               0.0f,
                               {0.37254944f, 0.44867218f, -0.25626695f, 0.47595045f, -1.0142224f, 1.0477777f,
                                0.9349184f, -0.78108811f},
                               {0.10675697f, -0.13498855f, -0.19620165f, -0.52324659f, 0.23895994f,
                                -0.47073472f, -0.7165997f, -0.81555492f}},
                              {"magicDistort",
                               1.0f,
                               {0.37254962f, 0.44437703f, -0.20526232f, 0.086741321f, -0.19476208f,
                                0.28628433f, 0.1391657f, -0.047536153f},
                               {0.10675702f, -0.13181444f, -0.15003313f, -0.18449107f, -0.052374668f,
                                -0.14457382f, -0.26240164f, -0.31943455f}},
                              {"magicDistort",
                               2.0f,
                               {0.37254953f, 0.44496879f, -0.21204172f, 0.10898192f, -0.79480982f,
                                0.96642309f, 0.67843181f, -0.37936381f},
                               {0.10675699f, -0.13241783f, -0.15417948f, -0.24287242f, 0.1483551f,
                                -0.51514345f, -0.67343956f, -0.73976749f}},
                              {"magicDistort",
                               3.0f,
                               {0.3725495f, 0.44372618f, -0.20594439f, 0.088810287f, -0.96546245f, 1.0467999f,
                                0.87472624f, -0.63605833f},
                               {0.10675698f, -0.13267161f, -0.15411222f, -0.22493693f, 0.063214257f,
                                -0.647174f, -0.85685015f, -0.94081235f}}};
    // Only "shape" changes from case to case. Every other setting is the same in all eight cases,
    // so a difference between cases of one type comes from the shape alone.
    for (const cPinned& c : kCases)
    {
        auto plug = makePlug(c.fType);
        const std::pair<const char*, float> kValues[] = {
            {"shape", c.fValue},   {"amount", 70.0f},   {"distDB", 3.0f},
            {"passDB", -2.0f},     {"refLevel", -6.0f}, {"lowFreq", 200.0f},
            {"highFreq", 8000.0f}, {"distLP", 6000.0f}, {"mix", 80.0f}};
        // setParam asserts that the name exists. A failed ASSERT returns only from that helper, so
        // the test goes on and also fails on the values.
        for (const auto& v : kValues)
            setParam(*plug, v.first, v.second);
        cStereo signal = twoTones(2048);
        runBlocks(*plug, signal);
        expectPinned(signal, kShortFrames, c, "tones");
    }
}

// The transient ramp (an attack coefficient between 0.25 and 1), make-up with its attack and release terms,
// the detector offset, the output gain, a threshold and ratio glide after 512 frames and a quieter second
// half.
TEST(ModernCompPlugIn, ResponseWithEverySettingKeepsItsShape)
{
    // fValue here is the expected meter feedback. It is checked with an absolute tolerance of
    // 1e-4, not the relative one used for the samples.
    const cPinned kPinned = {"modernSoftComp",
                             -11.4457035f,
                             {0.75759709f, 0.49695364f, -0.27926701f, 0.20124233f, -0.29246876f, 0.19418624f,
                              0.016323892f, -0.013332851f},
                             {0.21704839f, -0.13900603f, -0.18826355f, -0.2861892f, 0.088036776f,
                              -0.069553562f, -0.012876099f, -0.020776702f}};
    auto plug = makePlug("modernSoftComp");
    const std::pair<const char*, float> kValues[] = {
        {"Threshold", -24.0f},    {"Ratio", 3.3f},      {"Attack", 0.49f},
        {"Release", 30.0f},       {"Make-up", 1.0f},    {"Make-upAttack", 0.5f},
        {"Make-upRelease", 0.3f}, {"Make-upRef", 3.0f}, {"Output", -2.0f}};
    for (const auto& v : kValues)
        setParam(*plug, v.first, v.second);
    // A second Prepare runs after the settings are moved, with the same rate, block size and
    // stereo flag that makePlug already used.
    plug->Prepare(48000.0f, 64, true);
    cStereo signal = twoTones(2048);
    // From frame 1024 the signal drops by 20 dB (×0.1). Among the pinned frames, 1023 is the last
    // loud one, and 1500 and 2047 show the release side.
    for (int i = 1024; i < 2048; ++i)
    {
        signal.fLeft[size_t(i)] *= 0.1f;
        signal.fRight[size_t(i)] *= 0.1f;
    }
    // Blocks are run by hand rather than with runBlocks so settings can change between blocks. The
    // 32 blocks change at frame 512 (block 8), so frames 3 to 511 are pinned under -24 dB and 3.3,
    // and the rest under -12 dB and 6.
    for (int start = 0; start < 2048; start += 64)
    {
        if (start == 512)
        {
            setParam(*plug, "Threshold", -12.0f);
            setParam(*plug, "Ratio", 6.0f);
        }
        bool silent = false;
        plug->Process(64, false, &silent, signal.fLeft.data() + start, signal.fRight.data() + start);
    }
    expectPinned(signal, kShortFrames, kPinned, "tones");
    // The meter is read once, after all 32 blocks.
    EXPECT_NEAR(plug->GetFeedback(0), kPinned.fValue, 1e-4f);
}

// The knee of two rows at a quarter, a half and three quarters of the way through: the Catmull-Rom
// segment from (0.5, 0.5) to (1.5, 1.5^f) with the outer points (-0.5, -0.5) and (2.5, 2.5^f).
TEST(ModernCompPlugIn, TheKneeOfTheTable)
{
    const struct
    {
        int fRow;
        float fEntries[3]; // x = 0.75, 1, 1.25
    } kCases[] = {{31, {0.680809652f, 0.834159510f, 0.958426989f}},
                  {15, {0.698751542f, 0.877512662f, 1.032466150f}}};
    // Entries 3, 4 and 5 of each row are read, matching x = 0.75, 1 and 1.25, i.e. a spacing of
    // 0.25 per entry. The row length comes from kCurveSize, and the tolerance is an absolute 2e-6.
    for (const auto& c : kCases)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(ModernCompPlugIn::CurveTable()[c.fRow * ModernCompPlugIn::kCurveSize + 3 + k],
                        c.fEntries[k], 2e-6f)
                << c.fRow << " " << k;
}

} // namespace
