#pragma once
// Builds and pulls a block graph as the audio engine does: a store with the engine's parameters, the
// two deferred block handles, the root container "Root" with 32-channel own ports, an audio input fed to
// the root's "inAudio" and a MIDI input of graphrun's own fed to its "inMidi" when the graph made them.
// Each internal block: the script's "at" lines, "TimeStamp", the due MIDI, the input wake, handles B
// then A, the pull of "outAudio" (silence without it).
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "tools/graphrun/cGraphScript.h"

#include <memory>
#include <string>
#include <vector>

class cGraphrunMidiIn;

class cGraphRun
{
public:
    // The input (planar, equal lengths; may be empty) is read from block 0 on, silence after its end.
    // std::invalid_argument "Rate outside 500 to 500000: <rate>" for another rate (an input file's
    // header may say anything).
    cGraphRun(const cGraphScript& iScript, double iSampleRate, const std::vector<std::vector<float>>& iInput,
              int iOutputChannels);
    ~cGraphRun();

    // Runs the lines without "at", wires the inputs and prepares; xGraphScriptError for a failing line.
    void build();
    // Renders iNumBlocks internal blocks, appended to the output (planar).
    void render(int iNumBlocks, std::vector<std::vector<float>>& ioOutput);
    // The lines "print NAME" as "NAME = %g"; xGraphScriptError for an unknown name.
    std::vector<std::string> printLines() const;

    const std::shared_ptr<Model::iStore>& getStore() const { return fStore; }
    // Types may be added before build.
    Block::cBlockFactory& getFactory() { return *fFactory; }

private:
    void run(const cGraphCommand& iCommand);
    void processInternalBlock(int iBlock);

    const cGraphScript& fScript;
    double fSampleRate;
    const std::vector<std::vector<float>>& fInput;
    int fOutputChannels;
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fHandleA;
    std::shared_ptr<Model::iObserverHandle> fHandleB;
    std::shared_ptr<iQuilloGlobals> fGlobals;
    std::shared_ptr<Block::cBlockFactory> fFactory;
    std::shared_ptr<Block::iBlock> fRoot;
    std::shared_ptr<Block::iBlock> fAudioIn;
    std::shared_ptr<cGraphrunMidiIn> fMidiIn;
    Block::cConnection fOutput;
    std::vector<std::vector<float>> fInputBlocks;
    std::vector<float*> fInputPointers;
    float fInputLevel = 0.0f;
    std::vector<std::vector<float>> fOutputBlocks;
    std::vector<float*> fOutputPointers;
    std::vector<cMidiEvent> fMidiQueue; // absolute frames, in script order
    int fTimeStampId = -1;
    int fStamp = 0;
};
