#pragma once
// Shared pieces of the instance and engine tests: a machine root whose resource domains the test
// fills, the process-wide globals rebuilt from it, and test-only blocks.
#include "engine/Gui/cKeptState.h"
#include "engine/Gui/iQuilloInstance.h"
#include "engine/Quillo/cQuilloAudioEngine.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "tests/gui/GuiTestSupport.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{
// The engine's side of the instance for a GUI window: the engine's own factory.
class EngineInstance : public iQuilloInstance
{
public:
    void beginEdit(int) override {}
    void pushAutomationToHost() override {}
    std::string getWrapperType() override { return "test"; }
    void endEdit(int) override {}
    std::shared_ptr<Block::iBlockFactory> getBlockFactory() override { return fEngine->getBlockFactory(); }
    cKeptState& getKeptState() override { return fKeptState; }
    cQuilloAudioEngine* fEngine = nullptr;
    cKeptState fKeptState;
};

// "cTestTone": "inMidi" (0) and "in" (1) into "out" (1000), 2 channels: the input passes through and
// each note-on adds velocity/127 at its frame. It logs the events it receives into events() and where it
// writes its first channel into buffers().
class cTestToneBlock : public Block::abcAudioBlock
{
public:
    explicit cTestToneBlock(const Block::cBlockSpec& iSpec);
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override;
    // Every event received since the last clear (reserved, so logging does not allocate).
    static std::vector<cMidiEvent>& events();
    static Block::cBlockSpec& lastSpec();
    static std::vector<const float*>& buffers();

private:
    Block::cConnection fInMidi;
    Block::cConnection fIn;
};

// Audio boot script of a synth through a gain on "Vol", from the host's MIDI to the output.
inline constexpr const char* kSynthThroughGainBoot =
    "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
    "proc('createBlock', 'Mix', 'cGain', 'Vol', 'Mix_')\n"
    "proc('connect', 'inMidi', 'Synth.inMidi')\n"
    "proc('connect', 'Synth.out', 'Mix.in')\n"
    "proc('connect', 'Mix.out', 'outAudio')\n";

// Registers the test types on the engine's factory.
void registerTestBlocks(iAudioEngine& ioEngine);

// A file of the source tree (the content the plug-in ships), read whole.
inline std::string sourceFile(const std::string& iRelative)
{
    const char* root = std::getenv("QRV_SOURCE_DIR");
    return TempRoot::readFile(std::string(root ? root : ".") + "/" + iRelative);
}
} // namespace qrvtest
