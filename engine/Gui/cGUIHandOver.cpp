/*
 * Registers the script procedures that build a block graph under a GUI-side root container and
 * hand finished roots to the store. swapAudioRoot queues the current root and replaces it with an
 * empty one. announceRoot writes a queued root into one of a slot's two halves: it registers the
 * root as a live object and writes the handle to a blob. echoRoot runs when the counter's echo
 * arrives; it publishes the stored reflection, flips the half, frees it and announces any newer
 * queued root. Freed holders that the audio reader still marks are parked until the mark clears.
 * withdraw removes every listener and releases every object and publisher.
 */
#include "engine/Gui/cGUIHandOver.h"

#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/iQuilloInstance.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <stdexcept>
#include <thread>

using Diluculum::LuaValueList;

namespace
{
std::shared_ptr<Block::iBlock>* rootOf(const std::shared_ptr<void>& iHolder)
{
    // Every holder put in a slot is a shared_ptr<iBlock> made by swapAudioRoot, so this cast
    // matches its type.
    return static_cast<std::shared_ptr<Block::iBlock>*>(iHolder.get());
}

// Publishers of gone windows whose blob a sampler block still reads: kept until it lets go.
void parkPublisher(std::unique_ptr<Block::cSamplePublisher> iPublisher)
{
    static std::vector<std::unique_ptr<Block::cSamplePublisher>>* parked =
        new std::vector<std::unique_ptr<Block::cSamplePublisher>>; // never destroyed: readers may outlive
                                                                   // statics
    std::erase_if(*parked, [](const auto& iKept) { return !iKept->isHeldByReader(); });
    if (!iPublisher)
        return;
    // A publisher no reader holds is destroyed when this function returns.
    iPublisher->withdraw();
    if (iPublisher->isHeldByReader())
        parked->push_back(std::move(iPublisher));
}
} // namespace

// Handles A and B go into each block spec; handle E receives the listeners on the counter objects.
cGUIHandOver::cGUIHandOver(cGUIProcedures& iProcedures,
                           const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
                           const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB,
                           const std::shared_ptr<Model::iObserverHandle>& iHandleE, int iSampleEchoUserId,
                           int iRootEchoUserId)
    : fProcedures(iProcedures), fStore(iProcedures.store()), fBlockHandleA(iBlockHandleA),
      fBlockHandleB(iBlockHandleB), fHandleE(iHandleE), fSampleEchoUserId(iSampleEchoUserId),
      fRootEchoUserId(iRootEchoUserId)
{
}

cGUIHandOver::~cGUIHandOver() = default;

// With no instance or factory, fGUIRoot stays empty, and the procedures below that need it throw.
void cGUIHandOver::createRoot()
{
    if (iQuilloInstance* instance = fProcedures.getInstance())
        if (auto factory = instance->getBlockFactory())
            fGUIRoot = Block::createRootContainer(*factory, fStore);
}

