/*
 * Translates incoming e-drum MIDI into master-map notes and controllers (processEvent), and
 * translates master-map output back into input-kit terms (processEventInPlace). The parameters set
 * by setParam fill the shared state: a 128-entry key map, per-kit-piece velocity curves, hi-hat
 * pedal, snare and ride position settings, global velocity range, and per-entry velocity modifiers
 * and choke styles. loadMappingTable or setMapEntry must append entries before the key map or
 * modifiers can point at them. Block use runs beginBlock, the events, then endBlock. Every
 * forward-processed event also leaves an input/output record in a monitor queue that readOutput
 * drains.
 */
#include "midi/cZRMidiFilterEdrummingandCustomMapping.h"

#include "midi/MidiCurves.h"
#include "midi/MidiEventUtils.h"
#include "platform/common/Alert.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// Forward output is forced onto channel 16, so these channel-16 statuses are what the mapped
// events are compared against.
constexpr uint8_t kEdrumNoteOff = 0x8F;
constexpr uint8_t kEdrumNoteOn = 0x9F;
constexpr uint8_t kController = 0xBF;
// Output controller numbers for the pedal value, the snare position and the ride position; the
// live follower and the inverse path recognise output by these numbers.
constexpr int kPedalOut = 4;
constexpr int kSnareOut = 16;
constexpr int kRideOut = 17;
constexpr int kChickNote = 48;
constexpr int kSplashNote = 59;

// Parameter indexes of the fixed list.
enum
{
    // Key-map entries take indexes 0 .. 127, and kit-curve points take 128 .. 191, four per curve
    // (X1, Y1, X2, Y2).
    eIndex_CurvePoints = 128,
    eIndex_HihatReverse = 192,
    eIndex_PedalController,
    eIndex_PedalController2,
    eIndex_ChickSensitivity,
    eIndex_SplashSensitivity,
    eIndex_HihatPoints, // 197 .. 206
    eIndex_SnareReverse = 207,
    eIndex_SnareController,
    eIndex_SnareLo,
    eIndex_SnareHi,
    eIndex_SnareVelComp,
    eIndex_RideReverse,
    eIndex_RideController,
    eIndex_RideLo,
    eIndex_RideHi,
    eIndex_RideVelComp,
    eIndex_ChokeCym1,
    eIndex_ChokeCym2,
    eIndex_ChokeCym3,
    eIndex_ChokeRide,
    eIndex_GlobalVelLo,
    eIndex_GlobalVelHi,
    eIndex_NoProcessing,
    eIndex_IgnoreAll,
    eIndex_SampleRate,
    eIndex_Bpm,
    // 227: each named entry k's velocity modifier sits at 227 + k.
    eIndex_EntryModifiers, // 227 + k
};

// Entries in the range of "MAP_ST%03d_Vel_Modifier".
constexpr int kNamedEntries = 128;

// One name per index from eIndex_HihatReverse up to eIndex_EntryModifiers; the nulls fill the
// hi-hat point range, which getParamName names by pattern instead.
const char* const kFixedNames[] = {
    "MAP_CCHihat_ReverseInput",
    "MAP_CCHihat_PedalControllerNumber",
    "MAP_CCHihat_PedalControllerNumber2",
    "MAP_CCHihat_ChickSensitivity",
    "MAP_CCHihat_SplashSensitivity",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // the hi-hat points
    "MAP_PosSnare_ReverseInput",
    "MAP_PosSnare_ControllerNumber",
    "MAP_PosSnare_TransitionRangeLo",
    "MAP_PosSnare_TransitionRangeHi",
    "MAP_PosSnare_VelComp",
    "MAP_PosRide_ReverseInput",
    "MAP_PosRide_ControllerNumber",
    "MAP_PosRide_TransitionRangeLo",
    "MAP_PosRide_TransitionRangeHi",
    "MAP_PosRide_VelComp",
    "MAP_ChokeStyle_Cym1",
    "MAP_ChokeStyle_Cym2",
    "MAP_ChokeStyle_Cym3",
    "MAP_ChokeStyle_Ride",
    "MAP_Global_Vel_Lo",
    "MAP_Global_Vel_Hi",
    "MAP_Internal_NoProcessing",
    "MAP_Internal_IgnoreAllMidi",
    "MAP_Internal_SampleRate",
    "MAP_Internal_BPM",
};
// Keeps the table aligned with the enum, so an added index without a name fails to compile.
static_assert(sizeof(kFixedNames) / sizeof(kFixedNames[0]) == eIndex_EntryModifiers - eIndex_HihatReverse);

