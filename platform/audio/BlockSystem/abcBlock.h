#pragma once
// The common base of blocks: the record copy, the local name and the port manager; and the two ready
// bases abcFilter (audio in "in", out "out") and abcMidiFilter (MIDI in "inMidi", out "outMidi").
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/audio/BlockSystem/cBlockListeners.h"
#include "platform/audio/BlockSystem/cMidiEventList.h"
#include "platform/audio/BlockSystem/cPortManager.h"
#include "platform/audio/BlockSystem/iBlock.h"
#include "platform/common/Model/cFloatWrap.h"

#include <memory>
#include <string>
#include <vector>

namespace Block
{

class abcBlock : public iBlock
{
public:
    explicit abcBlock(const cBlockSpec& iSpec);
    // Removes the registrations that are left (those of a constructor that threw after making them).
    ~abcBlock() override;
    abcBlock(const abcBlock&) = delete;
    abcBlock& operator=(const abcBlock&) = delete;

    iBlock* asBlock() override { return this; }
    iPortManager* asPortManager() override { return nullptr; }

    const std::string& getPath() const override { return fSpec.fPath; }
    const std::string& getName() const override { return fName; }
    const std::string& getTypeName() const override { return fSpec.fTypeName; }
    const std::string& getParamPrefix() const override { return fSpec.fParamPrefix; }
    const std::shared_ptr<Model::iStore>& getStore() const override { return fSpec.fStore; }
    iConstruct* getConstruct() override { return nullptr; }
    std::shared_ptr<iPortManager> getPortManager() override { return fPortManager; }

    const cBlockSpec& getSpec() const { return fSpec; }

    // Removes the registrations made through addBlockListener. The shared handles are dispatched on the
    // audio thread while an old graph is freed on another, so a listening block calls this first in
    // its destructor, before anything its observer reads goes (and a container for all its children
    // before the first of them goes): once this returns, no dispatch calls the block, and one that was
    // calling it on another thread has ended. A second call does nothing. Not on the audio thread.
    void removeBlockListeners();
    // Whether the engine runs the block's graph: only then do its registrations reach it (and parts of
    // the block that register through getBlockListeners). Set with setGraphAdopted. // [audio]
    void setAdopted(bool iAdopted) { fListeners.setAdopted(iAdopted); }
    bool isAdopted() const { return fListeners.isAdopted(); } // [any]
    // For the parts of a block that listen on the record's handles themselves.
    cBlockListeners& getBlockListeners() { return fListeners; }

protected:
    void registerPort(cConnection& oConnection, const std::string& iPortName, int iId, int iNumChannels);
    // Registers iTarget for changes of iId through iHandle (a handle of the record, shared by many
    // blocks), delivered while the block's graph is adopted. A block that registers calls
    // removeBlockListeners first in its own destructor.
    void addBlockListener(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
                          Model::iObserver* iTarget);

    std::string fName;
    std::shared_ptr<cPortManager> fPortManager;
    cBlockSpec fSpec;

private:
    cBlockListeners fListeners;
};

// An audio block whose output "out" (registered by the derived block) receives its wakes; no MIDI.
class abcAudioBlock : public abcBlock
{
public:
    using abcBlock::abcBlock;

    void prepare(double, int) override {}
    void wake(int iPortId) override;                                             // [audio]
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override; // [audio]

protected:
    cConnection fOut;
};

// Audio in, audio out: "in" (0) and "out" (1000), 2 channels each. The pulled input is handed to
// processAudio in place.
class abcFilter : public abcAudioBlock
{
public:
    explicit abcFilter(const cBlockSpec& iSpec);

    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]

    // The block's work on the pulled input; the level holds what the pull reported and may be changed.
    virtual void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                              float* ioLevel) = 0; // [audio]

protected:
    // fIn.pull, through its port without the interface's call. // [audio]
    void pullIn(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
    {
        fInPort->pullThrough<false>(fIn, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, nullptr);
    }

    cConnection fIn;
    cPortData* fInPort; // the port fIn leads to
};

// MIDI in, MIDI out: "inMidi" (0) and "outMidi" (1000). processEvents runs once per frame stamp.
class abcMidiFilter : public abcBlock
{
public:
    explicit abcMidiFilter(const cBlockSpec& iSpec);

    void prepare(double, int) override {}
    void wake(int iPortId) override; // [audio]
    // Silence: a MIDI filter has no audio.
    void process(int, int, int, int, float**, float* oLevel) override; // [audio]
    void processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount,
                     cMidiEvent** oEvents) override; // [audio]

    // Appends this internal block's output events to fOutEvents (cleared before the call). The input
    // may be none with a count of 0.
    virtual void processEvents(int iStamp, int iNumFrames, int iInCount,
                               const cMidiEvent* iInEvents) = 0; // [audio]

protected:
    cConnection fInMidi;
    cConnection fOutMidi;
    cMidiEventList fOutEvents;
    // Set by a derived constructor to stop the pull of "inMidi".
    bool fInputOff = false;
    int fLastMidiStamp = -1;
};

// The answer of processMidi in blocks without MIDI.
inline void answerNoEvents(int* oCount, cMidiEvent** oEvents) // [audio]
{
    *oCount = 0;
    *oEvents = nullptr;
}

// Binds a float parameter of a block: prefix + iName, created with the default when absent (an existing
// one keeps its value); changes go to iHandle's default observer when a handle is given; registered in
// the set named by the prefix without its last character (and "State") as the record's flags say.
int bindParam(Model::cFloatWrap& ioWrap, const cBlockSpec& iSpec, const char* iName, float iDefault,
              const std::shared_ptr<Model::iObserverHandle>& iHandle);

} // namespace Block
