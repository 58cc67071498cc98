#include "platform/audio/BlockSystem/cMixerBlock.h"
#include "tests/blocks/BlockTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

using namespace qrvtest;

class Mixer : public BlockGraph
{
protected:
    // Sources S0, S1, ... playing 1, 10, 100, ... (channel 1: the same plus 1) into inputs i00, i01, ...
    void addSources(const std::string& iMixer, int iCount)
    {
        float value = 1.0f;
        for (int i = 0; i < iCount; ++i, value *= 10.0f)
        {
            auto source = add<cConstantSource>("S" + std::to_string(i));
            source->fValue = value;
            fSources.push_back(source);
            fRoot->connect("S" + std::to_string(i) + ".out", iMixer + ".i0" + std::to_string(i));
        }
    }
    // Root ports "out<mixer><N>" pulling the mixer's outputs, then the graph prepared.
    void connectOutputs(const std::string& iMixer, int iCount)
    {
        for (int o = 0; o < iCount; ++o)
            fRoot->connect(iMixer + ".o0" + std::to_string(o), "out" + iMixer + std::to_string(o));
        prepare();
    }
    // The left channel of output o0N (level 0 gives 0).
    float output(const std::string& iMixer, int iOutput)
    {
        Block::cConnection out(fRootBlock, "out" + iMixer + std::to_string(iOutput), true);
        cTestBuffers buffers;
        float level = 0.0f;
        out.pull(fStamp, 64, 2, buffers.get(), &level);
        return level == 0.0f ? 0.0f : buffers.at(0, 0);
    }
    void nextBlock()
    {
        fStamp += 64;
        set("TimeStamp", static_cast<float>(fStamp));
        for (auto& source : fSources)
            source->wake(0);
    }
    void setSetup(const std::vector<float>& iGains)
    {
        fStore->setString(id("Setup"), iGains.data(), static_cast<int>(iGains.size() * sizeof(float)));
    }

    // ioHook (a source's, run inside its pulls) sets the switch's selection to 1 and pulls the switch's
    // output o01, as a feedback path would.
    void switchDuringThePull(std::function<void()>& ioHook, const std::shared_ptr<Block::iBlock>& iSwitch)
    {
        fOther = Block::cConnection(iSwitch, "o01", true);
        const int selection = id("Switch");
        ioHook = [this, selection]
        {
            fStore->setFloat(selection, 1.0f);
            float level = -1.0f;
            fOther.pull(fStamp, 64, 2, fOtherBuffers.get(), &level);
        };
    }

    std::vector<std::shared_ptr<cConstantSource>> fSources;
    Block::cConnection fOther;
    cTestBuffers fOtherBuffers;
};

