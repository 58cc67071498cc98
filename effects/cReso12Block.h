#pragma once
// Twelve sympathetic strings on consecutive semitones from A1, transposable by whole semitones and by
// the shared master fine tuning; fades in and out over whole blocks when switched, and empties its
// strings before it goes idle.
#include "effects/abcResonatorBlock.h"
#include "platform/common/Model/iObserver.h"

namespace Block
{

class cReso12Block : public abcResonatorBlock, public Model::iObserver
{
public:
    enum eFade
    {
        eFade_Idle,
        eFade_In,
        eFade_On,
        eFade_Out,
        eFade_RingOut
    };

    explicit cReso12Block(const cBlockSpec& iSpec);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cReso12Block() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]
    // A "Tuning_Master" change retunes at the next block.
    void objectChanged(int iId, int iUserId) override; // [audio]

    eFade fade() const { return fFade; }
    float fadeValue() const { return fFadeValue; }
    int fadeInLength() const { return fFadeInLength; }
    int fadeOutLength() const { return fFadeOutLength; }

private:
    // The fade machine's step for this block; false when idle and off (the input passes).
    bool fadeStep(bool iOn); // [audio]
    void retune();           // [audio]

    cEffectParam fTranspose;
    int fHiddenEnableId = -1;
    int fTuningMasterId = -1;

    eFade fFade = eFade_Idle;
    int fFadePosition = 0;
    int fCountdown = 0;
    float fFadeValue = 0.0f;
    int fFadeInLength = 1;
    int fFadeOutLength = 1;
    float fCachedTranspose = kUnsetValue;
};

std::shared_ptr<iBlock> createReso12Block(const cBlockSpec& iSpec);

} // namespace Block