void cGUIHandOver::registerProcedures()
{
    using tArgs = const cProcArgs&;
    auto addProcedure = [this](const char* iName, cGUIProcedures::tArgsProcedure iBody)
    { fProcedures.add(iName, std::move(iBody)); };
    addProcedure("createBlock",
                 [this](tArgs a, LuaValueList&)
                 {
                     // Arguments 1 to 4 are strings; 5 and 6 are booleans that default to true.
                     const std::string& name = a.string(1);
                     const std::string& type = a.string(2);
                     const std::string& args = a.string(3);
                     const std::string& prefix = a.string(4);
                     const bool addToStateSet = a.boolean(5, true);
                     const bool registerInSets = a.boolean(6, true);
                     std::shared_ptr<Block::iBlockFactory> factory = fProcedures.instance().getBlockFactory();
                     if (!factory || !fGUIRoot)
                         throw std::runtime_error("createBlock: no block factory");
                     // The block's spec name carries the "Root/" prefix, while the construct
                     // stores it under the bare name.
                     Block::cBlockSpec blockSettings("Root/" + name, type, fStore, fBlockHandleA,
                                                     fBlockHandleB, prefix, args, addToStateSet,
                                                     registerInSets, getQuilloGlobals());
                     std::shared_ptr<Block::iBlock> block;
                     factory->create(block, blockSettings);
                     if (!block)
                         throw std::runtime_error("Unknown block type: " + type);
                     fGUIRoot->getConstruct()->addBlock(name, block);
                 });
    addProcedure("connect",
                 [this](tArgs a, LuaValueList&)
                 {
                     const std::string& from = a.string(1);
                     const std::string& to = a.string(2);
                     if (!fGUIRoot)
                         throw std::runtime_error("connect: no block factory");
                     fGUIRoot->getConstruct()->connect(from, to);
                 });
    addProcedure("swapAudioRoot",
                 [this](tArgs, LuaValueList&)
                 {
                     const int blobId = Model::nameToIdThrowOnFail(fStore, "AudioRootPtr");
                     const int counterId = Model::nameToIdThrowOnFail(fStore, "AudioRootPtrCount");
                     std::shared_ptr<Block::iBlockFactory> factory = fProcedures.instance().getBlockFactory();
                     if (!factory || !fGUIRoot)
                         throw std::runtime_error("swapAudioRoot: no block factory");
                     cModelHandoffSlot& slot = lookupRootHandoff(counterId, blobId);
                     // A root still queued is dropped: only the last of one pending period is announced.
                     slot.fQueued = std::make_shared<std::shared_ptr<Block::iBlock>>(fGUIRoot);
                     fGUIRoot = Block::createRootContainer(*factory, fStore);
                     // While an announcement waits for its echo, the queued root waits too;
                     // echoRoot announces it.
                     if (!slot.fPending)
                         announceRoot(slot);
                 });
}

// The first lookup for a counter creates its slot and listens on the counter. Later calls keep the
// blob id given the first time.
cModelHandoffSlot& cGUIHandOver::lookupRootHandoff(int iCounterId, int iBlobId)
{
    const auto found = fRootHandoffs.find(iCounterId);
    if (found != fRootHandoffs.end())
        return found->second;
    cModelHandoffSlot& slot = fRootHandoffs[iCounterId];
    slot.fBlobId = iBlobId;
    fStore->addListener(fHandleE, iCounterId, fRootEchoUserId, nullptr);
    return slot;
}

void cGUIHandOver::announceRoot(cModelHandoffSlot& ioSlot)
{
    if (!ioSlot.fQueued)
        return;
    const std::shared_ptr<void>& other = ioSlot.fObjects[1 - ioSlot.fIndex];
    // A queued root identical to the one in the other half is dropped without being announced.
    if (other && *rootOf(other) == *rootOf(ioSlot.fQueued))
    {
        ioSlot.fQueued.reset();
        return;
    }
    // A missing SampleRate object gives a rate of 0.
    const int rateId = fStore->lookupId("SampleRate");
    Block::prepareRootForAdoption(**rootOf(ioSlot.fQueued),
                                  rateId == -1 ? 0.0 : static_cast<double>(fStore->getFloat(rateId)));
    const int index = static_cast<int>(ioSlot.fIndex);
    // Whatever the current half still holds is released before it is overwritten.
    releaseHandoffObject(ioSlot, index);
    ioSlot.fReflections[index] = Block::blockReflectionText(*rootOf(ioSlot.fQueued));
    const Model::cLiveObjectRegistry::tHandle handle =
        fStore->getLiveObjects().add(ioSlot.fQueued.get(), Block::kAudioRootHolderKind);
    ioSlot.fObjects[index] = std::move(ioSlot.fQueued);
    ioSlot.fHandles[index] = handle;
    ioSlot.fPending = true;
    // fPending stays set until echoRoot sees this counter's echo.
    Model::writeHandlesToBlob(fStore, ioSlot.fBlobId, {handle});
}

void cGUIHandOver::echoRoot(int iCounterId)
{
    const auto found = fRootHandoffs.find(iCounterId);
    // Echoes for unknown counters, or for slots with nothing pending, are ignored.
    if (found == fRootHandoffs.end() || !found->second.fPending)
        return;
    cModelHandoffSlot& slot = found->second;
    slot.fPending = false;
    // The reflection made at the announcement: the graph is the audio thread's now.
    if (slot.fObjects[slot.fIndex])
    {
        const std::string& text = slot.fReflections[slot.fIndex];
        fStore->setString(Model::findOrCreateStringObject(fStore, "BlockReflectionCSV", ""), text.data(),
                          static_cast<int>(text.size()));
    }
    // After the flip, the freed half is the next one announceRoot writes.
    slot.fIndex = 1 - slot.fIndex;
    releaseHandoffObject(slot, static_cast<int>(slot.fIndex));
    announceRoot(slot);
}

