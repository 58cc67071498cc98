// graphrun's instruments: notes into the synthesisers, and samples published with the "sample" line
// as the GUI publishes them.
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WavImages.h"
#include "tools/graphrun/cGraphRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// The channels' samples (equal lengths) frame by frame, as a WAV file holds them.
std::vector<float> interleave(const std::vector<std::vector<float>>& iChannels)
{
    // At least one channel is needed, and the first channel's length sets the frame count. Two
    // channels {1, 2} and {3, 4} give 1, 3, 2, 4.
    std::vector<float> samples;
    samples.reserve(iChannels.size() * iChannels[0].size());
    for (size_t i = 0; i < iChannels[0].size(); ++i)
        for (const std::vector<float>& channel : iChannels)
            samples.push_back(channel[i]);
    return samples;
}

// Sample i is iLevel * sin(iStep * i), starting at zero. fFirst (step 0.05) and fSecond (step
// 0.11) differ frame by frame, so a test can tell which one is playing.
std::vector<float> sine(int iFrames, float iStep, float iLevel)
{
    std::vector<float> samples(static_cast<size_t>(iFrames));
    for (int i = 0; i < iFrames; ++i)
        samples[static_cast<size_t>(i)] = iLevel * std::sin(iStep * static_cast<float>(i));
    return samples;
}

// Root mean square of the samples from iFrom to the end, summed in double; {3, 4} from 0 gives
// sqrt(12.5), about 3.54. iFrom lets a test skip a lead-in.
double rms(const std::vector<float>& iSamples, size_t iFrom = 0)
{
    double sum = 0.0;
    for (size_t i = iFrom; i < iSamples.size(); ++i)
        sum += double(iSamples[i]) * iSamples[i];
    return std::sqrt(sum / double(iSamples.size() - iFrom));
}

class GraphRunInstruments : public ::testing::Test
{
protected:
    // Renders; the printed lines go to fPrinted.
    std::vector<std::vector<float>> render(const std::string& iText, int iBlocks)
    {
        cGraphScript script;
        parseGraphScript(iText, readGraphFile, script);
        cGraphRun run(script, 44100.0, fNoInput, 2); // keeps a reference to its input
        run.build();
        std::vector<std::vector<float>> output;
        run.render(iBlocks, output);
        // The print lines are taken after the last block, so they show the state the render left
        // behind.
        fPrinted = run.printLines();
        return output;
    }
    // Renders two blocks and formats a script error as "line N: message". Only xGraphScriptError
    // is caught, so any other exception fails the test.
    std::string errorOf(const std::string& iText)
    {
        try
        {
            render(iText, 2);
        }
        catch (const xGraphScriptError& e)
        {
            return "line " + std::to_string(e.fLine) + ": " + e.what();
        }
        return "no error";
    }

    qrvtest::TempRoot fRoot;
    // This is a member rather than a temporary, so it outlives every run made in render.
    const std::vector<std::vector<float>> fNoInput{};
    std::vector<std::string> fPrinted;
    std::vector<float> fFirst = sine(20000, 0.05f, 0.5f);
    std::vector<float> fSecond = sine(20000, 0.11f, 0.25f);
    // This is declared after fRoot and fFirst because members initialise in declaration order and
    // this initialiser uses both.
    std::string fFirstPath = fRoot.writeFile("first.wav", qrvtest::floatWav(1, fFirst));
    // Both channels are identical, so either side of the output can be compared with fSecond.
    std::string fSecondPath =
        fRoot.writeFile("second.wav", qrvtest::floatWav(2, interleave({fSecond, fSecond})));
    // Note 60 is 0x3c, the note the midi lines send. Each "sample" publication raises the printed
    // count.
    const std::string fSampler = "create S cBasicSampler - P_\nset P_Slot1_NoteNumber 60\n"
                                 "connect inMidi S.inMidi\nconnect S.out outAudio\n"
                                 "print P_Slot1_SampleSourcePtrCount\n";
};

TEST_F(GraphRunInstruments, FactoryListsTheInstrumentTypes)
{
    // Every instrument that the script tests create must be a type the factory knows by name.
    const std::vector<std::string> names = Block::createBlockFactory()->getTypeNames();
    for (const char* type : {"cSimpleSynth", "cBassSynth", "cBasicSampler", "cGranularSampler", "cGuitarLab"})
        EXPECT_NE(std::find(names.begin(), names.end(), type), names.end()) << type;
}

