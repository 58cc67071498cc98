#pragma once
// The instrument blocks in the test graph: one block "Inst" made through the factory, fed by a
// scripted MIDI source, its "out" pulled through the root's "outAudio"; and sample data published
// to a blob as the GUI publishes it.
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "tests/blocks/BlockTestSupport.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{

class InstrumentGraph : public BlockGraph
{
protected:
    template <class tBlock>
    std::shared_ptr<tBlock> makeInstrument(const std::string& iType, const std::string& iPrefix = "",
                                           double iRate = 44100.0)
    {
        fMidi = add<cScriptedMidiSource>("Midi");
        std::shared_ptr<Block::iBlock> block = make("Inst", iType, "", iPrefix);
        fRoot->connect("Midi.outMidi", "Inst.inMidi");
        fRoot->connect("Inst.out", "outAudio");
        prepare(iRate);
        auto typed = std::dynamic_pointer_cast<tBlock>(block);
        EXPECT_TRUE(typed);
        return typed;
    }
    // An event at the start of the next internal block.
    void midi(int iStatus, int iData1, int iData2) { fMidi->add(fStamp, 0, iStatus, iData1, iData2); }
    // One internal block with the MIDI source woken, as the engine wakes its MIDI input.
    float play(int iNumChannels = 2)
    {
        fStore->setFloat(fTimeStampId, static_cast<float>(fStamp));
        fMidi->wake(Block::kFirstOutputPortId);
        return runBlock(iNumChannels);
    }
    float out(int iChannel, int iFrame) const { return fOutputBuffers.at(iChannel, iFrame); }
    float rms(int iChannel = 0) const
    {
        double sum = 0.0;
        for (int i = 0; i < Block::kInternalBlockFrames; ++i)
            sum += static_cast<double>(out(iChannel, i)) * out(iChannel, i);
        return static_cast<float>(std::sqrt(sum / Block::kInternalBlockFrames));
    }

    // Publishes the channels to the blob (made when absent), keeping the publisher for the test's life.
    void publish(const std::string& iBlobName, std::vector<std::vector<float>> iChannels)
    {
        auto& publisher = fPublishers[iBlobName];
        if (!publisher)
            publisher = std::make_unique<Block::cSamplePublisher>(fStore, iBlobName);
        publisher->publish(std::make_shared<const Block::cSamplePublisher::tChannels>(std::move(iChannels)));
    }
    Block::cSamplePublisher& publisher(const std::string& iBlobName) { return *fPublishers[iBlobName]; }

    // Publishers go after the blocks that read their data.
    void TearDown() override
    {
        fRoot->removeBlock("Inst");
        fPublishers.clear();
    }

    std::shared_ptr<cScriptedMidiSource> fMidi;
    std::map<std::string, std::unique_ptr<Block::cSamplePublisher>> fPublishers;
};

// n frames of iStart, iStart + iStep, ...
inline std::vector<float> ramp(int iFrames, float iStart = 0.0f, float iStep = 1.0f)
{
    std::vector<float> samples(static_cast<size_t>(iFrames));
    for (int i = 0; i < iFrames; ++i)
        samples[static_cast<size_t>(i)] = iStart + iStep * static_cast<float>(i);
    return samples;
}

} // namespace qrvtest