struct cKitPieceName
{
    const char* fName;
    int fSlot;
};

// Maps the mapping table's KitPieceSlot strings to curve slots; a name missing from this list
// makes loadMappingTable stop.
const cKitPieceName kKitPieceNames[] = {
    {"KPS_Kick", 0},  {"KPS_Snare", 1}, {"KPS_Hihat", 2}, {"KPS_Xtra", 3}, {"KPS_Tom1", 4},
    {"KPS_Tom2", 5},  {"KPS_Tom3", 6},  {"KPS_Tom4", 7},  {"KPS_Cym1", 8}, {"KPS_Cym2", 9},
    {"KPS_Cym3", 10}, {"KPS_Ride", 11}, {"KPS_None", 2},
};

// The hi-hat opening zone's notes for master notes 8, 7 and 9.
constexpr uint8_t kZoneNotes8[8] = {49, 49, 51, 51, 54, 55, 56, 57};
constexpr uint8_t kZoneNotes7[8] = {50, 50, 52, 52, 54, 55, 56, 57};
// Zone n covers pedal values 16n .. 16n+15; for example, pedal 100 gives zone 6, so master note 8
// becomes 56.
constexpr uint8_t kZoneNotes9[8] = {53, 53, 53, 53, 58, 58, 58, 58};

// Truncates, then keeps the low 8 bits, so an out-of-range value wraps: 300.0 gives 44.
uint8_t toByte(float iValue)
{
    return static_cast<uint8_t>(Model::truncateToInt(iValue) & 0xFF);
}

// Truncation to a full int, so -1 survives as the "off" value the snare and ride controllers test
// for.
int32_t toSwitch(float iValue)
{
    return Model::truncateToInt(iValue);
}

// A computed velocity as a data byte: truncated, 1 .. 127 (NaN gives 1).
uint8_t velocityByte(float iValue)
{
    return static_cast<uint8_t>(std::clamp(SaturatingFloatToInt(iValue), 1, 127));
}

uint8_t velocityByte(int iValue)
{
    return static_cast<uint8_t>(std::clamp(iValue, 1, 127));
}

// The marker bytes go into all three fields, which isDeletedMidiEvent is then expected to
// recognise.
void deleteEvent(cMidiEvent& ioEvent)
{
    ioEvent.fStatus = ioEvent.fData1 = ioEvent.fData2 = kDeletedMidiEventByte;
}

// Note off, note on, polyphonic aftertouch or controller with a data byte of 0x80 or more: no MIDI, and
// a data byte that would run past the 128-entry maps.
bool hasBadDataByte(const cMidiEvent& iEvent)
{
    // Covers exactly 0x80, 0x90, 0xA0 and 0xB0; other kinds pass with any data bytes.
    const int kind = iEvent.fStatus & 0xF0;
    return kind >= 0x80 && kind <= 0xB0 && ((iEvent.fData1 | iEvent.fData2) & 0x80) != 0;
}

// The positional sensor's velocity compensation: 0.5 leaves the velocity alone.
uint8_t compensateVelocity(int iVelocity, int iPosition, float iCompensation)
{
    // The factor is 1 + (position - 64) * (compensation - 0.5) * 2 / 127. With compensation 1.0
    // and velocity 80, position 127 gives about 1.496 and so 119, while position 0 gives about
    // 0.496 and so 39.
    return velocityByte(
        (static_cast<float>(iPosition - 64) * ((iCompensation - 0.5f) * 2.0f) * (1.0f / 127.0f) + 1.0f) *
        static_cast<float>(iVelocity));
}

} // namespace

