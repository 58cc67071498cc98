#pragma once
// One string of the guitar model: strike, fret, damp and mute rules over its sample set, played by
// string events (MIDI on channel 9 + string index) through the shared voice pool.
#include "platform/audio/BlockSystem/GuitarLab/cAEVoiceManager.h"
#include "platform/common/cMidiEvent.h"

#include <memory>

namespace Block::GuitarLab
{

class cGuitarLabModel;

class cAEString
{
public:
    cAEString(int iIndex, float iGain, const cGuitarLabModel& iModel, const cTiming& iTiming,
              std::shared_ptr<cAEVoiceManager> iVoices, std::shared_ptr<cAESampleSet> iSamples);

    // One string event (the status's channel has already chosen the string).
    void handle(const cMidiEvent& iEvent); // [audio]

    void strike(int iVelocity, int iStart); // [audio]
    void fret(int iNote, int iVelocity);    // [audio]
    void dampOn();                          // [audio]
    void mute(float iAmount);               // [audio]
    void setDetune(float iDetune);          // [audio]
    void setIntonation(float iIntonation);  // [audio]

    int getFret() const { return fFret; }
    bool isDamped() const { return fDamped; }
    float getBend() const { return fBend; }
    float getDetune() const { return fDetune; }
    float getIntonation() const { return fIntonation; }
    float getPitchBase() const { return fPitchBase; }
    int getLastStrikeVelocity() const { return fLastStrikeVelocity; }
    // The voice of the last strike while it still sounds.
    const cAEVoice* getCurrentVoice() const { return fCurrent.get(); }
    const cAESampleSet& getSamples() const { return *fSamples; }

private:
    void updatePitchBase(); // [audio]
    void updatePitch();     // [audio]
    void updateDampRate();  // [audio]
    // (1 - intonation)^4 / 0.0625: how much of the measured pitch correction applies.
    float correctionWeight() const;
    // A random alternate of the stack's first layer, started without velocity.
    void startNoise(const cAESampleStack* iStack, float iLevel); // [audio]

    int fOpenPitch;
    float fGain;
    const cGuitarLabModel& fModel;
    const cTiming& fTiming;
    std::shared_ptr<cAEVoiceManager> fVoices;
    std::shared_ptr<cAESampleSet> fSamples;
    cVoiceRef fCurrent;
    float fDetune = 0.0f;
    float fShift = 0.0f;
    float fNominalFrequency = 0.0f;
    int fLastStrikeVelocity = 0;
    int fFret = 0;
    float fBend = 0.0f;
    float fPitchBase = 0.0f;
    float fController1 = 0.0f;
    bool fDamped = false;
    float fIntonation = 0.5f;
};

// A random number 0 to 1 from the calling thread's generator.
float randomUnit(); // [audio]

} // namespace Block::GuitarLab
