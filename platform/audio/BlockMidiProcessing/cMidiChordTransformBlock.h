#pragma once
// Recognises the chord held on "inMidiChord" (its pitch classes and bass), reports it to the model for
// the GUI, and per channel of "inMidi" plays the chord: six arpeggiator modes (each trigger note plays
// the next chord tone), a chord mode (each trigger note moves to the nearest chord tone), mute and
// pass-through.
#include "platform/audio/BlockMidiProcessing/abcModelSyncedParameters.h"
#include "platform/audio/BlockSystem/abcBlock.h"

#include <cstdint>
#include <memory>

namespace Block
{

class cMidiChordTransformBlock final : public abcMidiFilter, public abcModelSyncedParameters
{
public:
    enum eMode
    {
        eMode_Up,
        eMode_UpDown,
        eMode_Down,
        eMode_Random,
        eMode_AsPlayed,
        eMode_ByKey,
        eMode_Chord,
        eMode_Mute,
        eMode_Through,
    };
    // The held chord notes listed in the order pressed; further presses are counted, not listed.
    static constexpr int kMaxListedChordNotes = 256;

    explicit cMidiChordTransformBlock(const cBlockSpec& iSpec);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cMidiChordTransformBlock() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    void processEvents(int iStamp, int iNumFrames, int iInCount,
                       const cMidiEvent* iInEvents) override; // [audio]
    void describeParameter(int iIndex, const char** oName, float* oValue, const float* iValue, int* oKind,
                           float* oDefault) override;
    // "TimeStamp" (a new internal block): while a chord waits to be recognised or forgotten the block
    // wakes itself, so that happens on time also when no MIDI arrives. // [audio]
    void parameterChanged(int iIndex, int iKind, int iId) override;

private:
    static constexpr uint8_t kNone = 255;

    int modeOf(int iChannel) const;
    bool inChord(int iNote) const;
    bool fits(int iNote, int iChannel) const;
    int nearestChordNote(int iTrigger, int iChannel) const;
    void readChordInput(int iCount, const cMidiEvent* iEvents);           // [audio]
    void recogniseChord(int iTime);                                       // [audio]
    void chordFeedback(int iTime);                                        // [audio]
    void playTrigger(int iTrigger, int iOutput, int iTime, int iChannel); // [audio]
    void stopTrigger(int iTrigger, int iTime, int iChannel);              // [audio]
    void chordMode(const cMidiEvent& iEvent, int iChannel);               // [audio]
    void arpeggio(const cMidiEvent& iEvent, int iChannel);                // [audio]
    void singleNotes();                                                   // [audio]
    // The i-th lowest held chord note, -1 when there is none.
    int lowestHeld(int iIndex) const;

    float fChordReleaseTime = 0.0f;
    float fModes[16];
    float fNumOctaves[16];
    float fSingleNoteRepeat[16];

    cConnection fInChord;
    std::shared_ptr<Model::iStore> fStore;
    int fGlobalTimeId = -1;
    int fTimeStampId = -1;
    int fChordFeedbackId = -1;
    int fBassFeedbackId = -1;

    uint8_t fFlags[12] = {};
    int fBass = 0; // pitch class + 1; 0: no chord

    uint8_t fChordCount[128] = {};
    uint8_t fHeldList[kMaxListedChordNotes] = {};
    int fHeldListLength = 0;
    int fHeldCount = 0;
    float fVelocityScale = 0.5f;
    bool fOnsetPending = false;
    float fOnsetTime = 0.0f;
    bool fReleasePending = false;
    float fReleaseTime = 0.0f;
    int fChordEventTime = 0;
    bool fChordActivity = false;
    cMidiEvent fFirstChordEvent;

    uint8_t fActive[16][128] = {};
    uint8_t fVelocity[16][128] = {};
    uint8_t fOutputOf[16][128];
    uint8_t fTriggerOf[16][128];
    int fLastSustain[16] = {};
    int fSustainSent[16] = {};
    int64_t fStep[16] = {};
    int fSingleNote[16];
    bool fChordChanged = false;
    float fSampleRate = 44100.0f;
};

std::shared_ptr<iBlock> createMidiChordTransformBlock(const cBlockSpec& iSpec);

} // namespace Block
