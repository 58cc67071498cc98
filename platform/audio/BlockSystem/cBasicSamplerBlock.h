#pragma once
// A bank of one-shot sample slots: a MIDI note-on starts a voice on every slot with that note, which
// plays the slot's sample once, at the slot's rate, through four levels into "out". The samples come
// through the sample hand-over (SampleHandOver.h), one blob per slot.
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/Model/iObserver.h"

#include <memory>
#include <vector>

namespace Block
{

// One slot; slot k (from 1) names its parameters "<prefix>Slot<k>_...".
struct cBasicSamplerSlot
{
    // Reads the changed parameters and takes a new blob; nothing while clean.
    void refresh(const Model::iStore& iStore); // [audio]
    // Some level not 0 and sample data.
    bool canStart() const; // [audio]

    float fLevelLL = 0.5f; // left source to left output
    float fLevelRR = 0.5f; // right source to right output
    float fLevelLR = 0.5f; // left source to right output
    float fLevelRL = 0.5f; // right source to left output
    float fRate = 1.0f;    // source frames per output frame
    int fNote = -1;
    cSampleSourceReader fSource;
    int fLevelLLId = -1;
    int fLevelRRId = -1;
    int fLevelLRId = -1;
    int fLevelRLId = -1;
    int fRateId = -1;
    int fNoteNumberId = -1;
    bool fClean = false;
};

struct cBasicSamplerVoice
{
    cBasicSamplerSlot* fSlot = nullptr;
    int fPosition = 0;
    float fFraction = 0.0f;
    float fGain = 1.0f;
    bool fActive = false;
};

class cBasicSamplerBlock : public abcAudioBlock, public Model::iObserver
{
public:
    // Slots and voices beyond these are refused at construction.
    static constexpr int kMaxSlots = 1024;
    static constexpr int kMaxVoices = 1024;

    // std::runtime_error for a count of slots or voices that is negative, not a number or too large,
    // and for a slot blob that another live block already reads.
    explicit cBasicSamplerBlock(const cBlockSpec& iSpec);
    ~cBasicSamplerBlock() override;

    // Always 64 frames, the internal block size.
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]

    // A slot's parameter changed: the slot is refreshed before its next use.
    void objectChanged(int iId, int iUserId) override; // [audio]

    int getNumSlots() const { return static_cast<int>(fSlots.size()); }
    int getNumVoices() const { return static_cast<int>(fVoices.size()); }
    const cBasicSamplerSlot& getSlot(int iIndex) const { return *fSlots[static_cast<size_t>(iIndex)]; }
    const cBasicSamplerVoice& getVoice(int iIndex) const { return fVoices[static_cast<size_t>(iIndex)]; }

private:
    void noteOn(int iNote, int iVelocity);                                      // [audio]
    void renderVoice(cBasicSamplerVoice& ioVoice, float* oLeft, float* oRight); // [audio]

    std::shared_ptr<Model::iObserverHandle> fHandle;
    cConnection fInMidi;
    std::vector<std::unique_ptr<cBasicSamplerSlot>> fSlots;
    std::vector<cBasicSamplerVoice> fVoices;
    Model::cFloatWrap fNumSlots;
    Model::cFloatWrap fNumVoices;
};

std::shared_ptr<iBlock> createBasicSamplerBlock(const cBlockSpec& iSpec);

// A count parameter read once at construction: std::runtime_error "<type>: <name> must be <min> to <max>"
// for a value that truncates below iMin or above iMax, or is not a number.
int checkedCount(const cBlockSpec& iSpec, const char* iName, float iValue, int iMax, int iMin = 0);

} // namespace Block
