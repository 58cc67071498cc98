#pragma once
// Performance controls into model parameters for the instrument and the GUI: "XMod" from the wheel,
// channel pressure and one chosen controller; the pitch bend; the three pedals (both ways: from MIDI,
// and sent as MIDI when the GUI changes them); sounding notes, the last note and an activity counter.
// Note-on velocities are reshaped by a response curve and range. All its parameters are global.
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/Model/cFloatWrap.h"
#include "platform/common/Model/iObserver.h"

#include <cstdint>
#include <memory>

namespace Block
{

class cMidiXModBlock final : public abcMidiFilter, public Model::iObserver
{
public:
    explicit cMidiXModBlock(const cBlockSpec& iSpec);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cMidiXModBlock() override;

    // User id 0: a pedal parameter (wakes the block, so a pedal from the GUI gets through a silent
    // graph); 1: a velocity or controller setting. // [audio]
    void objectChanged(int iId, int iUserId) override;
    void processEvents(int iStamp, int iNumFrames, int iInCount,
                       const cMidiEvent* iInEvents) override; // [audio]

private:
    enum ePedal
    {
        ePedal_Sustain,
        ePedal_Soft,
        ePedal_Sostenuto,
        ePedal_Count
    };
    // A source of XMod: its switch, its value and the fine part of a 14-bit controller (255 none).
    struct cSource
    {
        bool fOn = false;
        float fValue = 0.0f;
        uint8_t fFine = 255;
    };

    void sendPedalsFromModel();                                 // [audio]
    void readSourceSwitches();                                  // [audio]
    void noteOn(cMidiEvent& ioEvent);                           // [audio]
    void noteOff(int iNote);                                    // [audio]
    void controller(const cMidiEvent& iEvent, bool& ioLearnOn); // [audio]
    void setPedal(int iPedal, bool iDown);                      // [audio]
    void releaseSustainedNotes();                               // [audio]
    void clearAllNotes();                                       // [audio]
    void writeNoteOnCount();                                    // [audio]
    float velocityCurve(int iVelocity) const;

    std::shared_ptr<Model::iStore> fStore;
    int fXModId, fModEnableId, fAftertouchEnableId, fCCEnableId, fCCNumberId, fLearnId, fPitchBendId;
    int fPedalIds[ePedal_Count];
    int fLedId, fNoteOnCountId, fResponseId, fMinId, fMaxId, fVelRangeCCId, fVelRangeEnableId;
    int fVolumeCCId, fVolumeEnableId, fVolumeValueId;
    Model::cFloatWrap fLastNoteOn;

    // Mirrored from the model on change; these values hold until then.
    float fResponse = 0.5f;
    float fMin = 0.0f;
    float fMax = 1.0f;
    uint8_t fVelRangeCC = 17;
    bool fVelRangeOn = false;
    uint8_t fVolumeCC = 7;
    bool fVolumeOn = false;
    float fVolumeValue = 1.0f;

    cSource fModulation;
    cSource fAftertouch;
    cSource fChosen;
    uint8_t fChosenCC = 255;
    uint8_t fChosenFineCC = 255;
    bool fXModDirty = false;
    float fVelRange = 0.5f;
    bool fPedalDown[ePedal_Count] = {};
    uint8_t fSounding[128] = {};
    uint8_t fHeldBySustain[128] = {};
    int fSoundingCount = 0;
    int fLastNote = 0;
};

std::shared_ptr<iBlock> createMidiXModBlock(const cBlockSpec& iSpec);

} // namespace Block
