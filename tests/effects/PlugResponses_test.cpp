// Pinned responses of the shaping plugs: sample values of each network, curve and kernel at chosen
// frames, with every parameter away from its default, so that a change to a coefficient, a read offset,
// a table entry or the wiring of a network shows even where the statistical tests would not notice it.
#include "effects/OvexVerbPlugIn.h"
#include "tests/effects/PlugTestSupport.h"

#include <utility>

namespace
{

using namespace qrvtest;

struct cPinned
{
    const char* fType;
    float fValue; // the rate, the shape, or the meter
    float fLeft[8];
    float fRight[8];
};

void expectPinned(const cStereo& iOutput, const int* iFrames, const cPinned& iPinned, const char* iWhat)
{
    for (int i = 0; i < 8; ++i)
    {
        const size_t f = static_cast<size_t>(iFrames[i]);
        EXPECT_NEAR(iOutput.fLeft[f], iPinned.fLeft[i], 1e-7f + 1e-4f * std::fabs(iPinned.fLeft[i]))
            << iPinned.fType << " " << iPinned.fValue << " " << iWhat << " left frame " << f;
        EXPECT_NEAR(iOutput.fRight[f], iPinned.fRight[i], 1e-7f + 1e-4f * std::fabs(iPinned.fRight[i]))
            << iPinned.fType << " " << iPinned.fValue << " " << iWhat << " right frame " << f;
    }
}

std::shared_ptr<OvexVerbPlugIn> reverb(const std::string& iType, float iRate)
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
    const int kFrames[8] = {1307, 2503, 3499, 5011, 7001, 11003, 16007, 23993};
    const cPinned kCases[] = {
        {"ambienceVerb",
         48000.0f,
         {0.0f, 0.0f, -6.0899765e-09f, -4.2716842e-05f, -0.0011168197f, -0.00046395493f, 0.00014439484f,
          3.0705269e-06f},
         {0.0f, 0.0f, 0.011690931f, -0.00094207609f, -1.5346741e-06f, -0.00035272652f, 5.0310489e-05f,
          3.1508971e-06f}},
        {"roomVerb",
         48000.0f,
         {0.0f, -0.001638548f, -8.8586123e-05f, -0.0064979978f, -0.00034686204f, 0.0034374443f,
          -0.00051712932f, 2.9040384e-06f},
         {0.040259965f, -0.005486079f, -0.00042235057f, 1.9971703e-06f, 0.0085015772f, -0.00048182416f,
          0.00051225221f, 0.00011329661f}},
        {"hallVerb",
         48000.0f,
         {0.0f, -0.032524768f, -0.00022026036f, -3.9785707e-05f, -0.0048256703f, -0.00025514956f,
          -5.3248714e-05f, 1.7814848e-05f},
         {0.0f, 0.0f, 0.0f, 0.010733376f, -0.00011290437f, -0.00059001194f, 4.4680863e-05f, 0.00065464928f}},
        {"plateVerb",
         48000.0f,
         {0.0038982707f, 0.0041229506f, 0.010285674f, 0.0017895567f, 0.0055270041f, -0.00022363986f,
          -0.0023551574f, 6.9228125e-05f},
         {0.05088497f, 0.023419127f, 0.0014328371f, 0.0023391813f, -0.0066799852f, 0.0012190504f,
          -0.00048040852f, -0.001223003f}},
        {"roomVerb",
         96000.0f,
         {0.0f, 0.0f, 0.010296731f, 0.0076619089f, -0.00016292132f, 0.0027881607f, -0.00032394595f,
          5.0613664e-05f},
         {0.0f, -0.001121222f, 0.003302501f, 0.0003309017f, -0.004878148f, 0.0018024906f, -8.357715e-05f,
          0.00069656386f}},
        {"plateVerb",
         192000.0f,
         {0.0f, -1.8343821e-05f, 2.5331236e-05f, -0.0016752994f, -9.9256868e-05f, -0.0012418195f,
          0.00053779036f, -0.0012692208f},
         {0.0f, 2.1577172e-05f, -4.6845209e-05f, 0.0025236362f, -0.0016086064f, 0.0021200827f, -0.0018452071f,
          0.00039206925f}},
    };
    for (const cPinned& c : kCases)
    {
        auto plug = reverb(c.fType, c.fValue);
        cStereo response(24000);
        response.fLeft[0] = 1.0f;
        response.fRight[0] = 0.25f;
        runBlocks(*plug, response);
        expectPinned(response, kFrames, c, "impulse");
    }
}