// Piecewise-linear lookup through the points, with an implicit start at (0,0) and an end at
// (iMax,iMax); iInverse swaps the axes so the same points give the reverse mapping. With points
// (32,64),(96,100) and iMax 126, x=16 gives 16/32*64+0.5 → 32, and x=110 falls past the last
// point, giving 100 + 14/30*26 + 0.5 → 112.
int cTransformCurve::Evaluate(int iX, int iMax, bool iInverse) const
{
    int prevIn = 0, prevOut = 0;
    int curIn = iMax, curOut = iMax;
    bool found = false;
    for (const cPoint& point : fPoints)
    {
        const int in = iInverse ? point.y : point.x;
        const int out = iInverse ? point.x : point.y;
        // The segment whose end lies beyond x is chosen. An x equal to the previous point's input
        // is caught too, which yields that point's output exactly.
        if (iX >= prevIn && (iX < in || iX == prevIn))
        {
            curIn = in;
            curOut = out;
            found = true;
            break;
        }
        prevIn = in;
        prevOut = out;
    }
    // Past the last point, the segment runs up to (iMax,iMax).
    if (!found)
        curIn = curOut = iMax;
    int result;
    const int width = curIn - prevIn;
    // A zero-width segment has no slope; the previous output is used only when that point already
    // sits at iMax.
    if (width == 0)
        result = prevIn == iMax ? prevOut : curOut;
    else
        result = static_cast<int>(static_cast<float>(iX - prevIn) / static_cast<float>(width) *
                                      static_cast<float>(curOut - prevOut) +
                                  0.5f + static_cast<float>(prevOut));
    return std::clamp(result, 0, iMax);
}

int InverseVelocityModifier(int iValue, float iModifier, int iMax)
{
    if (iModifier == 0.0f)
        return 0;
    if (iModifier == 1.0f)
        return iMax;
    // For example, with iMax 126: modifier 0.25 and value 30 give 30*0.5/0.25 = 60, and modifier
    // 0.75 and value 100 give (100-126)*0.5/0.25 + 126 = 74.
    const float c =
        iModifier > 0.5f
            ? (static_cast<float>(iValue - iMax) * 0.5f / (1.0f - iModifier) + static_cast<float>(iMax))
            : static_cast<float>(iValue) * 0.5f / iModifier;
    return std::clamp(SaturatingFloatToInt(std::floor(c + 0.5f)), 0, iMax);
}

cZRMidiFilterEdrummingandCustomMapping::cZRMidiFilterEdrummingandCustomMapping()
{
    // The hi-hat curve gets five points to match its ten parameters; every other curve gets two,
    // matching four parameters each.
    fCurves.reserve(kNumCurves);
    for (int i = 0; i < kNumCurves; ++i)
        fCurves.emplace_back(i == kHihatCurve ? 5 : 2);
}

int cZRMidiFilterEdrummingandCustomMapping::getNumParams()
{
    return kNumFixedParams + static_cast<int>(fEntries.size());
}

// Indexes past the modifier range, or negative ones, leave oName untouched.
void cZRMidiFilterEdrummingandCustomMapping::getParamName(int iIndex, char* oName)
{
    if (iIndex < 0)
        return;
    if (iIndex < eIndex_CurvePoints)
        std::snprintf(oName, kZRParamNameBytes, "MAP_KeyMap_%03d", iIndex);
    else if (iIndex < eIndex_HihatReverse)
    {
        const int i = iIndex - eIndex_CurvePoints;
        // For example, index 133 gives i = 5, curve 5/4+1 = 2, odd so Y, point (5%4)/2+1 = 1:
        // "MAP_KPS02_TransformY1".
        std::snprintf(oName, kZRParamNameBytes, "MAP_KPS%02d_Transform%c%d", i / 4 + 1, i % 2 ? 'Y' : 'X',
                      (i % 4) / 2 + 1);
    }
    else if (iIndex >= eIndex_HihatPoints && iIndex < eIndex_SnareReverse)
    {
        const int i = iIndex - eIndex_HihatPoints;
        // Index 200 gives i = 3: "MAP_CCHihat_TransformY2". This branch comes before the
        // fixed-name lookup, so the nulls in kFixedNames are never printed.
        std::snprintf(oName, kZRParamNameBytes, "MAP_CCHihat_Transform%c%d", i % 2 ? 'Y' : 'X', i / 2 + 1);
    }
    else if (iIndex < eIndex_EntryModifiers)
        std::snprintf(oName, kZRParamNameBytes, "%s", kFixedNames[iIndex - eIndex_HihatReverse]);
    else if (iIndex < eIndex_EntryModifiers + kNamedEntries)
        std::snprintf(oName, kZRParamNameBytes, "MAP_ST%03d_Vel_Modifier", iIndex - eIndex_EntryModifiers);
}

