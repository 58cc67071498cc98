#pragma once
// The guitar model's 29 parameters: looked up (never created) under the block's prefix, cached, and
// delivered through the model's own deferred handle at the start of each block.
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/common/Model/iObserver.h"

#include <array>
#include <memory>

namespace Block::GuitarLab
{

class cGuitarLabData;

enum eParam
{
    eParam_Enable,
    eParam_MakroMode,
    eParam_Detune,
    eParam_Intonation,
    eParam_ChordVoicing,
    eParam_StrumSpeed,
    eParam_StrumAngle,
    eParam_StrumOnNoteOff,
    eParam_StrumTiming,
    eParam_StrumChaos1,
    eParam_StrumSloppy,
    eParam_StrumChaosAngle,
    eParam_StrumUpDown,
    eParam_StrumUpDownAngle,
    eParam_StrumUpDownVel,
    eParam_DampNoiseVolume,
    eParam_FretNoiseVolume,
    eParam_OffNoiseVolume,
    eParam_OffNoiseFadeTime,
    eParam_TEnvelopeSpeed,
    eParam_TEnvelopeCenter,
    eParam_TEnvelopePitch,
    eParam_TEnvelopeAmp,
    eParam_VelFilterAmount,
    eParam_DampFilterEnable,
    eParam_UseDebugSet,
    eParam_EnergyTransferredWhenStruck,
    eParam_StaticNoiseVolume,
    eParam_StaticNoise50HzVolume,
    eParam_Count
};

// The name after the prefix.
const char* paramName(int iParam);

class cGuitarLabModel : public Model::iObserver
{
public:
    // std::runtime_error "cGuitarLab: parameter not found: <name>" when one is missing from the store.
    explicit cGuitarLabModel(const cBlockSpec& iSpec);
    ~cGuitarLabModel() override;
    cGuitarLabModel(const cGuitarLabModel&) = delete;
    cGuitarLabModel& operator=(const cGuitarLabModel&) = delete;

    void objectChanged(int iId, int iUserId) override; // [audio]

    // Runs the change rules of MakroMode, Detune and Intonation from now on, and once now.
    void attach(cGuitarLabData* iData);
    // Delivers the parameter changes of the store since the last call.
    void deliver(); // [audio]

    // The cached value, held to its working range (NaN reads as 0).
    float get(int iParam) const { return fValues[static_cast<size_t>(iParam)]; } // [audio]
    // Sets the cached value as a change would (tests and the fuzz target).
    void setCached(int iParam, float iValue); // [audio]

private:
    void hold(int iParam, float iValue); // [audio]
    void cache(int iParam);              // [audio]
    void applyRule(int iParam);          // [audio]

    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fHandle;
    std::array<int, eParam_Count> fIds{};
    std::array<float, eParam_Count> fValues{};
    cGuitarLabData* fData = nullptr;
};

} // namespace Block::GuitarLab
