#pragma once
// The working pattern of the offline transforms and the transform itself: quantize, swing, velocity
// window, range, accents and intensity, the per-drum mixer with note substitutions, time wrap, speed,
// clean-up of doubled notes, bar count and humanize with deterministic hash noise.
#include "midi/cZRSequencerData.h"

#include <vector>

// The transform's settings, by index; the names are the keys scripts give them by.
enum eTransformSetting
{
    eTransformSetting_Enable,
    eTransformSetting_BaseTime,
    eTransformSetting_Velocity_Enable,
    eTransformSetting_Velocity_Min,
    eTransformSetting_Velocity_Max,
    eTransformSetting_Velocity_Intensity,
    eTransformSetting_Humanize_Vel_Enable,
    eTransformSetting_Humanize_Vel,
    eTransformSetting_Humanize_Pos_Enable,
    eTransformSetting_Humanize_Pos,
    eTransformSetting_Quantize_Enable,
    eTransformSetting_Quantize_Amount,
    eTransformSetting_Swing_Enable,
    eTransformSetting_Swing_Amount,
    eTransformSetting_FilterByVel_Enable,
    eTransformSetting_FilterByVel_Low,
    eTransformSetting_FilterByVel_High,
    eTransformSetting_Accentuate_Enable,
    eTransformSetting_Accentuate_Small,
    eTransformSetting_Accentuate_Medium,
    eTransformSetting_Speed,
    eTransformSetting_TimeWrap_Enable,
    eTransformSetting_TimeWrap_Fine,
    eTransformSetting_TimeWrap,
    eTransformSetting_Bar_Count,
    eTransformSetting_Mixer_Enable,
    eTransformSetting_Mixer_CyAmt,
    eTransformSetting_Mixer_RiAmt,
    eTransformSetting_Mixer_ToAmt,
    eTransformSetting_Mixer_HiAmt,
    eTransformSetting_Mixer_SnAmt,
    eTransformSetting_Mixer_KiAmt,
    eTransformSetting_Mixer_CyTrans,
    eTransformSetting_Mixer_RiTrans,
    eTransformSetting_Mixer_ToTrans,
    eTransformSetting_Mixer_HiTrans,
    eTransformSetting_Mixer_SnTrans,
    eTransformSetting_Mixer_KiTrans,
    eTransformSetting_Count
};

// The 38 settings, made at their defaults.
struct cTransformSettings
{
    cTransformSettings();

    // The setting's name as scripts give it, and its default.
    static const char* name(int iIndex);
    static float defaultValue(int iIndex);
    // The index of a name, -1 when there is none.
    static int find(const char* iName);

    float fValues[eTransformSetting_Count];
};

class cZRGUISequencerData : public cMidiPlayerData
{
public:
    // Appends {time, status, data1, data2} to the pending list.
    void AddEvent(int iTime, uint8_t iStatus, uint8_t iData1, uint8_t iData2);
    // The pending list (after the array's live events when iAddExisting, sorted by time when iSort)
    // becomes the array; times are limited to 0 .. lengthPPQ.
    void Flatten(bool iAddExisting, bool iSort);
    // Sorts and deletes the weaker of two equal note-ons or controllers at one time.
    void DeleteDoubles();
    // Transforms the events (absolute ticks at 1920 per quarter note) in place and sets the length.
    static void ResizeEvents(float& ioLength, std::vector<cMidiEvent>& ioEvents,
                             const cTransformSettings& iSettings, int iNumerator, int iDenominator);

    std::vector<cMidiEvent> pending;
};