void cZRMidiFilterEdrummingandCustomMapping::setChokeStyle(int iEntry, float iValue)
{
    // Entries that the mapping table has not yet appended are skipped, so choke styles set before
    // loading are lost.
    if (iEntry < static_cast<int>(fEntries.size()))
        fEntries[iEntry].chokeStyle = toByte(iValue);
}

void cZRMidiFilterEdrummingandCustomMapping::setParam(int iIndex, float iValue)
{
    if (iIndex < 0)
        return;
    if (iIndex < eIndex_CurvePoints)
    {
        fKeyMap[iIndex] = toByte(iValue);
        // Every key-map change marks the reverse map stale; the inverse path rebuilds it on next
        // use.
        fReverseKeyMapValid = false;
        return;
    }
    if (iIndex < eIndex_HihatReverse)
    {
        const int i = iIndex - eIndex_CurvePoints;
        cTransformCurve::cPoint& point = fCurves[i / 4].fPoints[(i % 4) / 2];
        (i % 2 ? point.y : point.x) = toByte(iValue * 126.0f);
        return;
    }
    if (iIndex >= eIndex_HihatPoints && iIndex < eIndex_SnareReverse)
    {
        const int i = iIndex - eIndex_HihatPoints;
        cTransformCurve::cPoint& point = fCurves[kHihatCurve].fPoints[i / 2];
        (i % 2 ? point.y : point.x) = toByte(iValue * 127.0f);
        return;
    }
    switch (iIndex)
    {
    case eIndex_HihatReverse:
        fCurves[kHihatCurve].fReverse = toByte(iValue);
        break;
    case eIndex_PedalController:
        fPedalController = toSwitch(iValue);
        break;
    case eIndex_PedalController2:
        fPedalController2 = toSwitch(iValue);
        break;
    case eIndex_ChickSensitivity:
        // Squared, so the sensitivity control acts more finely near zero: 0.5 gives 0.25.
        fChickSensitivity = iValue * iValue;
        break;
    case eIndex_SplashSensitivity:
        fSplashSensitivity = iValue * iValue;
        break;
    case eIndex_SnareReverse:
        fSnareReverse = toSwitch(iValue);
        break;
    case eIndex_SnareController:
        fSnareController = toSwitch(iValue);
        break;
    case eIndex_SnareLo:
        fSnareLo = iValue;
        break;
    case eIndex_SnareHi:
        fSnareHi = iValue;
        break;
    case eIndex_SnareVelComp:
        fSnareVelComp = iValue;
        break;
    case eIndex_RideReverse:
        fRideReverse = toSwitch(iValue);
        break;
    case eIndex_RideController:
        fRideController = toSwitch(iValue);
        break;
    case eIndex_RideLo:
        fRideLo = iValue;
        break;
    case eIndex_RideHi:
        fRideHi = iValue;
        break;
    case eIndex_RideVelComp:
        fRideVelComp = iValue;
        break;
    case eIndex_ChokeCym1:
        // Choke styles go to fixed entry numbers, so they only take effect when the table has
        // loaded at least that many rows.
        setChokeStyle(34, iValue);
        break;
    case eIndex_ChokeCym2:
        setChokeStyle(36, iValue);
        break;
    case eIndex_ChokeCym3:
        setChokeStyle(38, iValue);
        break;
    case eIndex_ChokeRide:
        for (int entry : {21, 22, 23, 44})
            setChokeStyle(entry, iValue);
        break;
    case eIndex_GlobalVelLo:
        fGlobalVelLo = iValue;
        break;
    case eIndex_GlobalVelHi:
        fGlobalVelHi = iValue;
        break;
    case eIndex_NoProcessing:
        fNoProcessing = iValue != 0.0f ? 1 : 0;
        break;
    case eIndex_IgnoreAll:
        fIgnoreAll = iValue != 0.0f ? 1 : 0;
        break;
    case eIndex_SampleRate:
        // The pedal window uses the sample rate, so it must be updated here along with the field.
        fSampleRate = toSwitch(iValue);
        fWindow.setSampleRate(fSampleRate);
        break;
    case eIndex_Bpm:
        fTempo = iValue;
        break;
    default:
    {
        // Only the named entries have a modifier parameter.
        const int entry = iIndex - eIndex_EntryModifiers;
        // Indexes 227 .. 354 reach entries 0 .. 127, and only entries that already exist.
        if (entry < kNamedEntries && entry < static_cast<int>(fEntries.size()))
            fEntries[entry].velModifier = iValue;
        break;
    }
    }
}

