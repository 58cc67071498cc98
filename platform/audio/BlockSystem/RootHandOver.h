#pragma once
// Root graphs handed to the audio engine through the blob "AudioRootPtr" and its counter
// "AudioRootPtrCount", without locks.
//
// The contract:
// 1. The publisher (the GUI window) keeps each root in a holder (a std::shared_ptr<iBlock>) prepared
//    on its own thread with room for the engine's input connections (prepareRootForAdoption), registers
//    the holder in the store's live-object registry as kAudioRootHolderKind (RootContainer.h) and
//    writes the blob as that one handle. Blob bytes are never addresses.
// 2. The one reader (the audio engine, cAudioRootReader) marks the blob's first handle, natively,
//    before it resolves it, copies the root out of the holder and clears the mark. When it adopts a
//    root it adds 1 to the counter.
// 3. The publisher frees a holder only once its handle no longer resolves and the reader does not
//    mark it. A script can write the counter (and the blob, with handles it read there before), and
//    the publisher can go while the reader adopts: neither frees a holder the reader is reading.
#include "platform/audio/BlockSystem/iBlock.h"
#include "platform/common/Model/cLiveObjectRegistry.h"
#include "platform/common/Model/iStore.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace Block
{

// The rate a root is prepared at when "SampleRate" is not a positive finite number.
constexpr double kDefaultRootSampleRate = 44100.0;

// The reading side, used on the audio thread; one per store and blob.
class cAudioRootReader
{
public:
    cAudioRootReader() = default;
    // Gives up the claim on the blob.
    ~cAudioRootReader();
    cAudioRootReader(const cAudioRootReader&) = delete;
    cAudioRootReader& operator=(const cAudioRootReader&) = delete;

    // Claims the blob for this reader; std::runtime_error when a live reader already has it.
    void init(const std::shared_ptr<Model::iStore>& iStore, int iBlobId);
    // The root the blob's first handle names when it resolves and is not iCurrent; none otherwise.
    // Allocates nothing. // [audio]
    std::shared_ptr<iBlock> take(const iBlock* iCurrent);
    // Whether the reader is resolving the handle at this moment. // [any]
    bool marks(Model::cLiveObjectRegistry::tHandle iHandle) const;

private:
    std::shared_ptr<Model::iStore> fStore;
    int fBlobId = -1;
    bool fClaimed = false;
    std::atomic<Model::cLiveObjectRegistry::tHandle> fInUse{Model::cLiveObjectRegistry::kNoHandle};
};

// Whether the live reader of the store's blob, if any, marks the handle. // [any]
bool audioRootReaderMarks(const Model::iStore* iStore, int iBlobId,
                          Model::cLiveObjectRegistry::tHandle iHandle);

// Prepares the root for 64-frame blocks at the rate (kDefaultRootSampleRate when it is not a positive
// finite number), makes room for the connections the engine adds to its "inMidi" and "inAudio" and logs
// the ports its pull would find unconnected.
void prepareRootForAdoption(iBlock& ioRoot, double iSampleRate);

// Marks every block of the graph (containers inside included) as run by the engine, or no longer: a
// block acts on the notifications of the record's handles only while adopted; adopting delivers the value
// changes it heard before. Called by whoever runs the graph, on the thread that dispatches the handles,
// once the graph is prepared. Allocates nothing. // [audio]
void setGraphAdopted(iBlock& ioRoot, bool iAdopted);
// Whether the engine runs the graph whose root (or block) this is. // [audio]
bool isGraphAdopted(const iBlock& iRoot);

// Makes room for iMore further sources and destinations on the block's port, so that connecting them on
// the audio thread allocates nothing. Nothing for a port the block lacks.
void reservePortConnections(iBlock& ioBlock, const std::string& iPortName, size_t iMore);

} // namespace Block