TEST_F(GraphRunInstruments, SimpleSynthSoundsAndEndsItsVoices)
{
    // Status 90 with velocity 64 starts note 45 at frame 0, and status 80 ends it at frame 3000.
    // By the end of 100 blocks (6400 frames), no voice is left.
    const auto output = render("create Org cSimpleSynth - Org_\nconnect inMidi Org.inMidi\n"
                               "connect Org.out outAudio\nmidi 0 90 45 64\nmidi 3000 80 45 00\n"
                               "print Org_NumVoices\n",
                               100);
    EXPECT_GT(rms(output[0]), 0.01);
    EXPECT_EQ(fPrinted, (std::vector<std::string>{"Org_NumVoices = 0"}));
}

TEST_F(GraphRunInstruments, BasicSamplerPlaysAPublishedSample)
{
    const auto output =
        render(fSampler + "sample P_Slot1_SampleSourcePtr " + fFirstPath + "\nmidi 0 90 3c 7f\n", 20);
    EXPECT_GT(rms(output[0]), 0.1);
    // For all 20 blocks (1280 frames), output frame i equals file frame i + 1. At note 60 the file
    // plays at its own rate, one frame in.
    for (int i = 0; i < 64 * 20; ++i)
        ASSERT_EQ(output[0][static_cast<size_t>(i)], fFirst[static_cast<size_t>(i + 1)]) << i;
    EXPECT_EQ(output[1], output[0]); // mono on both sides
    EXPECT_EQ(fPrinted, (std::vector<std::string>{"P_Slot1_SampleSourcePtrCount = 1"}));
}

TEST_F(GraphRunInstruments, ForgedBlobPlaysSilence)
{
    // The hex line overwrites the published pointer param with eight arbitrary bytes. Neither
    // note, at frame 0 or at 640, may play anything, and the count stays at 1, so the overwrite
    // does not count as a publication.
    const auto output =
        render(fSampler + "sample P_Slot1_SampleSourcePtr " + fFirstPath +
                   "\nhex P_Slot1_SampleSourcePtr 4142434445464748\nmidi 0 90 3c 7f\nmidi 640 90 3c 7f\n",
               20);
    // The output must be exactly zero, not merely quiet.
    EXPECT_EQ(rms(output[0]), 0.0);
    EXPECT_EQ(fPrinted, (std::vector<std::string>{"P_Slot1_SampleSourcePtrCount = 1"}));
}

TEST_F(GraphRunInstruments, ASampleReplacedWhilePlayingIsTakenAndTheNextNotePlaysIt)
{
    // The at 5 line publishes the second file before block 5 (frame 320), while the first note is
    // still sounding. The second note falls on frame 640, the first frame of block 10.
    const auto output = render(fSampler + "sample P_Slot1_SampleSourcePtr " + fFirstPath +
                                   "\nmidi 0 90 3c 7f\nat 5 sample P_Slot1_SampleSourcePtr " + fSecondPath +
                                   "\nmidi 640 90 3c 7f\n",
                               20);
    // Block 5 on: the running voice goes on with the second sample from its position.
    EXPECT_EQ(output[0][64 * 5], fSecond[64 * 5 + 1]);
    // The note of block 10 restarts it.
    EXPECT_EQ(output[0][640], fSecond[1]);
    EXPECT_EQ(fPrinted, (std::vector<std::string>{"P_Slot1_SampleSourcePtrCount = 2"}));
}

TEST_F(GraphRunInstruments, GranularSamplerPlaysAPublishedSampleWithoutNotes)
{
    // There is no midi line: the granular sampler sounds from its sample alone.
    const auto output = render("create G cGranularSampler - G_\nconnect inMidi G.inMidi\n"
                               "connect G.out outAudio\nsample G_SampleSourcePtr " +
                                   fSecondPath + "\nprint G_SampleLength\n",
                               40);
    // The RMS is taken from frame 640 on, leaving the first 10 blocks out.
    EXPECT_GT(rms(output[0], 64 * 10), 0.01);
    // 20000 is the frame count of each channel of the stereo file, not its 40000 samples.
    EXPECT_EQ(fPrinted, (std::vector<std::string>{"G_SampleLength = 20000"}));
}

TEST_F(GraphRunInstruments, SampleLineErrorsNameTheLine)
{
    // Twelve bytes that do not parse as a WAV file.
    const std::string bad = fRoot.writeFile("bad.wav", "RIFF....WAVE");
    // A file that cannot be read is reported with its path, on the sample line's own line.
    EXPECT_EQ(errorOf("sample X " + fRoot.sub("missing.wav") + "\n"),
              "line 1: Cannot read file: " + fRoot.sub("missing.wav"));
    // For the unparsable file, only the line prefix is checked.
    EXPECT_NE(errorOf("\nsample X " + bad + "\n").find("line 2: "), std::string::npos);
    // A sample line needs both a param name and a path.
    EXPECT_EQ(errorOf("sample X\n"), "line 1: Missing arguments for sample");
}

} // namespace