// Appends only; an entry's index is its row order, and that index is the value the key map stores.
void cZRMidiFilterEdrummingandCustomMapping::setMapEntry(int iMasterNote, int iKitPieceSlot, int iChokeNote)
{
    cMapEntry entry;
    entry.masterNote = static_cast<uint8_t>(iMasterNote);
    entry.kitPieceSlot = static_cast<uint8_t>(iKitPieceSlot);
    entry.chokeNote = static_cast<uint8_t>(iChokeNote);
    fEntries.push_back(entry);
}

int cZRMidiFilterEdrummingandCustomMapping::loadMappingTable(const cCsvTable& iTable)
{
    const int masterColumn = iTable.FindColumn(0, "MasterMapNoteNr", 0);
    const int slotColumn = iTable.FindColumn(0, "KitPieceSlot", 0);
    const int chokeColumn = iTable.FindColumn(0, "ChokeNoteNr", 0);
    // Data starts at row 2; a column that cannot be found leaves its value at 0.
    for (int row = 2; row < iTable.GetNumRows(); ++row)
    {
        const char* slotName = iTable.GetString(row, slotColumn);
        int slot = -1;
        for (const cKitPieceName& name : kKitPieceNames)
            if (std::strcmp(slotName, name.fName) == 0)
            {
                slot = name.fSlot;
                break;
            }
        // An unknown slot name returns 0 at once, and the rows already read stay appended.
        if (slot < 0)
            return 0;
        const int choke = chokeColumn < 0 ? 0 : AsciiToInt(iTable.GetString(row, chokeColumn));
        const int master = masterColumn < 0 ? 0 : AsciiToInt(iTable.GetString(row, masterColumn));
        setMapEntry(master, slot, choke);
    }
    return 1;
}

// Must precede the block's events, so the pedal window can place event times within the block.
void cZRMidiFilterEdrummingandCustomMapping::beginBlock(int iNumFrames)
{
    fNumFrames = iNumFrames;
    fWindow.beginBlock();
}

int cZRMidiFilterEdrummingandCustomMapping::endBlock()
{
    return fWindow.endBlock(fNumFrames);
}

void cZRMidiFilterEdrummingandCustomMapping::passIdleFrames(int iNumFrames)
{
    fWindow.passIdleFrames(iNumFrames);
}

int cZRMidiFilterEdrummingandCustomMapping::processBlock(int iNumFrames, int iNumEvents, cMidiEvent* ioEvents,
                                                         bool iInverse)
{
    beginBlock(iNumFrames);
    for (int i = 0; i < iNumEvents; ++i)
    {
        // Inverse block processing never runs followLive, and neither path is called with iLive
        // here, so live position and zone tracking is skipped.
        if (iInverse)
            processEventInPlace(ioEvents[i]);
        else
            processEvent(ioEvents[i], false);
    }
    return endBlock();
}

int cZRMidiFilterEdrummingandCustomMapping::readOutput(cEdrumMonitorRecord* oRecords, int iMaxCount)
{
    // Copies up to iMaxCount records, then discards whatever remains, so the next read only sees
    // newer events.
    const int copied = iMaxCount > 0 ? fMonitor.pop(iMaxCount, oRecords) : 0;
    while (fMonitor.pop(kMonitorRecords, nullptr) > 0)
    {
    }
    return copied;
}

const cMapEntry* cZRMidiFilterEdrummingandCustomMapping::mappedEntry(int iNote) const
{
    // iNote must be 0 .. 127. Key 0 means unmapped, so entry 0 is never reachable, and a master
    // note of 128 or more also disables the entry.
    const int k = fKeyMap[iNote];
    if (k == 0 || k >= static_cast<int>(fEntries.size()) || fEntries[k].masterNote >= 128)
        return nullptr;
    return &fEntries[k];
}

int cZRMidiFilterEdrummingandCustomMapping::kitCurve(int iVelocity, int iSlot, bool iInverse) const
{
    if (iSlot >= kNumCurves)
        return iVelocity;
    // Velocities 1 .. 127 are shifted to 0 .. 126 for the curve and back, so the output stays at
    // least 1 for any curve.
    return fCurves[iSlot].Evaluate(iVelocity - 1, 126, iInverse) + 1;
}

