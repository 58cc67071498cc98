/*
 * Runs a graph script offline, block by block, against its own model store. The constructor fills
 * the store with the engine parameters, makes the root container and the audio and MIDI input
 * blocks, and hands them to fStep. build() then executes every command not tied to a block, wires
 * the inputs and the note tool to the root, prepares and adopts the graph, and resolves the
 * watches. Each render() call continues the block count: it runs that block's commands, feeds
 * input and MIDI, and appends one block of output per channel. printLines() and takeScratchLines()
 * read the results, so the order is construct, build, render, then read.
 */
#include "tools/graphrun/cGraphRun.h"

#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockSystem/RootHandOver.h"

#include "midi/GrooveLoading.h"
#include "platform/audio/KVShared/iAESampleManager.h"

#include <chrono>
#include <thread>

#include "platform/audio/BlockMidiProcessing/cMidiInBlock.h"
#include "platform/audio/BlockSystem/cAudioInBlock.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/OmxAudioFiles.h"
#include "tools/graphrun/cGraphrunGlobals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace
{
// The parameters the engine makes, with their initial values, so that tempo-following blocks work.
const std::pair<const char*, float> kEngineParams[] = {
    {"GlobalTime", 0.0f},           {"TimeStamp", 0.0f},
    {"SampleRate", 44100.0f},       {"HostTempo", 120.0f},
    {"HostIsPlaying", 0.0f},        {"HostPosition", 0.0f},
    {"HostResyncPosition", 0.0f},   {"HostPositionBeat", 0.0f},
    {"HostPositionFrac", 0.0f},     {"ForceResync", 0.0f},
    {"OverrideHostTransport", 0.0f}};

constexpr int kStoreCapacity = 10000;
} // namespace

// Without globals from the caller a fresh cGraphrunGlobals is used; the rate is checked before any
// parameter is written.
cGraphRun::cGraphRun(const cGraphScript& iScript, double iSampleRate,
                     const std::vector<std::vector<float>>& iInput, int iOutputChannels,
                     const std::shared_ptr<iQuilloGlobals>& iGlobals)
    : fScript(iScript), fSampleRate(iSampleRate), fInput(iInput), fOutputChannels(iOutputChannels),
      fStore(Model::createStore(kStoreCapacity)), fHandleA(fStore->createObserverHandle(nullptr, false)),
      fHandleB(fStore->createObserverHandle(nullptr, false)),
      fGlobals(iGlobals ? iGlobals : std::make_shared<cGraphrunGlobals>()),
      fFactory(Block::createBlockFactory())
{
    if (!isGraphRate(fSampleRate))
    {
        char text[64];
        std::snprintf(text, sizeof(text), "Rate outside 500 to 500000: %g", fSampleRate);
        throw std::invalid_argument(text);
    }
    // SampleRate is created at 44100 and then overwritten with the run's rate, e.g. 48000.
    for (const auto& [name, value] : kEngineParams)
        Model::findOrCreateFloatObject(fStore, name, value);
    fStore->setFloat(fStore->lookupId("SampleRate"), static_cast<float>(fSampleRate));
    // The step gets the store and both handles before any block is made from them.
    fStep.attach(fStore, fHandleA, fHandleB);
    fFactory->create(fRoot, Block::cBlockSpec("Root", "cContainer", fStore, fHandleA, fHandleB, "", "out=32",
                                              true, true, fGlobals));

    const int64_t blockFrames = Block::kInternalBlockFrames;
    // Each channel gets one block of frames; the pointer vectors hold these buffers' data(), and
    // the buffers are not resized after this, so the pointers stay valid.
    fInputBlocks.assign(fInput.size(), std::vector<float>(blockFrames, 0.0f));
    for (auto& channel : fInputBlocks)
        fInputPointers.push_back(channel.data());
    fOutputBlocks.assign(static_cast<size_t>(fOutputChannels), std::vector<float>(blockFrames, 0.0f));
    for (auto& channel : fOutputBlocks)
        fOutputPointers.push_back(channel.data());
    // The input blocks get no store, handles or globals; they are fed through fInputPointers and
    // through the step's input level and due events.
    const Block::cBlockSpec noStore("AudioIn", "cAudioIn", nullptr, nullptr, nullptr, "", "", true, true,
                                    nullptr);
    fAudioIn = Block::createAudioInBlock(noStore, &fInputPointers, fStep.getInputLevel());
    fMidiIn = Block::createMidiInBlock(
        Block::cBlockSpec("MidiIn", "cMidiIn", nullptr, nullptr, nullptr, "", "", true, true, nullptr),
        fStep.getDueEvents());
    fStep.setInputBlocks(fMidiIn.get(), fAudioIn.get());
}