// The tap tables the set-ups make: a weighted sum of every tap's distance behind the input head, at
// two rates. The expected sums come from the delay tables and set-up formulas worked out on their own,
// so a changed length, offset or rounding in a set-up shows here.
TEST(OvexVerbPlugIn, TapTablesOfTheSetUps)
{
    const struct
    {
        const char* fType;
        int fTaps;
        float fRate;
        long long fWeightedSum;
    } kCases[] = {{"roomVerb", 41, 44100.0f, 15666632},     {"roomVerb", 41, 48000.0f, 17051460},
                  {"hallVerb", 47, 44100.0f, 27341456},     {"hallVerb", 47, 48000.0f, 29773468},
                  {"ambienceVerb", 74, 44100.0f, 59278500}, {"ambienceVerb", 74, 48000.0f, 64516060},
                  {"plateVerb", 81, 44100.0f, 73385064},    {"plateVerb", 81, 48000.0f, 79890596}};
    for (const auto& c : kCases)
    {
        auto plug = std::static_pointer_cast<OvexVerbPlugIn>(makePlug(c.fType, c.fRate));
        cStereo block(64, 0.1f);
        runPlug(*plug, block);
        long long sum = 0;
        for (int k = 0; k < c.fTaps; ++k)
            sum += (k + 1) * static_cast<long long>(plug->GetSegmentLength(0, k));
        EXPECT_EQ(sum, c.fWeightedSum) << c.fType << " at " << c.fRate;
    }
}