void cZRMidiFilterEdrummingandCustomMapping::processEvent(cMidiEvent& ioEvent, bool iLive)
{
    if (fNoProcessing)
        return;
    if (isDeletedMidiEvent(ioEvent))
        return;
    // Snapshot of the input before mapping, so the monitor record shows both sides.
    const cEdrumMonitorRecord before = {{ioEvent.fStatus, ioEvent.fData1, ioEvent.fData2}, {}, {0, 0}};
    if (hasBadDataByte(ioEvent))
        deleteEvent(ioEvent);
    else if ((ioEvent.fStatus & 0x0F) != 0x0F)
        mapForward(ioEvent);
    // IgnoreAll still maps and records, so the monitor shows what would have been played while the
    // output is deleted.
    if (fIgnoreAll)
        deleteEvent(ioEvent);
    cEdrumMonitorRecord record = before;
    record.fOut[0] = ioEvent.fStatus;
    record.fOut[1] = ioEvent.fData1;
    record.fOut[2] = ioEvent.fData2;
    fMonitor.tryPush(1, &record);
    if (iLive)
        followLive(ioEvent);
}

void cZRMidiFilterEdrummingandCustomMapping::mapForward(cMidiEvent& ioEvent)
{
    // Channel 16 from here on, so the comparisons below use the channel-16 statuses.
    ioEvent.fStatus |= 0x0F;
    switch (ioEvent.fStatus & 0xF0)
    {
    case 0x80:
    case 0x90:
    case 0xA0:
    {
        const cMapEntry* entry = mappedEntry(ioEvent.fData1);
        if (!entry)
        {
            deleteEvent(ioEvent);
            return;
        }
        ioEvent.fData1 = entry->masterNote;
        // A note-on with velocity 0 is a note-off, and is treated as one so it skips the velocity
        // chain.
        if (ioEvent.fStatus == kEdrumNoteOn && ioEvent.fData2 == 0)
            ioEvent.fStatus = kEdrumNoteOff;
        if (ioEvent.fStatus == kEdrumNoteOn)
            mapNoteOn(ioEvent, *entry);
        else if (ioEvent.fStatus == 0xAF)
        {
            // A choke: only style 1 plays, and only a note that exists.
            if (entry->chokeStyle != 1 || entry->chokeNote >= 128)
            {
                deleteEvent(ioEvent);
                return;
            }
            ioEvent.fStatus = kEdrumNoteOn;
            ioEvent.fData1 = entry->chokeNote;
            // The aftertouch pressure becomes the choke note's velocity, raised from 0 to 1 so it
            // stays a note-on.
            ioEvent.fData2 = ioEvent.fData2 ? ioEvent.fData2 : 1;
        }
        break;
    }
    case 0xB0:
        mapController(ioEvent);
        break;
    default:
        break;
    }
}

void cZRMidiFilterEdrummingandCustomMapping::mapNoteOn(cMidiEvent& ioEvent, const cMapEntry& iEntry)
{
    int velocity = ioEvent.fData2;
    // The default range 0 .. 1 skips the scaling. The order is range, curve, modifier, and
    // processEventInPlace undoes them in reverse.
    if (fGlobalVelLo != 0.0f || fGlobalVelHi != 1.0f)
        velocity = ScaleVelocityIntoRange(velocity, fGlobalVelLo, fGlobalVelHi);
    velocity = kitCurve(velocity, iEntry.kitPieceSlot, false);
    if (iEntry.velModifier != 0.5f)
        velocity = ScaleTowardAmount(velocity - 1, iEntry.velModifier, 126) + 1;
    ioEvent.fData2 = velocityByte(velocity);
}

void cZRMidiFilterEdrummingandCustomMapping::mapController(cMidiEvent& ioEvent)
{
    const int controller = ioEvent.fData1;
    // The pedal controllers are tested first. Snare and ride use -1 as "off", and an unmatched
    // controller is deleted.
    if (controller == fPedalController || controller == fPedalController2)
        mapPedal(ioEvent);
    else if (fSnareController != -1 && controller == fSnareController)
    {
        ioEvent.fData1 = kSnareOut;
        const int value = fSnareReverse ? 127 - ioEvent.fData2 : ioEvent.fData2;
        ioEvent.fData2 = static_cast<uint8_t>(ExpandFromRange127(value, fSnareLo, fSnareHi));
    }
    else if (fRideController != -1 && controller == fRideController)
    {
        ioEvent.fData1 = kRideOut;
        const int value = fRideReverse ? 127 - ioEvent.fData2 : ioEvent.fData2;
        ioEvent.fData2 = static_cast<uint8_t>(ExpandFromRange127(value, fRideLo, fRideHi));
    }
    else
        deleteEvent(ioEvent);
}

