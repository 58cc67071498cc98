#pragma once
// The guitar model's pool of 64 sample voices: Catmull-Rom reading while pitch-shifted, an attack
// transient, a velocity filter and a damping filter, fades and a power follower per voice.
#include "platform/audio/BlockSystem/GuitarLab/GuitarLabSamples.h"
#include "platform/common/DspFilters.h"

#include <array>

namespace Block::GuitarLab
{

class cGuitarLabModel;

// The standard Catmull-Rom spline through y1 and y2 at t (0 to 1).
inline float CatmullRom(float iT, float iY0, float iY1, float iY2, float iY3)
{
    return 0.5f * (2.0f * iY1 + (iY2 - iY0) * iT + (2.0f * iY0 - 5.0f * iY1 + 4.0f * iY2 - iY3) * iT * iT +
                   (3.0f * iY1 - iY0 - 3.0f * iY2 + iY3) * iT * iT * iT);
}

struct cAEVoice
{
    bool fActive = false;
    float fGain = 1.0f;
    float fRate = 1.0f; // source frames per output frame
    float fTransientSpeed = 0.0f;
    float fTransientValue = 1.0f;
    float fTransientKeep = 1.0f; // what the value keeps per output frame
    int fPosition = 1;
    float fFraction = 0.0f;
    const cAEDataSupplier* fSupplier = nullptr;
    float fDampRate = 0.0f; // per output frame
    float fDampValue = 0.0f;
    cAEBiquadCoefficients fVelocityFilter{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    cAEBiquadState fVelocityState{};
    cAEBiquadCoefficients fDampFilter{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    cAEBiquadState fDampState{};
    float fFadeInStep = 0.0f;
    float fFadeInValue = 0.0f;
    float fFadeOutStep = 0.0f;
    float fFadeOutValue = 1.0f;
    float fPowerCoefficient = 0.0f;
    float fPower = 0.0f;
    int fGeneration = 0;
};

// A voice as a string remembers it: valid while the slot's generation is unchanged.
struct cVoiceRef
{
    cAEVoice* fVoice = nullptr;
    int fGeneration = -1;

    cAEVoice* get() const { return fVoice && fVoice->fGeneration == fGeneration ? fVoice : nullptr; }
};

class cAEVoiceManager
{
public:
    static constexpr int kNumVoices = 64;

    cAEVoiceManager(const cGuitarLabModel& iModel, const cTiming& iTiming);

    // The first free voice, or voice 0 when all sound, started over the supplier at level iLevel; a
    // velocity iVelocity above 0 sets its gain and velocity filter for the nominal frequency.
    cVoiceRef start(const cAEDataSupplier* iSupplier, float iLevel, int iVelocity,
                    float iFrequency); // [audio]
    // Adds 64 frames of every active voice, in pool order.
    void render(float* ioOut); // [audio]
    // The per-output-frame form of a per-frame damping envelope rate given for 44,100 Hz.
    float dampRatePerFrame(float iRate) const; // [audio]

    const std::array<cAEVoice, kNumVoices>& getVoices() const { return fVoices; }
    int getNumActive() const;

private:
    void renderVoice(cAEVoice& ioVoice, float* ioOut); // [audio]
    static void endVoice(cAEVoice& ioVoice);           // [audio]

    const cGuitarLabModel& fModel;
    const cTiming& fTiming;
    std::array<cAEVoice, kNumVoices> fVoices{};
};

} // namespace Block::GuitarLab
