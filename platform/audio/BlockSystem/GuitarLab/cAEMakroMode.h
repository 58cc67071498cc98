#pragma once
// The translators of the guitar model, from keyboard MIDI to string events: the note translator plays
// each key on one string; the chord translator recognises chords among the held keys and strums their
// grips through a queue of future events.
#include "platform/audio/BlockSystem/GuitarLab/GuitarLabSamples.h"
#include "platform/audio/BlockSystem/GuitarLab/cChord.h"
#include "platform/audio/BlockSystem/cMidiEventList.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Block::GuitarLab
{

class cGuitarLabModel;

class cAEMakroMode_Base
{
public:
    virtual ~cAEMakroMode_Base() = default;
    virtual void processEvents(int iCount, const cMidiEvent* iEvents, cMidiEventList& ioOut) = 0; // [audio]
    // Once per routing round: advances by one internal block.
    virtual void tick(cMidiEventList& ioOut) = 0; // [audio]
};

// String events by time, kept as a list of deltas so that equal times keep their order.
class cAEFutureEvents
{
public:
    static constexpr int kCapacity = 256;

    struct cRecord
    {
        int32_t fDelta;
        int32_t fTag;
        uint32_t fPacked; // status << 24 | data1 << 16 | data2 << 8
    };

    // False when the queue is full: the record is dropped, counted and traced.
    bool insert(int32_t iTime, int32_t iTag, uint32_t iPacked); // [audio]
    // Hands each record due within the budget to iTake(record) and moves the rest closer.
    template <class tTake> void pop(int32_t iBudget, tTake&& iTake) // [audio]
    {
        int start = 0;
        while (start < fCount && fRecords[static_cast<size_t>(start)].fDelta < iBudget)
        {
            iBudget -= fRecords[static_cast<size_t>(start)].fDelta;
            iTake(fRecords[static_cast<size_t>(start)]);
            ++start;
        }
        removeFront(start);
        if (fCount > 0)
            fRecords[0].fDelta -= iBudget;
    }
    void clear() { fCount = 0; } // [audio]
    int size() const { return fCount; }
    const cRecord& operator[](int iIndex) const { return fRecords[static_cast<size_t>(iIndex)]; }
    int64_t getNumDropped() const { return fNumDropped; }

    static uint32_t pack(int iStatus, int iData1, int iData2)
    {
        return static_cast<uint32_t>(iStatus & 0xFF) << 24 | static_cast<uint32_t>(iData1 & 0xFF) << 16 |
               static_cast<uint32_t>(iData2 & 0xFF) << 8;
    }

private:
    void removeFront(int iCount); // [audio]

    std::array<cRecord, kCapacity> fRecords{};
    int fCount = 0;
    int64_t fNumDropped = 0;
};

// The string of a key, 0 to 5: string 6 from note 64, else the highest of strings 2 to 5 whose open
// pitch is not above the note, else string 1.
int stringOfNote(int iNote);
// The string event status of a kind (0x80, 0x90, 0xB0, 0xE0) for string iString.
inline int stringStatus(int iKind, int iString)
{
    return iKind | (8 + iString);
}

class cAEMakroMode_Chromatic : public cAEMakroMode_Base
{
public:
    void processEvents(int iCount, const cMidiEvent* iEvents, cMidiEventList& ioOut) override; // [audio]
    void tick(cMidiEventList&) override {}

    bool isDampSwitchOn() const { return fDampSwitch; }
    int getLastNote(int iString) const { return fLastNote[static_cast<size_t>(iString)]; }
    int getDampState(int iString) const { return fDampState[static_cast<size_t>(iString)]; }

private:
    void handle(const cMidiEvent& iEvent, cMidiEventList& ioOut); // [audio]

    int fLastController1 = 0;
    bool fDampSwitch = false;
    std::array<int, kNumStrings> fLastNote{-1, -1, -1, -1, -1, -1};
    std::array<int, kNumStrings> fDampState{-1, -1, -1, -1, -1, -1};
};

class cAEMakroMode_Chords : public cAEMakroMode_Base
{
public:
    // Reads the chord database text.
    cAEMakroMode_Chords(const cGuitarLabModel& iModel, const cTiming& iTiming, const std::string& iDatabase);

    void processEvents(int iCount, const cMidiEvent* iEvents, cMidiEventList& ioOut) override; // [audio]
    void tick(cMidiEventList& ioOut) override;                                                 // [audio]

    // Strums the current grip at time iTime (frames) with velocity iVelocity.
    void strum(int iTime, int iVelocity, bool iUp); // [audio]

    const cChordDatabase& getDatabase() const { return fDatabase; }
    const cAEFutureEvents& getQueue() const { return fQueue; }
    const std::array<char, kNumStrings>& getGrip() const { return fGrip; }
    bool isGripActive() const { return fGripActive; }
    bool isNextUp() const { return fUp; }
    int getHeldCount(int iNote) const { return fHeldCounts[static_cast<size_t>(iNote)]; }
    int getNumHeld() const { return fNumHeld; }

    // Held keys and release intervals (ms per frame at 44,100 Hz in the mean).
    static constexpr int kNumIntervals = 129;

private:
    void noteOn(int iNote, int iTime, int iVelocity); // [audio]
    void noteOff(int iNote, int iTime);               // [audio]
    void rebuildHeld();                               // [audio]
    // Sets the new grip for the held notes (four or more).
    void chooseGrip(); // [audio]
    // Fills strings iFirst to 6 from the candidate notes (all held notes but iSkip, lowest eight).
    void buildGrip(int iFirst, int iSkip);                      // [audio]
    void queue(int iTime, int iStatus, int iData1, int iData2); // [audio]

    const cGuitarLabModel& fModel;
    const cTiming& fTiming;
    cChordDatabase fDatabase;
    std::array<int64_t, kNumIntervals> fReleaseIntervals{};
    int fReleaseCount = 0;
    cAEFutureEvents fQueue;
    std::array<uint8_t, 128> fHeldCounts{};
    std::array<int, 128> fHeld{};
    int fNumHeld = 0;
    int fLowest = -1;
    std::array<char, kNumStrings> fGrip{};    // the current grip
    std::array<char, kNumStrings> fNewGrip{}; // the grip of the held notes
    bool fUp = false;
    bool fGripActive = false;
};

} // namespace Block::GuitarLab