void cZRMidiFilterEdrummingandCustomMapping::mapPedal(cMidiEvent& ioEvent)
{
    const cTransformCurve& curve = fCurves[kHihatCurve];
    // Reverse flips 0 .. 127 before the curve, so 0 becomes 127.
    const int raw = curve.fReverse ? 127 - ioEvent.fData2 : ioEvent.fData2;
    const int value = curve.Evaluate(raw, 127, false);
    fWindow.notePedalEventTime(ioEvent.fTime);
    fWindow.record(value);
    const int falling = fWindow.getFallingSum();
    // A chick is scored only while the pedal value is under 30. For example, sensitivity parameter
    // 0.7 (stored 0.49) and falling sum 60 give 29.4, which is above 15; the velocity is then
    // 14.4*2/0.5 → 57.
    const float chick = (value < 30 ? 1.0f : 0.0f) * static_cast<float>(falling) * fChickSensitivity;
    if (!fChickLatch && chick > 15.0f)
    {
        fLastPedalValue = value;
        ioEvent.fStatus = kEdrumNoteOn;
        ioEvent.fData1 = kChickNote;
        // The controller event is replaced by the chick note, so no pedal value goes out for this
        // event. The latch blocks repeats until followLive sees the pedal above 45.
        ioEvent.fData2 = velocityByte((chick - 15.0f) * 2.0f / (fChickSensitivity + 0.01f));
        fSplashLatch = 0;
        fChickLatch = 1;
        return;
    }
    // A splash needs a falling sum over 15 and a value over 40. With sensitivity 1 (factor 2.8)
    // and rising sum 20, the score is 56, giving velocity 26.
    if (!fSplashLatch && falling > 15)
    {
        const float splash = (value > 40 ? 1.0f : 0.0f) * static_cast<float>(fWindow.getRisingSum()) *
                             (fSplashSensitivity * 2.8f);
        if (splash > 30.0f)
        {
            fLastPedalValue = value;
            ioEvent.fStatus = kEdrumNoteOn;
            ioEvent.fData1 = kSplashNote;
            ioEvent.fData2 = velocityByte(splash - 30.0f);
            fChickLatch = 0;
            fSplashLatch = 1;
            return;
        }
    }
    // Without a chick or splash, the curved value goes out as controller 4.
    ioEvent.fData1 = kPedalOut;
    ioEvent.fData2 = static_cast<uint8_t>(value);
}

void cZRMidiFilterEdrummingandCustomMapping::followLive(cMidiEvent& ioEvent)
{
    if (ioEvent.fStatus == kController)
    {
        if (ioEvent.fData1 == kPedalOut)
            fLastPedalValue = ioEvent.fData2;
        else if (ioEvent.fData1 == kSnareOut)
            fSnarePosition = ioEvent.fData2;
        else if (ioEvent.fData1 == kRideOut)
            fRidePosition = ioEvent.fData2;
    }
    else if (ioEvent.fStatus == kEdrumNoteOn)
    {
        const int note = ioEvent.fData1;
        // Notes 5 and 6 are compensated by the last snare position and note 4 by the ride
        // position; a compensation of 0.5 skips the step.
        if ((note == 5 || note == 6) && fSnareVelComp != 0.5f)
            ioEvent.fData2 = compensateVelocity(ioEvent.fData2, fSnarePosition, fSnareVelComp);
        if (note == 4 && fRideVelComp != 0.5f)
            ioEvent.fData2 = compensateVelocity(ioEvent.fData2, fRidePosition, fRideVelComp);
        // The last pedal value chooses one of eight opening zones for hi-hat master notes 7, 8 and
        // 9.
        const int zone = std::clamp(fLastPedalValue / 16, 0, 7);
        if (note == 8)
            ioEvent.fData1 = kZoneNotes8[zone];
        else if (note == 7)
            ioEvent.fData1 = kZoneNotes7[zone];
        else if (note == 9)
            ioEvent.fData1 = kZoneNotes9[zone];
    }
    // Hysteresis between the thresholds: a chick can fire again once the pedal passes 45, and a
    // splash once it drops below 25.
    if (fLastPedalValue > 45)
        fChickLatch = 0;
    if (fLastPedalValue < 25)
        fSplashLatch = 0;
}

