#pragma once
// The e-drum mapping filter: turns the MIDI of an electronic drum kit (pads with their own notes, a
// hi-hat pedal controller, positional snare and ride controllers, cymbal chokes as polyphonic
// aftertouch) into the notes and controllers of the sampler's master map on channel 16, and master-map
// MIDI back into the kit's notes. Its settings form one flat list of numbered, named parameters.
#include "midi/cPedalMotionWindow.h"
#include "platform/common/LockFree.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/cMidiEvent.h"

#include <cstdint>
#include <memory>
#include <vector>

// Room for a parameter name and its terminating zero.
constexpr int kZRParamNameBytes = 36;

// A plug-in-like object whose settings are numbered float parameters with names.
class iZRSlimSlaveParamInterface
{
public:
    virtual ~iZRSlimSlaveParamInterface() = default;
    virtual int getNumParams() = 0;
    // Writes the zero-terminated name (at most kZRParamNameBytes with the zero); nothing for an index
    // that has no name.
    virtual void getParamName(int iIndex, char* oName) = 0;
    // Ignores an index that has no parameter.
    virtual void setParam(int iIndex, float iValue) = 0;
};

// A MIDI filter run block by block (forward) or on whole event lists (forward or inverse).
class iZRMidiFilter : public iZRSlimSlaveParamInterface
{
public:
    virtual void beginBlock(int iNumFrames) = 0;                    // [audio]
    virtual int endBlock() = 0;                                     // [audio]
    virtual void processEvent(cMidiEvent& ioEvent, bool iLive) = 0; // [audio]
    virtual void processEventInPlace(cMidiEvent& ioEvent) = 0;      // [audio]
    virtual int processBlock(int iNumFrames, int iNumEvents, cMidiEvent* ioEvents, bool iInverse) = 0;
};

// What went in and what came out of one forward-mapped event: status, data1, data2 each, then two 0.
struct cEdrumMonitorRecord
{
    uint8_t fIn[3];
    uint8_t fOut[3];
    uint8_t fZero[2];
};
static_assert(sizeof(cEdrumMonitorRecord) == 8, "monitor records are 8 bytes");

class iZRMidiFilterEdrummingandCustomMapping : public iZRMidiFilter
{
public:
    // Appends an entry of the low bytes of the three values, modifier 0.5 and choke style 0.
    virtual void setMapEntry(int iMasterNote, int iKitPieceSlot, int iChokeNote) = 0;
    // Takes up to iMaxCount monitor records, oldest first, then discards the rest; returns the count
    // copied. May run on another thread than the processing. // [any]
    virtual int readOutput(cEdrumMonitorRecord* oRecords, int iMaxCount) = 0;
    // Appends the entries of a mapping table (row 0 the column names, row 1 skipped); 0 when a row names
    // no known kit-piece slot (the rows before it stay), else 1.
    virtual int loadMappingTable(const cCsvTable& iTable) = 0;
    // Blocks without events, iNumFrames in all: as a beginBlock and endBlock for each (the pedal
    // window only adds up the frames it is given until it next looks at them). // [audio]
    virtual void passIdleFrames(int iNumFrames) = 0;
};

// One row of the mapping table.
struct cMapEntry
{
    float velModifier = 0.5f; // 0.5 leaves velocities alone
    uint8_t masterNote = 0;   // 128 or more blocks the pad
    uint8_t kitPieceSlot = 0; // the velocity curve; 17 or more selects none
    uint8_t chokeNote = 0;
    uint8_t chokeStyle = 0; // 1: a choke plays chokeNote
};

// A piecewise-linear byte curve through (0, 0), its points in order and (m, m).
class cTransformCurve
{
public:
    struct cPoint
    {
        uint8_t x = 0;
        uint8_t y = 0;
    };

    explicit cTransformCurve(int iNumPoints) : fPoints(iNumPoints) {}

    // The curve at x with maximum m, 0 .. m; the inverse swaps the axes.
    int Evaluate(int iX, int iMax, bool iInverse) const;

    std::vector<cPoint> fPoints;
    uint8_t fReverse = 0;
};

// The forward velocity modifier undone: u in 0 .. max, m the modifier; 0 .. max.
int InverseVelocityModifier(int iValue, float iModifier, int iMax);

class cZRMidiFilterEdrummingandCustomMapping final : public iZRMidiFilterEdrummingandCustomMapping
{
public:
    static constexpr int kNumFixedParams = 227;
    static constexpr int kNumCurves = 17;
    static constexpr int kHihatCurve = 16;
    static constexpr int kMonitorRecords = 128;

