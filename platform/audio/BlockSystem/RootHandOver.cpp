/*
 * Implements the reading side of the root hand-over and the steps that prepare a root for it. A
 * process-wide claims table lets one cAudioRootReader own a store's blob. take reads one handle
 * from the blob, sets it in fInUse while resolving it through the live-object registry, and then
 * clears it, so audioRootReaderMarks can tell the publisher whether a holder is being read.
 * prepareRootForAdoption and reservePortConnections make a root ready before adoption, and
 * setGraphAdopted flips every block of the graph when the engine starts or stops running it.
 */
#include "platform/audio/BlockSystem/RootHandOver.h"

#include "platform/audio/BlockSystem/BlobReaderClaims.h"
#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/BlockSystem/iPortManager.h"
#include "platform/common/LogUtils.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace Block
{

namespace
{
using tHandle = Model::cLiveObjectRegistry::tHandle;

cBlobReaderClaims<cAudioRootReader>& rootReaderClaims()
{
    static auto* claims =
        new cBlobReaderClaims<cAudioRootReader>; // never destroyed: engines may outlive statics
    return *claims;
}
} // namespace

// Releases only when init succeeded, since a reader whose init threw holds no claim.
cAudioRootReader::~cAudioRootReader()
{
    if (fClaimed)
        rootReaderClaims().release(fStore.get(), fBlobId);
}

void cAudioRootReader::init(const std::shared_ptr<Model::iStore>& iStore, int iBlobId)
{
    // The claim is made before any field is set, so a refused init leaves fClaimed false and the
    // destructor releases nothing.
    if (!rootReaderClaims().claim(iStore.get(), iBlobId, this))
        QRV_THROW(std::runtime_error("Audio root already read by another engine"));
    fStore = iStore;
    fBlobId = iBlobId;
    fClaimed = true;
}

std::shared_ptr<iBlock> cAudioRootReader::take(const iBlock* iCurrent)
{
    tHandle handle = Model::cLiveObjectRegistry::kNoHandle;
    // A blob whose size is not exactly one handle, an empty one included, gives no root.
    if (fStore->getBlob(fBlobId, &handle, sizeof handle) != sizeof handle)
        return nullptr;
    // Marked before it is trusted: a publisher that removed it and then did not see it marked may free
    // the holder, and then the resolve below fails.
    fInUse.store(handle);
    std::shared_ptr<iBlock> root;
    if (auto* holder =
            fStore->getLiveObjects().resolveAs<std::shared_ptr<iBlock>>(handle, kAudioRootHolderKind))
        if (*holder && holder->get() != iCurrent)
            root = *holder;
    // The mark is cleared only after root holds its own reference, so freeing the holder from then
    // on cannot end the root.
    fInUse.store(Model::cLiveObjectRegistry::kNoHandle);
    return root;
}

bool cAudioRootReader::marks(tHandle iHandle) const
{
    return iHandle != Model::cLiveObjectRegistry::kNoHandle && fInUse.load() == iHandle;
}

bool audioRootReaderMarks(const Model::iStore* iStore, int iBlobId, tHandle iHandle)
{
    return rootReaderClaims().askReader(
        iStore, iBlobId, [&](const cAudioRootReader& iReader) { return iReader.marks(iHandle); });
}

void prepareRootForAdoption(iBlock& ioRoot, double iSampleRate)
{
    // A NaN, infinite, zero or negative rate becomes 44100.
    const double rate =
        std::isfinite(iSampleRate) && iSampleRate > 0.0 ? iSampleRate : kDefaultRootSampleRate;
    ioRoot.prepare(rate, 64);
    reservePortConnections(ioRoot, "inMidi", 2);
    reservePortConnections(ioRoot, "inAudio", 2);
    logUnconnectedPorts(ioRoot);
}

void setGraphAdopted(iBlock& ioRoot, bool iAdopted)
{
    // Children are handled first, depth-first through nested constructs; blocks that are not
    // abcBlock are passed over.
    if (iConstruct* construct = ioRoot.getConstruct())
        for (const auto& [name, child] : construct->getChildren())
            setGraphAdopted(*child, iAdopted);
    if (auto* block = dynamic_cast<abcBlock*>(&ioRoot))
        block->setAdopted(iAdopted);
}

bool isGraphAdopted(const iBlock& iRoot)
{
    const auto* block = dynamic_cast<const abcBlock*>(&iRoot);
    return block && block->isAdopted();
}

void reservePortConnections(iBlock& ioBlock, const std::string& iPortName, size_t iMore)
{
    std::shared_ptr<iPortManager> ports = ioBlock.getPortManager();
    const int id = ports ? findPortId(*ports, iPortName) : -1;
    cPortData* port = id == -1 ? nullptr : ports->getPort(id);
    // With no port manager, an unknown name or no port data, the function returns and changes
    // nothing.
    if (!port)
        return;
    port->fSources.reserve(port->fSources.size() + iMore);
    port->fSourceStates.reserve(port->fSourceStates.size() + iMore);
    port->fDestinations.reserve(port->fDestinations.size() + iMore);
}

} // namespace Block
