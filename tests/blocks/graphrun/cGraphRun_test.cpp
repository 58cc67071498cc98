/*
 * Runs graph scripts end to end through cGraphRun at 44100 Hz and checks what reaches the output
 * and what the print lines report. Each render parses a script, makes the run, registers the
 * test-only cEventCounter type, builds, renders a number of 64-frame blocks and then collects the
 * print lines. The counter type must be registered before build. cEventCounter turns the MIDI each
 * block receives into sample values, so a test can read which events landed in which block and at
 * which frame. The other tests cover gain wiring, at lines, errors named by their script line, the
 * accepted rate range and the audio recorder.
 */
#include "tools/graphrun/cGraphRun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Plays the number of MIDI events of each block as its samples (silent without events).
class cEventCounter : public Block::abcBlock
{
public:
    explicit cEventCounter(const Block::cBlockSpec& iSpec) : abcBlock(iSpec)
    {
        registerPort(fIn, "inMidi", 0, 0);
        registerPort(fOut, "out", Block::kFirstOutputPortId, 2);
    }
    void prepare(double, int) override {}
    void wake(int) override { fOut.fProcessor->wake(fOut.fPortId); }
    // Asks the upstream processor for this block's events. If there are any, every frame of every
    // channel holds the event count, and frame 0 also adds the first event's frame within the
    // block divided by 100. Events at frames 10 and 63 therefore give 2.1.
    void process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel) override
    {
        int count = 0;
        cMidiEvent* events = nullptr;
        fIn.fProcessor->processMidi(fIn.fPortId, iStamp, iNumFrames, &count, &events);
        *oLevel = count ? 1.0f : 0.0f;
        for (int c = 0; c < iNumChannels && count; ++c)
            for (int i = 0; i < iNumFrames; ++i)
                ioBuffers[c][i] = static_cast<float>(count) +
                                  (i == 0 ? static_cast<float>(events[0].fTime) / 100.0f : 0.0f);
    }
    // It has no MIDI output of its own, so any block that reads MIDI from it gets none.
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        Block::answerNoEvents(oCount, oEvents);
    }

private:
    Block::cConnection fIn;
    Block::cConnection fOut;
};

struct cRendered
{
    std::vector<std::vector<float>> fOutput;
    std::vector<std::string> fPrinted;
};

// These are the same steps as the instruments fixture, plus the counter type. iInput defaults to
// no channels at all.
cRendered render(const std::string& iText, int iBlocks, const std::vector<std::vector<float>>& iInput = {})
{
    cGraphScript script;
    parseGraphScript(iText, readGraphFile, script);
    cGraphRun run(script, 44100.0, iInput, 2);
    // The type is registered after the run is constructed and before build(), so the script's
    // create lines can use it.
    run.getFactory().registerCreator("cEventCounter", [](const Block::cBlockSpec& iSpec)
                                     { return std::make_shared<cEventCounter>(iSpec); });
    run.build();
    cRendered rendered;
    run.render(iBlocks, rendered.fOutput);
    rendered.fPrinted = run.printLines();
    return rendered;
}

double rmsOf(const std::vector<float>& iSamples)
{
    double sum = 0.0;
    for (float sample : iSamples)
        sum += double(sample) * sample;
    return std::sqrt(sum / double(iSamples.size()));
}

