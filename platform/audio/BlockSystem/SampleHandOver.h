#pragma once
// Sample memory lent by its owner (the GUI window, graphrun) to the sampler blocks through a blob
// parameter B and its counter B + "Count", without copying and without locks.
//
// The contract:
// 1. The publisher registers one cSampleChannel record per channel in the store's live-object
//    registry as kSampleChannelKind and writes B as one 8-byte handle per channel. Blob bytes are
//    never addresses: a script can write B, but only a live record of that kind resolves.
// 2. The one reader of B (a sampler block; a second one is refused) reads B and, when its handles
//    differ from the ones it holds, takes them and adds 1 to the counter. From then on it never reads
//    the channels it held before. No handle gives no data, one a mono source, more several channels;
//    a handle that does not resolve, or a null or reversed span, makes the whole blob "no data" (still
//    taken and acknowledged). The frame count is that of the shortest channel used.
// 3. The publisher removes the handles of a publication and frees its data only after the counter
//    changed following the publication written after it. Until then it keeps both alive, and a
//    further publication waits as the next one.
// A reader that never takes the blob never acknowledges: the publisher then keeps both. Only the
// reader should write the counter, but a script can write it too, and the blob as well (handles it
// read there before): so the reader also marks the handles it holds, natively, before it resolves
// them, and the publisher frees a publication only once its handles no longer resolve and the
// reader no longer marks any of them.
#include "platform/common/Model/cLiveObjectRegistry.h"
#include "platform/common/Model/iStore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Block
{

constexpr uint32_t kSampleChannelKind = 0x534D5043; // 'SMPC'
// Channels a reader looks at; handles beyond them are ignored.
constexpr int kMaxSampleChannels = 8;

// One published channel: its first float and one past its last.
struct cSampleChannel
{
    const float* fFirst = nullptr;
    const float* fEnd = nullptr;
};

// The reading side, used on the audio thread. Fixed storage: refresh allocates nothing.
class cSampleSourceReader
{
public:
    cSampleSourceReader() = default;
    // Gives up the claim on the blob.
    ~cSampleSourceReader();
    cSampleSourceReader(const cSampleSourceReader&) = delete;
    cSampleSourceReader& operator=(const cSampleSourceReader&) = delete;

    // Finds or creates the blob (empty) and its counter (0) and claims the blob for this reader;
    // std::runtime_error when a live reader already has it. Uses at most iMaxChannels channels.
    void init(const std::shared_ptr<Model::iStore>& iStore, const std::string& iBlobName, int iMaxChannels);

    // Reads the blob; when its handles differ from the held ones, takes them, writes the frame count
    // to the float iFrameCountId (when not -1), acknowledges and returns true.
    bool refresh(int iFrameCountId = -1); // [audio]

    bool hasData() const { return fNumChannels > 0; }
    int getNumChannels() const { return fNumChannels; }
    int getNumFrames() const { return fNumFrames; }
    const float* getChannel(int iChannel) const { return fChannels[iChannel]; }
    int getBlobId() const { return fBlobId; }
    int getCountId() const { return fCountId; }
    // Whether the reader holds, or is taking, one of the handles.
    bool holdsAny(const std::vector<Model::cLiveObjectRegistry::tHandle>& iHandles) const; // [any]

private:
    void take(const Model::cLiveObjectRegistry::tHandle* iHandles, void* const* iObjects,
              int iNumHandles); // [audio]

    std::shared_ptr<Model::iStore> fStore;
    int fBlobId = -1;
    int fCountId = -1;
    int fMaxChannels = kMaxSampleChannels;
    bool fClaimed = false;
    // The handles held: how many the blob had, and the first of them.
    int fNumHandles = 0;
    Model::cLiveObjectRegistry::tHandle fHandles[kMaxSampleChannels] = {};
    int fNumChannels = 0;
    int fNumFrames = 0;
    const float* fChannels[kMaxSampleChannels] = {};
    // The handles held, for the publisher's thread; set before they are resolved.
    std::atomic<Model::cLiveObjectRegistry::tHandle> fInUse[kMaxSampleChannels] = {};
};

// The publishing side of one blob, used on one thread (the message thread). Keeps what it published
// alive until the reader lets go of it.
class cSamplePublisher
{
public:
    using tChannels = std::vector<std::vector<float>>;

    // Finds or creates the blob and its counter.
    cSamplePublisher(const std::shared_ptr<Model::iStore>& iStore, const std::string& iBlobName);
    // Removes every handle and frees every sample: destroy it only once the blob's reader is gone.
    ~cSamplePublisher();
    cSamplePublisher(const cSamplePublisher&) = delete;
    cSamplePublisher& operator=(const cSamplePublisher&) = delete;

    // Writes the channels (whose memory iKeepAlive keeps) at once, or, while the last publication is
    // unacknowledged, remembers them as the next (replacing one remembered before). Channels equal to
    // those published last are not written again. Throws std::runtime_error when the registry is full.
    void publish(const std::vector<cSampleChannel>& iChannels, std::shared_ptr<const void> iKeepAlive);
    // The same for sample data the publisher then owns.
    void publish(std::shared_ptr<const tChannels> iChannels);
    // Call when the counter may have changed (its observer, a timer): once the last publication is
    // acknowledged, releases the one before it and writes the remembered one.
    void update();

    bool isAwaitingAcknowledgement() const { return fAwaiting; }
    // Every handle stops resolving; the data stays. Before isHeldByReader when the publisher is to go.
    void withdraw();
    // Whether the blob's live reader holds one of the handles kept here: the publisher may not go yet.
    bool isHeldByReader() const; // [any]
    // Publications kept alive: published, published before, remembered.
    int getNumHeld() const;
    int getBlobId() const { return fBlobId; }
    int getCountId() const { return fCountId; }

private:
    struct cPublication
    {
        std::vector<cSampleChannel> fChannels; // the registered records; never resized once registered
        std::vector<Model::cLiveObjectRegistry::tHandle> fHandles;
        std::shared_ptr<const void> fKeepAlive;
    };

    void write(std::unique_ptr<cPublication> iPublication);
    void removeHandles(const cPublication& iPublication);
    void release(std::unique_ptr<cPublication>& ioPublication);

    std::shared_ptr<Model::iStore> fStore;
    int fBlobId;
    int fCountId;
    std::unique_ptr<cPublication> fPublished;
    std::unique_ptr<cPublication> fPrevious;
    std::unique_ptr<cPublication> fNext;
    float fCountAtPublish = 0.0f;
    bool fAwaiting = false;
};

} // namespace Block