// Two tones on the left, one on the right, 2048 frames, through each curve with every setting moved.
cStereo twoTones(int iFrames)
{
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

const int kShortFrames[8] = {3, 64, 130, 257, 511, 1023, 1500, 2047};

TEST(cAESingleBandDistortion, ResponsesOfEveryShapeKeepTheirShape)
{
    const cPinned kCases[] = {
        {"distort",
         0.0f,
         {0.43298742f, 0.5145818f, -0.42262244f, 0.413131f, -0.38389564f, 0.49257594f, 0.43244237f,
          -0.35608244f},
         {0.30175635f, -0.41999325f, -0.44400012f, -0.44133145f, 0.30567881f, -0.4385272f, -0.45137405f,
          -0.45486468f}},
        {"distort",
         1.0f,
         {0.34076032f, 0.42611298f, -0.49164745f, 0.31585565f, -0.46300358f, 0.40247148f, 0.33410174f,
          -0.4234986f},
         {0.2308834f, -0.47494406f, -0.50722867f, -0.51160932f, 0.28320315f, -0.49585709f, -0.5170269f,
          -0.52232873f}},
        {"distort",
         2.0f,
         {-0.011768043f, 0.25282636f, 0.26006642f, -0.067190357f, -0.11887617f, 0.15131064f, -0.28841266f,
          0.18324357f},
         {0.32024029f, -0.42029321f, -0.28075561f, 0.22307447f, 0.30760941f, -0.4327631f, -0.10512152f,
          0.093987554f}},
        {"distort",
         3.0f,
         {0.42381263f, 0.68623281f, -0.45601037f, 0.43481615f, -0.57877684f, 0.63197625f, 0.49298775f,
          -0.29434675f},
         {0.1576048f, -0.24039762f, -0.3726843f, -0.50140518f, 0.22170055f, -0.25893158f, -0.38320997f,
          -0.40877476f}},
        {"magicDistort",
         0.0f,
         {0.37254944f, 0.44867218f, -0.25626695f, 0.47595045f, -1.0142224f, 1.0477777f, 0.9349184f,
          -0.78108811f},
         {0.10675697f, -0.13498855f, -0.19620165f, -0.52324659f, 0.23895994f, -0.47073472f, -0.7165997f,
          -0.81555492f}},
        {"magicDistort",
         1.0f,
         {0.37254962f, 0.44437703f, -0.20526232f, 0.086741321f, -0.19476208f, 0.28628433f, 0.1391657f,
          -0.047536153f},
         {0.10675702f, -0.13181444f, -0.15003313f, -0.18449107f, -0.052374668f, -0.14457382f, -0.26240164f,
          -0.31943455f}},
        {"magicDistort",
         2.0f,
         {0.37254953f, 0.44496879f, -0.21204172f, 0.10898192f, -0.79480982f, 0.96642309f, 0.67843181f,
          -0.37936381f},
         {0.10675699f, -0.13241783f, -0.15417948f, -0.24287242f, 0.1483551f, -0.51514345f, -0.67343956f,
          -0.73976749f}},
        {"magicDistort",
         3.0f,
         {0.3725495f, 0.44372618f, -0.20594439f, 0.088810287f, -0.96546245f, 1.0467999f, 0.87472624f,
          -0.63605833f},
         {0.10675698f, -0.13267161f, -0.15411222f, -0.22493693f, 0.063214257f, -0.647174f, -0.85685015f,
          -0.94081235f}},
    };
    for (const cPinned& c : kCases)
    {
        auto plug = makePlug(c.fType);
        const std::pair<const char*, float> kValues[] = {
            {"shape", c.fValue},   {"amount", 70.0f},   {"distDB", 3.0f},
            {"passDB", -2.0f},     {"refLevel", -6.0f}, {"lowFreq", 200.0f},
            {"highFreq", 8000.0f}, {"distLP", 6000.0f}, {"mix", 80.0f}};
        for (const auto& v : kValues)
            setParam(*plug, v.first, v.second);
        cStereo signal = twoTones(2048);
        runBlocks(*plug, signal);
        expectPinned(signal, kShortFrames, c, "tones");
    }
}

// Make-up with its attack and release terms, the detector offset, the output gain, a threshold and
// ratio glide after 512 frames and a quieter second half.
TEST(ModernCompPlugIn, ResponseWithEverySettingKeepsItsShape)
{
    const cPinned kPinned = {"modernSoftComp",
                             -11.0029459f,
                             {
                                 0.84849304f,
                                 0.55429113f,
                                 -0.30043247f,
                                 0.20640101f,
                                 -0.28976279f,
                                 0.19533941f,
                                 0.016446283f,
                                 -0.013426349f,
                             },
                             {
                                 0.24308971f,
                                 -0.15504427f,
                                 -0.20253193f,
                                 -0.29352543f,
                                 0.087222248f,
                                 -0.069966607f,
                                 -0.01297264f,
                                 -0.0209224f,
                             }};
    auto plug = makePlug("modernSoftComp");
    const std::pair<const char*, float> kValues[] = {
        {"Threshold", -24.0f},    {"Ratio", 3.3f},      {"Attack", 2.0f},
        {"Release", 30.0f},       {"Make-up", 1.0f},    {"Make-upAttack", 0.5f},
        {"Make-upRelease", 0.3f}, {"Make-upRef", 3.0f}, {"Output", -2.0f}};
    for (const auto& v : kValues)
        setParam(*plug, v.first, v.second);
    plug->Prepare(48000.0f, 64, true);
    cStereo signal = twoTones(2048);
    for (int i = 1024; i < 2048; ++i)
    {
        signal.fLeft[size_t(i)] *= 0.1f;
        signal.fRight[size_t(i)] *= 0.1f;
    }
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
    EXPECT_NEAR(plug->GetFeedback(0), kPinned.fValue, 1e-4f);
}

} // namespace
