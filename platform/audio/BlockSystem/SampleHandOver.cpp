/*
 * Implements both sides of the sample hand-over. cSampleSourceReader claims a blob in a
 * process-wide claims table; on each refresh it compares the blob's handles with the held ones,
 * and when they differ it marks the new ones in fInUse, resolves them, takes the spans and raises
 * the counter. cSamplePublisher registers each channel span as a live object, writes the handles,
 * and keeps up to three publications: published, previous and next. update releases the previous
 * one only once the counter has moved from the value read at write time and the reader marks none
 * of its handles; it then writes the waiting next one.
 */
#include "platform/audio/BlockSystem/SampleHandOver.h"

#include "platform/audio/BlockSystem/BlobReaderClaims.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

namespace Block
{

namespace
{

using tHandle = Model::cLiveObjectRegistry::tHandle;

cBlobReaderClaims<cSampleSourceReader>& readerClaims()
{
    static auto* claims =
        new cBlobReaderClaims<cSampleSourceReader>; // never destroyed: blocks may outlive statics
    return *claims;
}

std::string countNameOf(const std::string& iBlobName)
{
    // For example, "Sample" gives "SampleCount".
    return iBlobName + "Count";
}

// Whether the live reader of the blob, if any, holds one of the handles.
bool readerHoldsAny(const Model::iStore* iStore, int iBlobId, const std::vector<tHandle>& iHandles)
{
    return readerClaims().askReader(
        iStore, iBlobId, [&](const cSampleSourceReader& iReader) { return iReader.holdsAny(iHandles); });
}

} // namespace

cSampleSourceReader::~cSampleSourceReader()
{
    if (fClaimed)
        readerClaims().release(fStore.get(), fBlobId);
}

void cSampleSourceReader::init(const std::shared_ptr<Model::iStore>& iStore, const std::string& iBlobName,
                               int iMaxChannels)
{
    // The blob is created empty when absent, before the claim, so a refused init still leaves the
    // blob object in the store.
    const int blobId = Model::findOrCreateStringObject(iStore, iBlobName.c_str(), "");
    if (!readerClaims().claim(iStore.get(), blobId, this))
        QRV_THROW(std::runtime_error("Sample source already read by another block: " + iBlobName));
    fStore = iStore;
    fBlobId = blobId;
    fClaimed = true;
    fCountId = Model::findOrCreateFloatObject(iStore, countNameOf(iBlobName).c_str(), 0.0f);
    // For example, 0 becomes 1 and 12 becomes 8.
    fMaxChannels = std::clamp(iMaxChannels, 1, kMaxSampleChannels);
}

bool cSampleSourceReader::refresh(int iFrameCountId)
{
    tHandle handles[kMaxSampleChannels];
    void* objects[kMaxSampleChannels];
    // numHandles may exceed the 8 slots; only the first numRead handles are compared, stored and
    // marked.
    const int numHandles = Model::resolveHandlesFromBlob(fStore, fBlobId, kSampleChannelKind, handles,
                                                         objects, kMaxSampleChannels);
    const int numRead = std::min(numHandles, kMaxSampleChannels);
    // The same count and the same leading handles mean nothing is new, so there is no
    // acknowledgement and the counter stays still while the blob is unchanged.
    if (numHandles == fNumHandles && std::equal(handles, handles + numRead, fHandles))
        return false;
    // Marked before they are trusted: a publisher that removed one of them and then did not see it
    // marked may free its data, and then the resolve below fails.
    for (int i = 0; i < kMaxSampleChannels; ++i)
        fInUse[i].store(i < numRead ? handles[i] : Model::cLiveObjectRegistry::kNoHandle);
    const Model::cLiveObjectRegistry& registry = fStore->getLiveObjects();
    // The handles are resolved again after marking, because the objects from the blob read were
    // looked up before the marks were set.
    for (int i = 0; i < numRead; ++i)
        objects[i] = registry.resolve(handles[i], kSampleChannelKind);
    take(handles, objects, numHandles);
    if (fNumChannels == 0) // nothing of them is read any more
        for (std::atomic<tHandle>& held : fInUse)
            held.store(Model::cLiveObjectRegistry::kNoHandle);
    if (iFrameCountId != -1)
        fStore->setFloat(iFrameCountId, static_cast<float>(fNumFrames));
    // This is the acknowledgement that the publisher's update waits for; it happens even when the
    // blob turned out to hold no data.
    fStore->setFloat(fCountId, fStore->getFloat(fCountId) + 1.0f);
    return true;
}

bool cSampleSourceReader::holdsAny(const std::vector<tHandle>& iHandles) const
{
    // Each slot is loaded on its own while refresh may be rewriting them, but a slot is always set
    // before its handle is resolved.
    for (const std::atomic<tHandle>& held : fInUse)
    {
        const tHandle handle = held.load();
        if (handle != Model::cLiveObjectRegistry::kNoHandle &&
            std::find(iHandles.begin(), iHandles.end(), handle) != iHandles.end())
            return true;
    }
    return false;
}

void cSampleSourceReader::take(const tHandle* iHandles, void* const* iObjects, int iNumHandles)
{
    const int numRead = std::min(iNumHandles, kMaxSampleChannels);
    // The handles are kept even when the data is rejected below, so the same blob is not taken
    // again on the next refresh.
    fNumHandles = iNumHandles;
    std::copy(iHandles, iHandles + numRead, fHandles);
    fNumChannels = 0;
    fNumFrames = 0;
    for (int i = 0; i < numRead; ++i)
    {
        const auto* record = static_cast<const cSampleChannel*>(iObjects[i]);
        // Every handle read is checked, including those past fMaxChannels. One bad record leaves 0
        // channels and 0 frames, and fChannels may keep old pointers, which hasData then hides.
        if (!record || !record->fFirst || !record->fEnd || record->fEnd < record->fFirst)
            return; // the whole blob is "no data"
    }
    const int numUsed = std::min(numRead, fMaxChannels);
    long long frames = LLONG_MAX;
    for (int c = 0; c < numUsed; ++c)
    {
        const auto* record = static_cast<const cSampleChannel*>(iObjects[c]);
        fChannels[c] = record->fFirst;
        // The frame count is that of the shortest used channel. For example, spans of 1000 and 800
        // floats with fMaxChannels 2 give 800; a third, unused span of 10 floats does not count.
        frames = std::min<long long>(frames, record->fEnd - record->fFirst);
    }
    fNumChannels = numUsed;
    // No handles give numUsed 0 and so 0 frames; a longer span is capped at INT_MAX.
    fNumFrames = numUsed > 0 ? static_cast<int>(std::min<long long>(frames, INT_MAX)) : 0;
}

cSamplePublisher::cSamplePublisher(const std::shared_ptr<Model::iStore>& iStore, const std::string& iBlobName)
    : fStore(iStore), fBlobId(Model::findOrCreateStringObject(iStore, iBlobName.c_str(), "")),
      fCountId(Model::findOrCreateFloatObject(iStore, countNameOf(iBlobName).c_str(), 0.0f))
{
}

cSamplePublisher::~cSamplePublisher()
{
    // Each release removes the handles before freeing the data, so nothing resolves to freed
    // memory.
    release(fPublished);
    release(fPrevious);
    release(fNext);
}

int cSamplePublisher::getNumHeld() const
{
    return (fPublished ? 1 : 0) + (fPrevious ? 1 : 0) + (fNext ? 1 : 0);
}

void cSamplePublisher::withdraw()
{
    // Only the handles are removed; the data stays, so a reader still marking one keeps reading
    // valid memory until isHeldByReader returns false.
    for (const std::unique_ptr<cPublication>* publication : {&fPublished, &fPrevious, &fNext})
        if (*publication)
            removeHandles(**publication);
}

bool cSamplePublisher::isHeldByReader() const
{
    for (const std::unique_ptr<cPublication>* publication : {&fPublished, &fPrevious, &fNext})
        if (*publication && readerHoldsAny(fStore.get(), fBlobId, (*publication)->fHandles))
            return true;
    return false;
}

void cSamplePublisher::publish(std::shared_ptr<const tChannels> iChannels)
{
    std::vector<cSampleChannel> spans;
    // The spans point into the vectors that iChannels owns. Moving the shared pointer into the
    // keep-alive does not move those vectors, so the spans stay valid.
    for (const std::vector<float>& channel : *iChannels)
        spans.push_back(cSampleChannel{channel.data(), channel.data() + channel.size()});
    publish(spans, std::move(iChannels));
}

void cSamplePublisher::publish(const std::vector<cSampleChannel>& iChannels,
                               std::shared_ptr<const void> iKeepAlive)
{
    // Compares addresses and lengths only, not sample values, so new samples written into the same
    // memory count as unchanged.
    auto sameSpans = [&](const cPublication& iPublication)
    {
        return std::equal(iChannels.begin(), iChannels.end(), iPublication.fChannels.begin(),
                          iPublication.fChannels.end(),
                          [](const cSampleChannel& a, const cSampleChannel& b)
                          { return a.fFirst == b.fFirst && a.fEnd == b.fEnd; });
    };
    if (fPublished && sameSpans(*fPublished))
    {
        release(fNext); // the newest wish is what is already published
        return;
    }
    auto publication = std::make_unique<cPublication>();
    publication->fChannels = iChannels;
    publication->fKeepAlive = std::move(iKeepAlive);
    // While awaiting, the newest request replaces any one already waiting, so the ones in between
    // are never written.
    if (fAwaiting)
    {
        release(fNext);
        fNext = std::move(publication);
        return;
    }
    write(std::move(publication));
}

void cSamplePublisher::update()
{
    // The float counter is compared with the value read just before the last write; equality means
    // the reader has not acknowledged yet.
    if (!fAwaiting || fStore->getFloat(fCountId) == fCountAtPublish)
        return;
    // A script can raise the counter, or write old handles back for the reader to take again: the
    // data before the last publication stops resolving first, then goes only when the reader no
    // longer holds it (else each later update tries again).
    if (fPrevious)
    {
        removeHandles(*fPrevious);
        // While the reader still marks a handle, the publisher stays awaiting and the next update
        // tries again. The handles are already removed, so the reader cannot resolve them anew.
        if (readerHoldsAny(fStore.get(), fBlobId, fPrevious->fHandles))
            return;
    }
    fAwaiting = false;
    release(fPrevious);
    if (fNext)
        write(std::move(fNext));
}

void cSamplePublisher::write(std::unique_ptr<cPublication> iPublication)
{
    Model::cLiveObjectRegistry& registry = fStore->getLiveObjects();
    try
    {
        // Each handle names the address of a record inside fChannels, so that vector must not be
        // resized after registration.
        for (cSampleChannel& channel : iPublication->fChannels)
            iPublication->fHandles.push_back(registry.add(&channel, kSampleChannelKind));
    }
    catch (...)
    {
        // Removes the handles registered so far and frees the publication before rethrowing, so
        // published, previous and fAwaiting stay as they were.
        release(iPublication);
        throw;
    }
    // Read before the write: the reader may acknowledge at once.
    fCountAtPublish = fStore->getFloat(fCountId);
    Model::writeHandlesToBlob(fStore, fBlobId, iPublication->fHandles);
    fAwaiting = true;
    // Nothing to release in practice: the publication before the last went when the last was
    // acknowledged, and only then is a new one written.
    release(fPrevious);
    // The last publication becomes previous and is kept until the reader acknowledges the new one.
    fPrevious = std::move(fPublished);
    fPublished = std::move(iPublication);
}

void cSamplePublisher::removeHandles(const cPublication& iPublication)
{
    Model::cLiveObjectRegistry& registry = fStore->getLiveObjects();
    for (tHandle handle : iPublication.fHandles)
        registry.remove(handle);
}

void cSamplePublisher::release(std::unique_ptr<cPublication>& ioPublication)
{
    // A null slot is ignored, so callers can release any slot without checking it first.
    if (!ioPublication)
        return;
    removeHandles(*ioPublication);
    ioPublication.reset();
}

} // namespace Block