void cGUIHandOver::releaseHandoffObject(cModelHandoffSlot& ioSlot, int iIndex)
{
    // Handle and object are taken out first, so the half is empty on every path. Without a handle,
    // the object is destroyed at return.
    const Model::cLiveObjectRegistry::tHandle handle = ioSlot.fHandles[iIndex];
    ioSlot.fHandles[iIndex] = Model::cLiveObjectRegistry::kNoHandle;
    std::shared_ptr<void> object = std::move(ioSlot.fObjects[iIndex]);
    if (handle == Model::cLiveObjectRegistry::kNoHandle)
        return;
    fStore->getLiveObjects().remove(handle);
    // The engine resolving this very handle (a forged echo) copies from the holder: it waits.
    if (object && Block::audioRootReaderMarks(fStore.get(), ioSlot.fBlobId, handle))
        fParkedHolders.push_back({ioSlot.fBlobId, handle, std::move(object)});
}

// With iWait, each marked holder is spun on until its mark clears. Without it, marked holders stay
// parked for a later call.
void cGUIHandOver::releaseParkedHolders(bool iWait)
{
    for (size_t i = 0; i < fParkedHolders.size();)
    {
        const cParkedHolder& parked = fParkedHolders[i];
        // The mark spans a few instructions of the audio thread, which never waits: waiting ends.
        while (iWait && Block::audioRootReaderMarks(fStore.get(), parked.fBlobId, parked.fHandle))
            std::this_thread::yield();
        if (Block::audioRootReaderMarks(fStore.get(), parked.fBlobId, parked.fHandle))
            ++i;
        else
            fParkedHolders.erase(fParkedHolders.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void cGUIHandOver::withdraw()
{
    if (!fStore)
        return;
    // Listeners are removed only when a handle exists; both halves of every slot are released.
    for (auto& [counterId, slot] : fRootHandoffs)
    {
        if (fHandleE)
            fStore->removeListenerOf(fHandleE, counterId, fRootEchoUserId, nullptr);
        for (int i = 0; i < 2; ++i)
            releaseHandoffObject(slot, i);
    }
    fRootHandoffs.clear();
    for (auto& [counterId, publisher] : fSamplePublisherByCounter)
        if (fHandleE)
            fStore->removeListenerOf(fHandleE, counterId, fSampleEchoUserId, nullptr);
    // The counter map holds raw pointers into fSamplePublishers, so it is cleared before the
    // publishers are moved out and parked.
    fSamplePublisherByCounter.clear();
    for (auto& [name, publisher] : fSamplePublishers)
        parkPublisher(std::move(publisher));
    fSamplePublishers.clear();
    // Waits until no parked holder is marked by a reader.
    releaseParkedHolders(true);
}

void cGUIHandOver::updateSamplePublishers(int iCounterId)
{
    // A counter of -1 updates every publisher. An unknown counter updates none.
    if (iCounterId != -1)
    {
        const auto found = fSamplePublisherByCounter.find(iCounterId);
        if (found != fSamplePublisherByCounter.end())
            found->second->update();
        return;
    }
    for (auto& [counterId, publisher] : fSamplePublisherByCounter)
        publisher->update();
}

Block::cSamplePublisher& cGUIHandOver::samplePublisher(const std::string& iBlobName)
{
    // One publisher per blob name, created on first request. It is indexed by its count id, and
    // that counter is listened on.
    std::unique_ptr<Block::cSamplePublisher>& publisher = fSamplePublishers[iBlobName];
    if (!publisher)
    {
        publisher = std::make_unique<Block::cSamplePublisher>(fStore, iBlobName);
        fSamplePublisherByCounter[publisher->getCountId()] = publisher.get();
        fStore->addListener(fHandleE, publisher->getCountId(), fSampleEchoUserId, nullptr);
    }
    return *publisher;
}