cGraphRun::~cGraphRun()
{
    // Blocks before the handles and the store.
    fOutput = Block::cConnection();
    // The output connection just cleared and the watches were taken from the root's blocks, so
    // they are released before fRoot; the store and handles, being members, are destroyed after
    // this body.
    fWatches.clear();
    fRoot.reset();
    fNoteTool.reset();
    fAudioIn.reset();
    fMidiIn.reset();
    fFactory.reset();
}

void cGraphRun::run(const cGraphCommand& iCommand)
{
    const std::vector<std::string>& words = iCommand.fWords;
    switch (iCommand.fKind)
    {
    case eGraphCommand_Create:
    {
        std::shared_ptr<Block::iBlock> block;
        // The block is named "Root/" plus its name; words[3] goes where the root's spec has an
        // empty string and words[2] where it has "out=32".
        fFactory->create(block, Block::cBlockSpec("Root/" + words[0], words[1], fStore, fHandleA, fHandleB,
                                                  words[3], words[2], iCommand.fAddToStateSet,
                                                  iCommand.fRegisterInSets, fGlobals));
        fRoot->getConstruct()->addBlock(words[0], block);
        break;
    }
    case eGraphCommand_Connect:
        fRoot->getConstruct()->connect(words[0], words[1]);
        break;
    case eGraphCommand_Set:
        // fValue is both the initial value of a new parameter and the value written, so an
        // existing parameter is overwritten too.
        fStore->setFloat(Model::findOrCreateFloatObject(fStore, words[0].c_str(), iCommand.fValue),
                         iCommand.fValue);
        break;
    case eGraphCommand_Text:
    case eGraphCommand_Floats:
    case eGraphCommand_Hex:
    {
        int id = fStore->lookupId(words[0].c_str());
        // A name not yet in the store becomes a string object before it is written.
        if (id == -1)
            id = fStore->createObject(words[0].c_str(), Model::eObjectKind_String);
        // Text passes -1 as the length and the others pass the byte count, so zero bytes inside
        // float or hex data are kept.
        if (iCommand.fKind == eGraphCommand_Text)
            fStore->setString(id, iCommand.fBytes.c_str(), -1);
        else
            fStore->setString(id, iCommand.fBytes.data(), static_cast<int>(iCommand.fBytes.size()));
        break;
    }
    case eGraphCommand_Midi:
    {
        cMidiEvent event = iCommand.fEvent;
        // Frames past INT32_MAX are clamped, e.g. frame 3000000000 becomes 2147483647; the lines
        // are only collected here and queued while rendering.
        event.fTime = static_cast<int32_t>(std::min<int64_t>(iCommand.fFrame, INT32_MAX));
        fMidiLines.push_back(event);
        break;
    }
    case eGraphCommand_Sample:
        publishSample(words[0], words[1]);
        break;
    case eGraphCommand_WaitIdle:
        waitIdle();
        break;
    case eGraphCommand_Groove:
        LoadGrooveIntoPlayer(reinterpret_cast<const uint8_t*>(iCommand.fBytes.data()), iCommand.fBytes.size(),
                             *fStore, words[0].c_str(), iCommand.fSlot);
        break;
    // Print and Watch do nothing here: printLines and build read them from the script.
    case eGraphCommand_Print:
    case eGraphCommand_Watch:
        break;
    }
}

