#pragma once
// The general MIDI utility of the graph: blocks channels, notes or everything, keeps a note range,
// transposes, tracks sounding notes so that no note-off is lost when notes are cut, turns a controller
// (or pitch bend) into model parameters, can turn notes into key-switch controllers, re-routes channels
// through a 16-entry matrix and can report every key's velocity to the model for the GUI.
#include "platform/audio/BlockMidiProcessing/abcModelSyncedParameters.h"
#include "platform/audio/BlockSystem/abcBlock.h"

#include <cstdint>
#include <memory>

namespace Block
{

class cMidiToolBlock final : public abcMidiFilter, public abcModelSyncedParameters
{
public:
    // Parameter indexes, in registration order.
    enum eParam
    {
        eParam_BlockAll = 0,
        eParam_BlockNotes,
        eParam_RangeBegin,
        eParam_RangeEnd,
        eParam_Reset,
        eParam_FixNoteOnNoteOff,
        eParam_Transpose,
        eParam_ChannelBlockMask,
        eParam_CCNumberToParam,
        eParam_ParamOutput,
        eParam_ParamRef,
        eParam_KeySwitchMode,
        eParam_ChannelMatrix01,
        eParam_Count = eParam_ChannelMatrix01 + 16
    };

    // The argument text exactly "hasKeyFeedback" turns key feedback on: prefix + "KeyFeedback%03dc%02d"
    // (note, channel) for all 128 notes on 16 channels, each with ".AudioToGui".
    explicit cMidiToolBlock(const cBlockSpec& iSpec);

    void processEvents(int iStamp, int iNumFrames, int iInCount,
                       const cMidiEvent* iInEvents) override;       // [audio]
    void parameterChanged(int iIndex, int iKind, int iId) override; // [audio]
    void describeParameter(int iIndex, const char** oName, float* oValue, const float* iValue, int* oKind,
                           float* oDefault) override;

private:
    struct cChannelNotes
    {
        uint8_t fSounding[128] = {};
        uint8_t fReleasedUnderPedal[128] = {};
        uint8_t fPedalDown = 0;
    };

    float* numberMember(int iIndex);
    uint8_t* switchMember(int iIndex);
    void computeChannelMap();
    void createKeyFeedbackParameters();
    // Note-offs at time 0 for the channel's sounding notes (only those released under the pedal with
    // iOnlyReleased); without it also a pedal-up when the pedal is down.
    void allNotesOff(int iChannel, bool iOnlyReleased); // [audio]
    void allNotesOffEverywhere();                       // [audio]
    // Note tracking and transposition; false when the event is dropped.
    bool trackNotes(cMidiEvent& ioEvent, int iChannel);             // [audio]
    void controllerToParameters(const cMidiEvent& iEvent, int iCC); // [audio]
    // Writes "ParamRef"'s parameter when it names an existing float parameter.
    void setReferencedParameter(float iValue); // [audio]
    // The channel matrix on channel messages of the output, and the key feedback.
    void remapOutput(); // [audio]

    uint8_t fBlockAll = 0;
    uint8_t fBlockNotes = 0;
    float fRangeBegin = 0.0f;
    float fRangeEnd = 127.0f;
    uint8_t fReset = 0;
    uint8_t fFixNoteOnNoteOff = 1;
    float fTranspose = 0.0f;
    float fChannelBlockMask = 0.0f;
    float fCCNumberToParam = -1.0f;
    float fParamOutput = 0.0f;
    float fParamRef = -1.0f;
    uint8_t fKeySwitchMode = 0;
    float fChannelMatrix[16];

    cChannelNotes fNotes[16];
    int fChannelMap[16];
    bool fMapIsIdentity = true;
    int fLastTranspose = 0;
    bool fKeyFeedback = false;
    int fKeyFeedbackIds[16][128];
    bool fConstructing = true;
};

std::shared_ptr<iBlock> createMidiToolBlock(const cBlockSpec& iSpec);

} // namespace Block
