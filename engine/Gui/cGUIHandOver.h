#pragma once
// The GUI's own block graph and its hand-over to the audio engine, and the hand-over of sample data to
// the sampler blocks: the procedures "createBlock", "connect" and "swapAudioRoot", the echoes that
// release what the audio side let go of, and holders parked while the audio side still resolves them.
// The one part of the window that talks to the audio thread. Message thread only.
#include "engine/Gui/cModelHandoffSlot.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class cGUIProcedures;
namespace Block
{
class iBlock;
class cSamplePublisher;
} // namespace Block
namespace Model
{
class iObserverHandle;
class iStore;
} // namespace Model

class cGUIHandOver
{
public:
    // iHandleE is the window's handle, made later; the echo counters are listened to on it under the
    // two user ids.
    cGUIHandOver(cGUIProcedures& iProcedures, const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
                 const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB,
                 const std::shared_ptr<Model::iObserverHandle>& iHandleE, int iSampleEchoUserId,
                 int iRootEchoUserId);
    ~cGUIHandOver();
    cGUIHandOver(const cGUIHandOver&) = delete;
    cGUIHandOver& operator=(const cGUIHandOver&) = delete;

    void registerProcedures();
    // The first root the procedures build into, when the instance has a block factory.
    void createRoot();
    void resetRoot() { fGUIRoot.reset(); }
    const std::shared_ptr<Block::iBlock>& getRoot() const { return fGUIRoot; }

    // The root hand-over entry of an echo counter. A new entry takes the blob id, and the counter is
    // listened to from then on.
    cModelHandoffSlot& lookupRootHandoff(int iCounterId, int iBlobId);
    // The echo of a root counter: publishes the reflection made at the announcement and announces the
    // root queued meanwhile.
    void echoRoot(int iCounterId);
    // Releases parked holders the engine no longer resolves; with iWait, waits for each.
    void releaseParkedHolders(bool iWait);
    // Before the window goes: every handle withdrawn, every object released once unread.
    void withdraw();
    // The echo of a sample counter (-1: every publisher, to retry what an early echo left held).
    void updateSamplePublishers(int iCounterId);
    // swapWavData's publisher of a blob name; made and listened to on first use.
    Block::cSamplePublisher& samplePublisher(const std::string& iBlobName);

private:
    void announceRoot(cModelHandoffSlot& ioSlot);
    // Withdraws the object's handle; parks the object while the engine still resolves it.
    void releaseHandoffObject(cModelHandoffSlot& ioSlot, int iIndex);

    cGUIProcedures& fProcedures;
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fBlockHandleA;
    std::shared_ptr<Model::iObserverHandle> fBlockHandleB;
    const std::shared_ptr<Model::iObserverHandle>& fHandleE;
    const int fSampleEchoUserId;
    const int fRootEchoUserId;
    // One publisher per blob name; the counter's echo drives each.
    std::map<std::string, std::unique_ptr<Block::cSamplePublisher>> fSamplePublishers;
    std::map<int, Block::cSamplePublisher*> fSamplePublisherByCounter;
    std::shared_ptr<Block::iBlock> fGUIRoot;
    tModelHandoffTable fRootHandoffs;
    struct cParkedHolder
    {
        int fBlobId;
        Model::cLiveObjectRegistry::tHandle fHandle;
        std::shared_ptr<void> fObject;
    };
    std::vector<cParkedHolder> fParkedHolders;
};