    cZRMidiFilterEdrummingandCustomMapping();

    int getNumParams() override;
    void getParamName(int iIndex, char* oName) override;
    void setParam(int iIndex, float iValue) override; // [audio]

    void beginBlock(int iNumFrames) override;                    // [audio]
    int endBlock() override;                                     // [audio]
    void passIdleFrames(int iNumFrames) override;                // [audio]
    void processEvent(cMidiEvent& ioEvent, bool iLive) override; // [audio]
    void processEventInPlace(cMidiEvent& ioEvent) override;      // [audio]
    int processBlock(int iNumFrames, int iNumEvents, cMidiEvent* ioEvents, bool iInverse) override;

    void setMapEntry(int iMasterNote, int iKitPieceSlot, int iChokeNote) override;
    int readOutput(cEdrumMonitorRecord* oRecords, int iMaxCount) override; // [any]
    int loadMappingTable(const cCsvTable& iTable) override;

    // For tests and tools.
    const std::vector<cMapEntry>& getEntries() const { return fEntries; }
    const cTransformCurve& getCurve(int iIndex) const { return fCurves[iIndex]; }
    const cPedalMotionWindow& getPedalWindow() const { return fWindow; }
    int getLastPedalValue() const { return fLastPedalValue; }
    int getKeyMapEntry(int iNote) const { return fKeyMap[iNote]; }

private:
    // The entry a key-map value names, none when unmapped, out of the table or blocked.
    const cMapEntry* mappedEntry(int iNote) const;
    void mapForward(cMidiEvent& ioEvent);                         // [audio]
    void mapNoteOn(cMidiEvent& ioEvent, const cMapEntry& iEntry); // [audio]
    void mapController(cMidiEvent& ioEvent);                      // [audio]
    void mapPedal(cMidiEvent& ioEvent);                           // [audio]
    void followLive(cMidiEvent& ioEvent);                         // [audio]
    void rebuildReverseKeyMap();
    void mapInverseController(cMidiEvent& ioEvent);
    int kitCurve(int iVelocity, int iSlot, bool iInverse) const;
    void setChokeStyle(int iEntry, float iValue);

    cPedalMotionWindow fWindow;
    cLockFreeFifo<cEdrumMonitorRecord> fMonitor{kMonitorRecords};

    int32_t fPedalController = 4;
    int32_t fPedalController2 = 1;
    int32_t fSnareController = 16;
    int32_t fRideController = 17;
    float fChickSensitivity = -1.0f;
    float fSplashSensitivity = 0.0f;
    int32_t fNoProcessing = 0;
    int32_t fIgnoreAll = 0;
    float fTempo = 120.0f;
    int32_t fSampleRate = -1;
    float fGlobalVelLo = 0.0f;
    float fGlobalVelHi = 1.0f;
    int32_t fRideReverse = 0;
    float fRideLo = 0.0f;
    float fRideHi = 0.0f;
    float fRideVelComp = 0.5f;
    int32_t fSnareReverse = 0;
    float fSnareLo = 0.0f;
    float fSnareHi = 0.0f;
    float fSnareVelComp = 0.5f;

    std::vector<cTransformCurve> fCurves;
    std::vector<cMapEntry> fEntries;
    uint8_t fKeyMap[128] = {};
    uint8_t fReverseKeyMap[128] = {};
    bool fReverseKeyMapValid = false;
    int32_t fNumFrames = 0;

    int32_t fLastPedalValue = 0;
    int32_t fSnarePosition = 0;
    int32_t fRidePosition = 0;
    int32_t fSplashLatch = 0;
    int32_t fChickLatch = 0;
};

// Owns one filter and deletes it through its virtual destructor.
class pZRMidiFilterEdrummingandCustomMapping
{
public:
    pZRMidiFilterEdrummingandCustomMapping() : fFilter(new cZRMidiFilterEdrummingandCustomMapping) {}
    virtual ~pZRMidiFilterEdrummingandCustomMapping() = default;
    pZRMidiFilterEdrummingandCustomMapping(const pZRMidiFilterEdrummingandCustomMapping&) = delete;
    pZRMidiFilterEdrummingandCustomMapping& operator=(const pZRMidiFilterEdrummingandCustomMapping&) = delete;

    iZRMidiFilterEdrummingandCustomMapping* operator->() const { return fFilter.get(); }
    iZRMidiFilterEdrummingandCustomMapping* get() const { return fFilter.get(); }

private:
    std::unique_ptr<iZRMidiFilterEdrummingandCustomMapping> fFilter;
};
