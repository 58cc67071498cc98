#pragma once
// Builds and pulls a block graph as the audio engine does: a store with the engine's parameters, the
// two deferred block handles, the root container "Root" with 32-channel own ports, an audio input fed to
// the root's "inAudio", and the engine's MIDI chain: the host input "MidiIn" through the note tool
// "MidiInNoteOnNoteOff" (a cMidiTool with the prefix "MidiInNoteOnNoteOff_", made after the script's
// lines ran) to the root's "inMidi" when the graph made it. Each internal block: the script's "at"
// lines, the MIDI lines of each 512-frame host buffer queued at its first block as a host would queue them,
// then the engine's own internal-block step (Block::cInternalBlockStep), which pulls "outAudio" (silence
// without it), then the pull of each watched MIDI port. Unlike the engine, the graph runs in every block,
// also without "outAudio", so that watched ports and "at" lines see blocks, notifications and stamps. The
// sample publishers look at their acknowledgements after each block (as the GUI does when the counter
// changes).
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/audio/BlockSystem/cInternalBlockStep.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "tools/graphrun/cGraphScript.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class cGraphRun
{
public:
    // The input (planar, equal lengths; may be empty) is read from block 0 on, silence after its end.
    // std::invalid_argument "Rate outside 500 to 500000: <rate>" for another rate (an input file's
    // header may say anything).
    // Without globals the run has graphrun's own (no resources, no sample manager).
    cGraphRun(const cGraphScript& iScript, double iSampleRate, const std::vector<std::vector<float>>& iInput,
              int iOutputChannels, const std::shared_ptr<iQuilloGlobals>& iGlobals = nullptr);
    ~cGraphRun();

    // Runs the lines without "at", wires the inputs and prepares; xGraphScriptError for a failing line.
    void build();
    // Renders the next iNumBlocks internal blocks, appended to the output (planar).
    void render(int iNumBlocks, std::vector<std::vector<float>>& ioOutput);
    // The lines "print NAME" as "NAME = %g"; xGraphScriptError for an unknown name.
    std::vector<std::string> printLines() const;
    // What the watched ports gave so far, one "midi B T SS D1 D2" per event (block and time in
    // decimal, the bytes in upper-case hex).
    const std::vector<std::string>& watchLines() const { return fWatchLines; }
    // Empties the MIDI scratch pad, one "scratch DELTA SS D1 D2" per event.
    std::vector<std::string> takeScratchLines();

    const std::shared_ptr<Model::iStore>& getStore() const { return fStore; }
    // The root container "Root".
    const std::shared_ptr<Block::iBlock>& getRoot() const { return fRoot; }
    // Types may be added before build.
    Block::cBlockFactory& getFactory() { return *fFactory; }

private:
    void run(const cGraphCommand& iCommand);
    // Publishes the WAV file's channels to the blob, as the GUI publishes sample data.
    void publishSample(const std::string& iBlobName, const std::string& iPath);
    void processInternalBlock(int iBlock);
    // Waits until the globals' sample manager is idle; fails after 60 s.
    void waitIdle();
    // The engine's note tool between the MIDI input and the root.
    void buildMidiChain();
    struct cWatch
    {
        Block::cPortData* fPort;
        int fPortId;
    };
    // The port of "PATH.PORT" inside the root; cConnectException for an unknown block or port.
    cWatch watchedPort(const std::string& iPath) const;

    const cGraphScript& fScript;
    double fSampleRate;
    const std::vector<std::vector<float>>& fInput;
    int fOutputChannels;
    std::shared_ptr<Model::iStore> fStore;
    // By blob name; destroyed after the blocks that read their data.
    std::map<std::string, std::unique_ptr<Block::cSamplePublisher>> fPublishers;
    std::shared_ptr<Model::iObserverHandle> fHandleA;
    std::shared_ptr<Model::iObserverHandle> fHandleB;
    std::shared_ptr<iQuilloGlobals> fGlobals;
    std::shared_ptr<Block::cBlockFactory> fFactory;
    std::shared_ptr<Block::iBlock> fRoot;
    std::shared_ptr<Block::iBlock> fAudioIn;
    std::shared_ptr<Block::iBlock> fMidiIn;
    std::shared_ptr<Block::iBlock> fNoteTool;
    Block::cInternalBlockStep fStep;
    std::vector<cWatch> fWatches;
    int fRenderedBlocks = 0;
    std::vector<std::string> fWatchLines;
    Block::cConnection fOutput;
    std::vector<std::vector<float>> fInputBlocks;
    std::vector<float*> fInputPointers;
    std::vector<std::vector<float>> fOutputBlocks;
    std::vector<float*> fOutputPointers;
    // The host buffer the MIDI lines are queued in, as internal blocks (512 frames).
    static constexpr int kHostBufferBlocks = 8;
    std::vector<cMidiEvent> fMidiLines; // absolute frames, sorted stably at build
    size_t fNextMidiLine = 0;           // the first line not yet queued
};