// A constant source that runs fDuringPull inside each of its pulls, before it answers.
class cReentrantSource : public cConstantSource
{
public:
    using cConstantSource::cConstantSource;
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override
    {
        if (fDuringPull)
            fDuringPull();
        cConstantSource::process(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    }

    std::function<void()> fDuringPull;
};

TEST_F(Mixer, MixCrossfadesItsTwoInputs)
{
    make("X", "cMix", "in,5,out,3"); // the record's text is ignored
    addSources("X", 2);
    connectOutputs("X", 1);
    set("Mix", 0.25f);
    EXPECT_FLOAT_EQ(output("X", 0), 0.75f * 1.0f + 0.25f * 10.0f);
    nextBlock();
    set("Mix", 0.0f);
    EXPECT_FLOAT_EQ(output("X", 0), 1.0f);
    EXPECT_EQ(fSources[1]->fPulls, 1); // gain 0: not pulled
}

TEST_F(Mixer, SwitchRoutesBySelection)
{
    struct cCase
    {
        const char* fArgs;
        float fSwitch;
        std::vector<float> fOutputs;
    };
    int n = 0;
    for (const cCase& c :
         {cCase{"in,2,2,2,out,2", 2.0f, {100.0f}}, cCase{"in,2,2,2,out,2", 2.7f, {100.0f}},
          cCase{"in,2,out,2,2,2", 1.0f, {0.0f, 1.0f, 0.0f}}, cCase{"in,2,2,out,2,2", 0.0f, {1.0f, 10.0f}},
          cCase{"in,2,2,out,2,2", 1.0f, {10.0f, 1.0f}}})
    {
        fSources.clear();
        const std::string name = "W" + std::to_string(n++);
        auto block = make(name, "cSwitch", c.fArgs, name + "_");
        const int inputs = static_cast<Block::cMixerBlock*>(block.get())->getNumInputs();
        for (int i = 0; i < inputs; ++i)
        {
            auto source = add<cConstantSource>(name + "S" + std::to_string(i));
            source->fValue = i == 0 ? 1.0f : i == 1 ? 10.0f : 100.0f;
            fRoot->connect(name + "S" + std::to_string(i) + ".out", name + ".i0" + std::to_string(i));
        }
        set((name + "_Switch").c_str(), c.fSwitch);
        connectOutputs(name, static_cast<int>(c.fOutputs.size()));
        for (size_t o = 0; o < c.fOutputs.size(); ++o)
            EXPECT_FLOAT_EQ(output(name, static_cast<int>(o)), c.fOutputs[o])
                << c.fArgs << " " << c.fSwitch << " o" << o;
        nextBlock();
    }
}

TEST_F(Mixer, SwitchSelectionThatTruncatesToTheSameRouteChangesNothing)
{
    auto block = make("W", "cSwitch", "in,2,2,2,out,2");
    auto midi = add<cScriptedMidiSource>("M");
    fRoot->connect("M.outMidi", "W.i00");
    fRoot->connect("M.outMidi", "W.i01");
    fRoot->connect("M.outMidi", "W.i02");
    fRoot->connect("W.o00", "outMidi");
    set("Switch", 2.0f);
    Block::cPortData* out = fRootBlock->getPortManager()->getPort(1000);
    int count = 0;
    cMidiEvent* events = nullptr;
    out->processMidi(1000, 0, 64, &count, &events);
    EXPECT_EQ(count, 1); // the new route's All Sound Off
    set("Switch", 2.7f);
    set("TimeStamp", 64.0f);
    midi->wake(0);
    out->processMidi(1000, 64, 64, &count, &events);
    EXPECT_EQ(count, 0);
}

TEST_F(Mixer, MixerTakesItsMatrixFromSetup)
{
    auto block = make("X", "cMixer", "in,2,2,out,2,2");
    addSources("X", 2);
    connectOutputs("X", 2);
    EXPECT_EQ(output("X", 0), 0.0f); // silent until "Setup" is written
    nextBlock();
    setSetup({1.0f, 0.0f, 0.5f, 0.5f});
    EXPECT_FLOAT_EQ(output("X", 0), 1.0f);
    EXPECT_FLOAT_EQ(output("X", 1), 0.5f + 5.0f);
    // Too short: what is there, 0 for the rest. Too long: the rest is ignored.
    nextBlock();
    setSetup({0.0f, 2.0f});
    EXPECT_FLOAT_EQ(output("X", 0), 20.0f);
    EXPECT_EQ(output("X", 1), 0.0f);
    nextBlock();
    setSetup({1.0f, 1.0f, 1.0f, 0.0f, 7.0f, 7.0f});
    EXPECT_FLOAT_EQ(output("X", 0), 11.0f);
    EXPECT_FLOAT_EQ(output("X", 1), 1.0f);
}

TEST_F(Mixer, EveryRouteChangeStartsEachOutputsNextMidiPullWithAllSoundOff)
{
    auto block = make("X", "cMixer", "in,2,out,2,2");
    auto midi = add<cScriptedMidiSource>("M");
    midi->add(64, 5, 0x90, 60, 100);
    fRoot->connect("M.outMidi", "X.i00");
    fRoot->connect("X.o00", "outA");
    fRoot->connect("X.o01", "outB");
    setSetup({1.0f, 1.0f});
    std::shared_ptr<Block::iPortManager> ports = fRootBlock->getPortManager();
    for (int port : {1000, 1001})
    {
        int count = 0;
        cMidiEvent* events = nullptr;
        ports->processMidi(port, 64, 64, &count, &events);
        ASSERT_EQ(count, port == 1000 ? 2 : 2) << port;
        EXPECT_EQ(events[0].fStatus, 0xB0);
        EXPECT_EQ(events[0].fData1, 120);
        EXPECT_EQ(events[0].fTime, 0);
        EXPECT_EQ(events[1].fData1, 60);
    }
}

// The routing may change while an output pulls its input: a selection set meanwhile (by another thread)
// is applied by the switch's next pull, here of its other output from inside the input's pull (a feedback
// path). The output takes its gain as it stands once its input has answered: switched away, it is silent.
TEST_F(Mixer, GainChangedWhileTheInputIsPulledAppliesToThatPull)
{
    auto block = make("W", "cSwitch", "in,2,out,2,2");
    auto source = add<cReentrantSource>("S");
    fRoot->connect("S.out", "W.i00");
    connectOutputs("W", 1);
    switchDuringThePull(source->fDuringPull, block);
    Block::cConnection out(fRootBlock, "outW0", true);
    cTestBuffers buffers;
    float levels[2] = {-1.0f, -1.0f};
    {
        NoAllocScope noAlloc;
        out.pull(fStamp, 64, 2, buffers.get(), &levels[0]);
        nextBlock();
        out.pull(fStamp, 64, 2, buffers.get(), &levels[1]);
    }
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_EQ(source->fPulls, 1); // the second block's gain is 0: not pulled
    EXPECT_EQ(levels[1], 0.0f);
}

// The same with the other input at 0 when the pull starts: the gain it gets meanwhile applies too, and
// the input is pulled in that block.
TEST_F(Mixer, GainGivenToAnotherInputWhileTheFirstIsPulledAppliesToThatPull)
{
    auto block = make("W", "cSwitch", "in,2,2,out,2,2");
    auto first = add<cReentrantSource>("S0");
    auto second = add<cConstantSource>("S1");
    second->fValue = 10.0f;
    fRoot->connect("S0.out", "W.i00");
    fRoot->connect("S1.out", "W.i01");
    connectOutputs("W", 1);
    switchDuringThePull(first->fDuringPull, block);
    Block::cConnection out(fRootBlock, "outW0", true);
    cTestBuffers buffers;
    float level = -1.0f;
    {
        NoAllocScope noAlloc;
        out.pull(fStamp, 64, 2, buffers.get(), &level);
    }
    EXPECT_EQ(first->fPulls, 1);
    EXPECT_EQ(second->fPulls, 1);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(buffers.at(0, 0), 10.0f);
    EXPECT_EQ(buffers.at(1, 63), 11.0f);
}

TEST_F(Mixer, MixerWithOutputsAndNoInputsIsSilent)
{
    auto block = make("X", "cMixer", "out,2");
    connectOutputs("X", 1);
    EXPECT_EQ(output("X", 0), 0.0f);
    int count = 5;
    cMidiEvent* events = nullptr;
    block->processMidi(1000, 0, 64, &count, &events);
    EXPECT_EQ(count, 0);
}

TEST_F(Mixer, SetupWaitsInTheHandleUntilTheNextPull)
{
    auto block = make("X", "cMixer", "in,2,out,2");
    addSources("X", 1);
    connectOutputs("X", 1);
    setSetup({0.5f});
    auto* mixer = static_cast<Block::cMixerBlock*>(block.get());
    EXPECT_EQ(mixer->getNumOutputs(), 1);
    EXPECT_FLOAT_EQ(output("X", 0), 0.5f);
}

} // namespace
