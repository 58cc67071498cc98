// graphrun's "--app" with the generated guitar data: the real globals find the tables at the top of the
// folder and the samples in "Guitar/" by their flat names; a "cGuitarLab" made under "G_" plays notes
// of the second note translator at their pitch, one block late, and fades damped notes over 60 ms at
// 44.1 and 48 kHz. (Here because this program links the real globals.)
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "tests/blocks/PitchMeasure.h"
#include "tools/graphrun/GraphrunSound.h"
#include "tools/graphrun/cGraphRun.h"
#include "tools/make_guitar/GuitarContent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace
{

using namespace qrvtest;

// The generated data written once into a temporary folder, removed at the program's end.
struct cGuitarFolder
{
    // mkdtemp replaces the Xs in place to make a unique folder and fails with a throw; each
    // generated file is then written below it, after its subfolders are created.
    cGuitarFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "guitar-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        fPath = pattern;
        for (const auto& [path, bytes] : makeGuitarContent())
        {
            const std::filesystem::path file = fPath + "/" + path;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    // Errors are ignored, so the cleanup at the program's end never throws.
    ~cGuitarFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    std::string fPath;
};

const std::string& guitarFolder()
{
    // A function-local static: the data is written on the first call only, shared by every test,
    // and removed when the program exits.
    static const cGuitarFolder sFolder;
    return sFolder.fPath;
}

// The script: the 29 parameters (Detune 0, noises and transients off), the block, the MIDI.
std::string script(double iRate, float iIntonation, const std::string& iMidi, bool iWithParams = true)
{
    char rate[64];
    // %g keeps whole rates short: 44100.0 gives "rate 44100".
    std::snprintf(rate, sizeof(rate), "rate %g\n", iRate);
    std::string text = rate;
    if (iWithParams)
    {
        // Every GuitarLab parameter is first set to 0 under the G_ prefix; the lines after it
        // override Enable, OffNoiseFadeTime and Intonation.
        for (int p = 0; p < Block::GuitarLab::eParam_Count; ++p)
            text += std::string("set G_") + Block::GuitarLab::paramName(p) + " 0\n";
        text += "set G_Enable 1\nset G_OffNoiseFadeTime 0.5\nset G_Intonation " +
                std::to_string(iIntonation) + "\n";
    }
    // The MIDI lines go last, after the block exists and is connected.
    return text + "create G cGuitarLab - G_\nconnect inMidi G.inMidi\nconnect G.out outAudio\n" + iMidi;
}

std::vector<float> render(const std::string& iScript, double iSeconds)
{
    cGraphrunSound globals("", guitarFolder());
    cGraphScript parsed;
    parseGraphScript(iScript, readGraphFile, parsed);
    std::vector<std::vector<float>> noInput;
    cGraphRun run(parsed, parsed.fRate, noInput, 2, globals.getGlobals());
    run.build();
    std::vector<std::vector<float>> out;
    // Renders whole blocks of 64, one more than the duration needs: 0.45 s at 44.1 kHz is 19845
    // frames, 310 full blocks, so 311 blocks or 19904 frames.
    run.render(static_cast<int>(iSeconds * parsed.fRate / 64) + 1, out);
    // Only the first output channel is returned.
    return out.at(0);
}

struct cPitchCase
{
    const char* fName;
    double fRate;
    float fIntonation;
    const char* fMidi;
    double fExpected;
};

// Lets googletest print a case by its name in its messages.
void PrintTo(const cPitchCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class GraphrunGuitarPitch : public ::testing::TestWithParam<cPitchCase>
{
};

TEST_P(GraphrunGuitarPitch, SoundsAtItsFrequencyFromTheSecondBlock)
{
    const cPitchCase& c = GetParam();
    const std::vector<float> samples = render(script(c.fRate, c.fIntonation, c.fMidi), 0.45);
    // A note-on at frame 0 leaves the whole first block of 64 frames silent.
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(samples[i], 0.0f) << i;
    float onset = 0.0f;
    // It must sound within the first 16 frames of the second block.
    for (size_t i = 64; i < 80; ++i)
        onset = std::max(onset, std::fabs(samples[i]));
    EXPECT_GT(onset, 0.0f);
    // The pitch is measured from 0.2 s to 0.4 s after the sound starts at frame 64: at 44.1 kHz,
    // frames 8884 to 17704.
    const size_t from = static_cast<size_t>(0.2 * c.fRate) + 64, to = static_cast<size_t>(0.4 * c.fRate) + 64;
    EXPECT_NEAR(cents(measurePitch(samples, from, to, c.fRate, c.fExpected), c.fExpected), 0.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, GraphrunGuitarPitch,
    ::testing::Values(cPitchCase{"Note45", 44100.0, 0.5f, "midi 0 92 2D 64\n", 110.0},
                      cPitchCase{"Note45Uncorrected", 44100.0, 1.0f, "midi 0 92 2D 64\n",
                                 110.0 * std::pow(2.0, -0.3 / 12)},
                      cPitchCase{"Note76", 44100.0, 0.5f, "midi 0 92 4C 64\n", 659.26},
                      cPitchCase{"BentNote45", 44100.0, 0.5f, "midi 0 E2 00 7F\nmidi 0 92 2D 64\n", 138.09},
                      cPitchCase{"Note45At48kHz", 48000.0, 0.5f, "midi 0 92 2D 64\n", 110.0}));

struct cFadeCase
{
    double fRate;
    int fSilentFrom;
};

class GraphrunGuitarFade : public ::testing::TestWithParam<cFadeCase>
{
};

TEST_P(GraphrunGuitarFade, NoteOffEndsInSilenceSixtyMillisecondsLater)
{
    const cFadeCase& c = GetParam();
    const std::vector<float> samples =
        render(script(c.fRate, 0.5f, "midi 0 92 2D 64\nmidi 44100 82 2D 00\n"), 1.2);
    float before = 0.0f;
    // Sound must still be present just before the expected end; two frames on either side of it
    // are left as tolerance.
    for (int i = c.fSilentFrom - 100; i < c.fSilentFrom - 2; ++i)
        before = std::max(before, std::fabs(samples[static_cast<size_t>(i)]));
    EXPECT_GT(before, 0.0f);
    // From two frames after the end, every sample must be exactly 0.
    for (size_t i = static_cast<size_t>(c.fSilentFrom + 2); i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0.0f) << i;
}

// The note-off of frame 44,100 reaches the strings at 44,160; the fade lasts 0.5 x 120 ms.
INSTANTIATE_TEST_SUITE_P(Rates, GraphrunGuitarFade,
                         ::testing::Values(cFadeCase{44100.0, 44160 + 2646},
                                           cFadeCase{48000.0, 44160 + 2880}));

TEST(GraphrunGuitar, WithoutItsParametersTheBlockIsRefused)
{
    cGraphrunSound globals("", guitarFolder());
    cGraphScript parsed;
    // With iWithParams false, the script keeps the rate, the block and its connections but has no
    // set lines.
    parseGraphScript(script(44100.0, 0.5f, "", false), readGraphFile, parsed);
    std::vector<std::vector<float>> noInput;
    cGraphRun run(parsed, 44100.0, noInput, 2, globals.getGlobals());
    try
    {
        run.build();
        // Reached only if build returns; a thrown exception goes to the catch, which checks that
        // its message names G_Enable.
        FAIL() << "built without the parameters";
    }
    catch (const std::exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("parameter not found: G_Enable"), std::string::npos) << e.what();
    }
}

} // namespace