void cZRMidiFilterEdrummingandCustomMapping::rebuildReverseKeyMap()
{
    std::memset(fReverseKeyMap, 0, sizeof fReverseKeyMap);
    // When several input notes share one master note, the highest input note wins. A stored 0 also
    // reads as "no input note".
    for (int note = 0; note < 128; ++note)
        if (const cMapEntry* entry = mappedEntry(note))
            fReverseKeyMap[entry->masterNote] = static_cast<uint8_t>(note);
    fReverseKeyMapValid = true;
}

void cZRMidiFilterEdrummingandCustomMapping::processEventInPlace(cMidiEvent& ioEvent)
{
    if (fNoProcessing)
        return;
    // Rebuilt lazily, only after a key-map change.
    if (!fReverseKeyMapValid)
        rebuildReverseKeyMap();
    // A deleted event stays one: a new channel would turn the marker into a stray data byte.
    if (isDeletedMidiEvent(ioEvent))
        return;
    if (hasBadDataByte(ioEvent))
    {
        deleteEvent(ioEvent);
        return;
    }
    // Inverse output is on channel 1; kinds other than notes and controllers only lose their
    // channel.
    ioEvent.fStatus &= 0xF0;
    const int kind = ioEvent.fStatus;
    if (kind == 0x80 || kind == 0x90)
    {
        if (kind == 0x90 && ioEvent.fData2 == 0)
            ioEvent.fStatus = 0x80;
        // A master note with no input note, or one whose entry is no longer valid, is deleted.
        const int note = fReverseKeyMap[ioEvent.fData1];
        const cMapEntry* entry = note ? mappedEntry(note) : nullptr;
        if (!entry)
        {
            deleteEvent(ioEvent);
            return;
        }
        ioEvent.fData1 = static_cast<uint8_t>(note);
        // Note-offs keep their velocity and only get the input note back.
        if (ioEvent.fStatus != 0x90)
            return;
        int velocity = ioEvent.fData2;
        if (entry->velModifier != 0.5f)
            velocity = InverseVelocityModifier(velocity - 1, entry->velModifier, 126) + 1;
        velocity = kitCurve(velocity, entry->kitPieceSlot, true);
        if (fGlobalVelLo != 0.0f || fGlobalVelHi != 1.0f)
            velocity = ExpandVelocityFromRange(velocity, fGlobalVelLo, fGlobalVelHi);
        ioEvent.fData2 = velocityByte(velocity);
    }
    else if (kind == 0xB0)
        mapInverseController(ioEvent);
}

void cZRMidiFilterEdrummingandCustomMapping::mapInverseController(cMidiEvent& ioEvent)
{
    // A controller number that is no data byte cannot be sent back.
    const auto setController = [&](int32_t iController)
    {
        if (iController < 0 || iController > 127)
            return false;
        ioEvent.fData1 = static_cast<uint8_t>(iController);
        return true;
    };
    const int value = ioEvent.fData2;
    // Only the first pedal controller is restored. When setController refuses, the chain falls
    // through, and because 4, 16 and 17 differ the event ends up deleted.
    if (ioEvent.fData1 == kPedalOut && setController(fPedalController))
    {
        const cTransformCurve& curve = fCurves[kHihatCurve];
        ioEvent.fData2 =
            static_cast<uint8_t>(curve.Evaluate(curve.fReverse ? 127 - value : value, 127, true));
    }
    else if (ioEvent.fData1 == kSnareOut && setController(fSnareController))
    {
        // Mirrors the forward order: the range is undone first, then the reverse flip.
        const int scaled = ScaleIntoRange127(value, fSnareLo, fSnareHi);
        ioEvent.fData2 = static_cast<uint8_t>(fSnareReverse ? 127 - scaled : scaled);
    }
    else if (ioEvent.fData1 == kRideOut && setController(fRideController))
    {
        const int scaled = ScaleIntoRange127(value, fRideLo, fRideHi);
        ioEvent.fData2 = static_cast<uint8_t>(fRideReverse ? 127 - scaled : scaled);
    }
    else
        deleteEvent(ioEvent);
}
