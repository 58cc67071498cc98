#pragma once
// Shared pieces of the instance and engine tests: the globals the engine takes, and test-only blocks.
#include "engine/Quillo/cQuilloAudioEngine.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "tests/lua/FakeQuilloGlobals.h"

#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{
// What getQuilloGlobals hands out in this program; a fresh one per test.
std::shared_ptr<cFakeQuilloGlobals>& testGlobals();

// "cTestTone": "inMidi" (0) and "in" (1) into "out" (1000), 2 channels: the input passes through and
// each note-on adds velocity/127 at its frame. It logs the events it receives into events().
class cTestToneBlock : public Block::abcAudioBlock
{
public:
    explicit cTestToneBlock(const Block::cBlockSpec& iSpec);
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override;
    // Every event received since the last clear (reserved, so logging does not allocate).
    static std::vector<cMidiEvent>& events();
    static Block::cBlockSpec& lastSpec();

private:
    Block::cConnection fInMidi;
    Block::cConnection fIn;
};

// Registers the test types on the engine's factory.
void registerTestBlocks(cQuilloAudioEngine& ioEngine);
} // namespace qrvtest