void cGraphRun::waitIdle()
{
    const std::shared_ptr<iAESampleManager> manager = fGlobals->getSampleManager();
    // Without a manager the wait ends at once; otherwise it polls every 2 ms.
    if (!manager)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!manager->IsIdle())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("wait-idle: the sample manager is still loading after 60 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void cGraphRun::publishSample(const std::string& iBlobName, const std::string& iPath)
{
    const std::string bytes = readGraphFile(iPath);
    OmxAudioFiles::MemoryByteReader source(bytes.data(), bytes.size());
    OmxAudioFiles::WAVReader reader(&source);
    const int numChannels = reader.getNumChannels();
    const int numFrames = reader.getNumFrames();
    // The WAV data is interleaved: sample i belongs to channel i % n at frame i / n, so with 2
    // channels sample 5 is channel 1, frame 2.
    std::vector<float> interleaved(static_cast<size_t>(numFrames) * static_cast<size_t>(numChannels));
    reader.readFloats(0, numFrames, interleaved.data());
    auto channels = std::make_shared<Block::cSamplePublisher::tChannels>(
        static_cast<size_t>(numChannels), std::vector<float>(static_cast<size_t>(numFrames)));
    for (size_t i = 0; i < interleaved.size(); ++i)
        (*channels)[i % static_cast<size_t>(numChannels)][i / static_cast<size_t>(numChannels)] =
            interleaved[i];
    // operator[] adds an empty slot on first use, so each blob name gets one publisher that later
    // Sample commands reuse.
    std::unique_ptr<Block::cSamplePublisher>& publisher = fPublishers[iBlobName];
    if (!publisher)
        publisher = std::make_unique<Block::cSamplePublisher>(fStore, iBlobName);
    publisher->publish(std::move(channels));
}

void cGraphRun::build()
{
    for (const cGraphCommand& command : fScript.fCommands)
    {
        // Commands with a block index run from processInternalBlock instead.
        if (command.fAtBlock != -1)
            continue;
        try
        {
            run(command);
        }
        catch (const std::exception& e)
        {
            // The error is wrapped with the command's script line.
            throw xGraphScriptError(command.fLine, e.what());
        }
    }
    // stable_sort keeps script order among MIDI lines that share a frame.
    std::stable_sort(fMidiLines.begin(), fMidiLines.end(),
                     [](const cMidiEvent& iA, const cMidiEvent& iB) { return iA.fTime < iB.fTime; });

    std::shared_ptr<Block::iPortManager> rootPorts = fRoot->getPortManager();
    const int inAudio = Block::findPortId(*rootPorts, "inAudio");
    // Audio input is wired only if the script gave the root an inAudio port.
    if (inAudio != -1)
        rootPorts->connect(inAudio, Block::cConnection(fAudioIn, "out", true), false);
    buildMidiChain();
    fOutput = Block::cConnection(fRoot, "outAudio", false);
    // The processor is taken from the root's port manager only when outAudio resolved.
    if (fOutput.isConnected())
        fOutput.fProcessor = rootPorts->getPort(fOutput.fPortId);

    // Every block is prepared with the run's rate and block size before the graph is adopted.
    fRoot->prepare(fSampleRate, Block::kInternalBlockFrames);
    fAudioIn->getPortManager()->prepare(fSampleRate, Block::kInternalBlockFrames);
    fMidiIn->getPortManager()->prepare(fSampleRate, Block::kInternalBlockFrames);
    fNoteTool->prepare(fSampleRate, Block::kInternalBlockFrames);
    fNoteTool->getPortManager()->prepare(fSampleRate, Block::kInternalBlockFrames);
    // Run here, as the engine runs the root it adopted: the blocks hear their handles from now on.
    Block::setGraphAdopted(*fRoot, true);
    Block::setGraphAdopted(*fNoteTool, true);
    Block::logUnconnectedPorts(*fRoot);

    // Watches are resolved last, after all Create commands have run, since they look blocks up in
    // the built root.
    for (const cGraphCommand& command : fScript.fCommands)
    {
        if (command.fKind != eGraphCommand_Watch)
            continue;
        try
        {
            fWatches.push_back(watchedPort(command.fWords[0]));
        }
        catch (const std::exception& e)
        {
            throw xGraphScriptError(command.fLine, e.what());
        }
    }
}

void cGraphRun::buildMidiChain()
{
    // The note tool stays out of the state set and the sets and gets no globals; it sits between
    // MidiIn and the root's inMidi.
    fFactory->create(fNoteTool,
                     Block::cBlockSpec("MidiInNoteOnNoteOff", "cMidiTool", fStore, fHandleA, fHandleB,
                                       "MidiInNoteOnNoteOff_", "", false, false, nullptr));
    std::shared_ptr<Block::iPortManager> toolPorts = fNoteTool->getPortManager();
    toolPorts->connect(Block::findPortId(*toolPorts, "inMidi"), Block::cConnection(fMidiIn, "outMidi", true),
                       false);
    std::shared_ptr<Block::iPortManager> rootPorts = fRoot->getPortManager();
    const int inMidi = Block::findPortId(*rootPorts, "inMidi");
    if (inMidi != -1)
        rootPorts->connect(inMidi, Block::cConnection(fNoteTool, "outMidi", true), false);
}

cGraphRun::cWatch cGraphRun::watchedPort(const std::string& iPath) const
{
    // rfind splits at the last dot, so "Seq/Arp.outMidi" gives block "Seq/Arp" and port "outMidi".
    const size_t dot = iPath.rfind('.');
    if (dot == std::string::npos)
        throw std::runtime_error("Watch a block's port: PATH.PORT, not " + iPath);
    std::shared_ptr<Block::iBlock> block = fRoot->getConstruct()->getBlock(iPath.substr(0, dot));
    if (!block)
        throw Block::cConnectException("Unknown block", iPath);
    const Block::cConnection connection(block, iPath.substr(dot + 1), true);
    return cWatch{block->getPortManager()->getPort(connection.fPortId), connection.fPortId};
}

void cGraphRun::processInternalBlock(int iBlock)
{
    // This block's commands run before it is processed, so a Set at block 3 is in the store when
    // block 3 is computed.
    for (const cGraphCommand& command : fScript.fCommands)
    {
        if (command.fAtBlock != iBlock)
            continue;
        try
        {
            run(command);
        }
        catch (const std::exception& e)
        {
            throw xGraphScriptError(command.fLine, e.what());
        }
    }
    // The MIDI lines reach the queue a host buffer at a time, as a host hands over its events: the step
    // itself then holds back the events due after the current block.
    const int64_t blockStart = static_cast<int64_t>(iBlock) * Block::kInternalBlockFrames;
    // Only the first block of each host buffer queues MIDI; at block 0 that is every line before
    // kHostBufferBlocks times kInternalBlockFrames.
    if (iBlock % kHostBufferBlocks == 0)
    {
        const int64_t bufferEnd = blockStart + kHostBufferBlocks * Block::kInternalBlockFrames;
        for (; fNextMidiLine < fMidiLines.size() && fMidiLines[fNextMidiLine].fTime < bufferEnd;
             ++fNextMidiLine)
            fStep.queueMidi(fMidiLines[fNextMidiLine]);
    }

    for (size_t c = 0; c < fInput.size(); ++c)
    {
        for (int i = 0; i < Block::kInternalBlockFrames; ++i)
        {
            const int64_t frame = blockStart + i;
            // Input past the end of a channel reads as zero, so a short input is padded with
            // silence.
            fInputBlocks[c][static_cast<size_t>(i)] =
                frame < static_cast<int64_t>(fInput[c].size()) ? fInput[c][static_cast<size_t>(frame)] : 0.0f;
        }
    }

    // The watches are asked about the frame stamp read before startBlock.
    const int stamp = static_cast<int>(fStep.getFrameStamp());
    fStep.startBlock();
    // A silent block's outputs were not written: the run records zeros for it.
    if (fStep.finishBlock(&fOutput, nullptr, static_cast<int>(fInputPointers.size()), fInputPointers.data(),
                          fOutputChannels, fOutputPointers.data()) == 0.0f)
        for (std::vector<float>& channel : fOutputBlocks)
            std::fill(channel.begin(), channel.end(), 0.0f);
    for (const cWatch& watch : fWatches)
    {
        int count = 0;
        cMidiEvent* events = nullptr;
        // The events are turned into lines of the form "midi BLOCK TIME STATUS DATA1 DATA2", with
        // the three bytes as two hex digits each.
        watch.fPort->processMidi(watch.fPortId, stamp, Block::kInternalBlockFrames, &count, &events);
        for (int i = 0; i < count; ++i)
        {
            char line[64];
            std::snprintf(line, sizeof line, "midi %d %d %02X %02X %02X", iBlock, events[i].fTime,
                          events[i].fStatus, events[i].fData1, events[i].fData2);
            fWatchLines.push_back(line);
        }
    }
    // Each publisher is updated after every block.
    for (auto& [name, publisher] : fPublishers)
        publisher->update();
}

void cGraphRun::render(int iNumBlocks, std::vector<std::vector<float>>& ioOutput)
{
    // Output is appended to each channel, so earlier content stays in front.
    ioOutput.resize(static_cast<size_t>(fOutputChannels));
    // A later call goes on where the previous one ended.
    for (int block = fRenderedBlocks; block < fRenderedBlocks + iNumBlocks; ++block)
    {
        try
        {
            processInternalBlock(block);
        }
        catch (const xGraphScriptError&)
        {
            // Script errors already carry their line and pass through unchanged; any other
            // exception gets the block number, e.g. "block 7: ...".
            throw;
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error("block " + std::to_string(block) + ": " + e.what());
        }
        for (size_t c = 0; c < fOutputBlocks.size(); ++c)
            ioOutput[c].insert(ioOutput[c].end(), fOutputBlocks[c].begin(), fOutputBlocks[c].end());
    }
    // This is reached only if every block succeeded, so a failed call leaves the count where it
    // started.
    fRenderedBlocks += iNumBlocks;
}

std::vector<std::string> cGraphRun::printLines() const
{
    std::vector<std::string> lines;
    for (const cGraphCommand& command : fScript.fCommands)
    {
        if (command.fKind != eGraphCommand_Print)
            continue;
        // Each line reads the current value, so after render it shows the final parameter; the
        // first missing name throws.
        const int id = fStore->lookupId(command.fWords[0].c_str());
        if (id == -1)
            throw xGraphScriptError(command.fLine, "No such model param: " + command.fWords[0]);
        char line[512];
        std::snprintf(line, sizeof(line), "%s = %g", command.fWords[0].c_str(), fStore->getFloat(id));
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> cGraphRun::takeScratchLines()
{
    std::vector<std::string> lines;
    std::shared_ptr<iMidiScratchPad> pad = fGlobals->getMidiScratchPad();
    cMidiEvent event;
    // Pops until the pad is empty, so a second call returns only events pushed since the first.
    while (pad->pop(&event))
    {
        char line[64];
        std::snprintf(line, sizeof line, "scratch %d %02X %02X %02X", event.fTime, event.fStatus,
                      event.fData1, event.fData2);
        lines.push_back(line);
    }
    return lines;
}
