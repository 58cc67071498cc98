#pragma once
// Adds a recorded noise (hum, hiss) to the signal, gated by the signal itself or by held notes: it fades
// in within 10 ms, is held for about 125 ms after the gate closes, then decays over a chosen time. The
// recordings are seven sample stacks of the sound library, streamed through their suppliers.
#include "effects/abcEffectBlock.h"
#include "platform/audio/KVShared/iMultiSample.h"
#include "platform/common/Model/iObserver.h"

#include <array>

namespace Block
{

class cNoiseBlock : public abcEffectBlock, public Model::iObserver
{
public:
    static constexpr int kNoiseTypes = 7;
    static constexpr int kKitPieceId = 990101;
    static constexpr int kChunkFrames = 64;
    using tStacks = std::array<std::shared_ptr<iMultiSample>, kNoiseTypes>;

    // Takes the stacks (990101, 0 .. 6) from the record's globals; none without globals.
    explicit cNoiseBlock(const cBlockSpec& iSpec);
    // With the given stacks (an empty pointer where a type has none).
    cNoiseBlock(const cBlockSpec& iSpec, tStacks iStacks);
    ~cNoiseBlock() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]
    // Switched on: the block wakes its input, so the noise is heard over a quiet input.
    void objectChanged(int iId, int iUserId) override; // [audio]

    int noiseType() const { return fType; }
    iAESampleDataSupplier* supplier() const { return fSupplier; }
    int position() const { return fPosition; }
    float envelope() const { return fEnvelope; }
    int holdCounter() const { return fHold; }
    int holdLength() const { return fHoldLength; }

private:
    void selectType(int iType); // [audio]
    void release();             // [any]
    // Adds a chunk's noise to the buffers from frame iAt, moving the envelope. [audio]
    void mix(int iFrames, int iChannels, float** ioBuffers, int iAt);

    cEffectParam fNoiseType;
    cEffectParam fNoiseLevel;
    cEffectParam fGateLevel;
    cEffectParam fDecayTime;
    int fEnableId = -1;
    int fNoteOnCountId = -1;
    tStacks fStacks;

    float fAttackStep = 1.0f / 441.0f;
    int fHoldLength = 86;
    int fType = -1;
    iAESampleDataSupplier* fSupplier = nullptr;
    int fPosition = 0;
    float fGain = 0.0f;
    float fThreshold = 0.0f;
    float fDecayStep = 1.0f;
    float fCachedNoiseLevel = kUnsetValue;
    float fCachedGateLevel = kUnsetValue;
    float fCachedDecayTime = kUnsetValue;
    float fEnvelope = 0.0f;
    int fHold = 0;
    float fNoiseLeft[kChunkFrames] = {};
    float fNoiseRight[kChunkFrames] = {};
};

std::shared_ptr<iBlock> createNoiseBlock(const cBlockSpec& iSpec);

} // namespace Block