// A script error gets its line prefix. Any other std::exception yields only its message, and a run
// without errors yields "no error".
std::string scriptErrorOf(const std::string& iText)
{
    try
    {
        render(iText, 1);
    }
    catch (const xGraphScriptError& e)
    {
        return "line " + std::to_string(e.fLine) + ": " + e.what();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}

TEST(GraphRun, GainOfTwoTermsScalesTheInputsRms)
{
    // The two channels span 40 blocks (2560 frames) and have different shapes, so swapping or
    // mixing them would change each side's RMS.
    std::vector<std::vector<float>> input(2, std::vector<float>(64 * 40));
    for (size_t i = 0; i < input[0].size(); ++i)
    {
        input[0][i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        input[1][i] = 0.25f * std::cos(0.03f * static_cast<float>(i));
    }
    const cRendered wire = render("connect inAudio outAudio\n", 40, input);
    // With A = 0.5 and B = 0.2, each channel is expected to scale by 0.4, which is 0.5 * (1 -
    // 0.2).
    const cRendered gain = render("set A 0.5\nset B 0.2\ncreate G cGain A*!B\nconnect inAudio G.in\n"
                                  "connect G.out outAudio\nprint A\n",
                                  40, input);
    // The plain connection passes frame 100 through unchanged and with no delay.
    EXPECT_FLOAT_EQ(wire.fOutput[0][100], input[0][100]);
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(rmsOf(gain.fOutput[static_cast<size_t>(c)]) / rmsOf(wire.fOutput[static_cast<size_t>(c)]),
                    0.4, 1e-6);
    EXPECT_EQ(gain.fPrinted, (std::vector<std::string>{"A = 0.5"}));
}

TEST(GraphRun, AtLinesRunBeforeTheirBlockAndTheStampAdvancesWithoutOutput)
{
    // SampleRate reports the run's 44100, and HostTempo prints 120 even though no script line sets
    // it.
    const cRendered rendered = render("create P cPeakMeasure\nat 2 set TimeStamp 5\nprint TimeStamp\n"
                                      "at 3 set Fresh 2.5\nprint Fresh\nprint SampleRate\nprint HostTempo\n",
                                      4);
    // No "outAudio": silence, but each block still set its stamp (the last one 3 * 64).
    EXPECT_EQ(rendered.fPrinted, (std::vector<std::string>{"TimeStamp = 192", "Fresh = 2.5",
                                                           "SampleRate = 44100", "HostTempo = 120"}));
    // Four blocks of 64 frames give 256 frames per channel, even with nothing wired to the output.
    EXPECT_EQ(rendered.fOutput[0].size(), 256u);
    EXPECT_EQ(rmsOf(rendered.fOutput[1]), 0.0);
}

// The lines reach the engine's queue a host buffer ahead, so the step itself must hold back what is due
// after the block, on both sides of its edges.
TEST(GraphRun, MidiLinesReachTheRootsInMidiInTheirBlock)
{
    // The midi lines are not in frame order, yet each one lands in the block that holds its frame.
    // Frames 10 and 63 fall in block 0, 64 in block 1, 130 and 131 in block 2, none in block 3 and
    // 256 in block 4.
    const cRendered rendered =
        render("create N cEventCounter\nconnect inMidi N.inMidi\nconnect N.out outAudio\n"
               "midi 130 90 3c 64\nmidi 131 80 3c 00\nmidi 10 90 3d 64\nmidi 64 90 3e 64\nmidi 63 80 3d 00\n"
               "midi 256 90 3f 64\n",
               5);
    EXPECT_FLOAT_EQ(rendered.fOutput[0][0], 2.1f);    // block 0: frames 10 and 63
    EXPECT_FLOAT_EQ(rendered.fOutput[0][64], 1.0f);   // block 1: frame 64, at its start
    EXPECT_FLOAT_EQ(rendered.fOutput[0][128], 2.02f); // block 2: two, the first at frame 2
    // Block 3 (frames 192 to 255) gets no event, so the counter leaves it silent.
    EXPECT_EQ(rendered.fOutput[0][192], 0.0f);
    EXPECT_FLOAT_EQ(rendered.fOutput[0][256], 1.0f);
}

TEST(GraphRun, FailingLinesAreNamed)
{
    EXPECT_EQ(scriptErrorOf("create X cNope\n"), "line 1: Unknown block type: cNope");
    // An unknown block is reported with both its name and the full port text.
    EXPECT_EQ(scriptErrorOf("# wiring\nconnect Nope.out outAudio\n"), "line 2: Unknown block: Nope,Nope.out");
    // A cGain created without an argument fails on its create line, naming a model param Gain that
    // does not exist.
    EXPECT_EQ(scriptErrorOf("create G cGain\n"), "line 1: No such model param: Gain");
    EXPECT_EQ(scriptErrorOf("print Nothing\n"), "line 1: No such model param: Nothing");
    // An unconnected port is named in the log when the graph is connected, and plays silence.
    EXPECT_EQ(scriptErrorOf("create G cGain V\nconnect G.out outAudio\n"), "no error");
}

// An input file's header can name any rate; the recorder sizes its image from it.
TEST(GraphRun, RateOfTheInputIsCheckedLikeTheScriptsOwn)
{
    cGraphScript script;
    parseGraphScript("create R cAudioRecorder - Rec_\nconnect inAudio R.in\nconnect R.out outAudio\n",
                     readGraphFile, script);
    const std::vector<std::vector<float>> input(2, std::vector<float>(64, 0.5f));
    // Rates above 500000, below 500, zero and NaN are all refused by the constructor with
    // std::invalid_argument.
    for (double rate : {4294967295.0, 499.0, 0.0, std::nan("")})
        EXPECT_THROW(cGraphRun(script, rate, input, 2), std::invalid_argument) << rate;
    // Both ends of the range render and pass the input through; these are the same 500 to 500000
    // limits the script's rate line allows.
    for (double rate : {500.0, 500000.0})
    {
        cGraphRun run(script, rate, input, 2);
        run.build();
        std::vector<std::vector<float>> output;
        run.render(1, output);
        EXPECT_EQ(output[0][0], 0.5f) << rate;
    }
}

TEST(GraphRun, RecorderRegistersWithGraphrunsGlobals)
{
    // The run covers three blocks but the input has only 64 frames. The recorder passes frame 63
    // through, and frame 64, past the input's end, comes out silent.
    const cRendered rendered = render("create R cAudioRecorder - Rec_\nset Rec_Recording 1\n"
                                      "connect inAudio R.in\nconnect R.out outAudio\nprint Rec_Recording\n",
                                      3, std::vector<std::vector<float>>(2, std::vector<float>(64, 0.5f)));
    // The Rec_ param set by the script reads back through graphrun's globals.
    EXPECT_EQ(rendered.fPrinted, (std::vector<std::string>{"Rec_Recording = 1"}));
    EXPECT_EQ(rendered.fOutput[1][63], 0.5f);
    EXPECT_EQ(rendered.fOutput[1][64], 0.0f);
}

} // namespace
