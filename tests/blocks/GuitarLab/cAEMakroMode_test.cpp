// The guitar model's translators: the note translator's strings, damps and bends; the chord
// translator's recognition, grips, strum order, delays, velocities and direction, release mutes and
// up-strums; the future queue.
#include "midi/MidiEventUtils.h"
#include "platform/audio/BlockSystem/GuitarLab/cAEMakroMode.h"
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "platform/common/Random.h"
#include "tests/blocks/GuitarTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace Block::GuitarLab;

struct cOut
{
    int fTime; // absolute frames from the first tick
    int fStatus;
    int fData1;
    int fData2;
    bool operator==(const cOut&) const = default;
};

std::ostream& operator<<(std::ostream& oStream, const cOut& iOut)
{
    return oStream << "{" << iOut.fTime << " " << std::hex << iOut.fStatus << std::dec << " " << iOut.fData1
                   << " " << iOut.fData2 << "}";
}

cMidiEvent event(int iStatus, int iData1, int iData2, int iTime = 0)
{
    return makeMidiEvent(iTime, iStatus, iData1, iData2);
}

const char* const kDatabase = "Name,Root,Grip\n"
                              "C,1,'X32010\n"
                              "C/G,8,'332010\n"
                              "D,3,'XX0232\n";

class Translators : public ::testing::Test
{
protected:
    Translators()
    {
        OmxRand::srand(1);
        qrvtest::makeGuitarParams(fStore, "G_");
        fModel = std::make_unique<cGuitarLabModel>(Block::cBlockSpec(
            "Root/G", "cGuitarLab", fStore, nullptr, nullptr, "G_", "", false, false, nullptr));
        // No randomness in the strum: angle 0, velocity as played, no chaos, speed 0.5.
        fModel->setCached(eParam_StrumAngle, 0.5f);
        fModel->setCached(eParam_StrumUpDownVel, 0.5f);
        fModel->setCached(eParam_StrumSpeed, 0.5f);
        fChords = std::make_unique<cAEMakroMode_Chords>(*fModel, fTiming, kDatabase);
    }
    void send(cAEMakroMode_Base& ioTranslator, const cMidiEvent& iEvent)
    {
        ioTranslator.processEvents(1, &iEvent, fOut);
        collect(0);
    }
    void keys(std::initializer_list<int> iNotes, int iVelocity = 100)
    {
        for (int note : iNotes)
            send(*fChords, event(0x91, note, iVelocity));
    }
    void release(std::initializer_list<int> iNotes)
    {
        for (int note : iNotes)
            send(*fChords, event(0x81, note, 0));
    }
    // Ticks n blocks, collecting what comes out with absolute times: a popped event's time is its
    // delta from the one before it.
    void ticks(int iCount)
    {
        for (int n = 0; n < iCount; ++n)
        {
            fChords->tick(fOut);
            int at = fNow;
            for (int e = 0; e < fOut.size(); ++e)
            {
                at += fOut[e].fTime;
                fEvents.push_back(cOut{at, fOut[e].fStatus, fOut[e].fData1, fOut[e].fData2});
            }
            fOut.clear();
            fNow += 64;
        }
    }
    void collect(int iBase)
    {
        for (int e = 0; e < fOut.size(); ++e)
            fEvents.push_back(cOut{iBase + fOut[e].fTime, fOut[e].fStatus, fOut[e].fData1, fOut[e].fData2});
        fOut.clear();
    }
    // The events of one string (0 to 5), in order.
    std::vector<cOut> ofString(int iString) const
    {
        std::vector<cOut> result;
        for (const cOut& e : fEvents)
            if ((e.fStatus & 0x0F) == 8 + iString)
                result.push_back(e);
        return result;
    }
    // The strings in the order of their first event.
    std::vector<int> stringOrder() const
    {
        std::vector<int> order;
        for (const cOut& e : fEvents)
        {
            const int s = (e.fStatus & 0x0F) - 8;
            if (std::find(order.begin(), order.end(), s) == order.end())
                order.push_back(s);
        }
        return order;
    }
    int strikeVelocity(int iString) const
    {
        for (const cOut& e : ofString(iString))
            if ((e.fStatus & 0xF0) == 0x90 && e.fData1 == 11)
                return e.fData2;
        return -1;
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(512);
    cTiming fTiming;
    std::unique_ptr<cGuitarLabModel> fModel;
    std::unique_ptr<cAEMakroMode_Chords> fChords;
    Block::cMidiEventList fOut{2048};
    std::vector<cOut> fEvents;
    int fNow = 0;
};

TEST_F(Translators, ThreeKeysDoNotStrumTheFourthStrumsSixStringsInOrder)
{
    keys({60, 64, 67});
    ticks(20);
    EXPECT_TRUE(fEvents.empty());
    const int start = fNow;
    keys({72});
    ticks(100);
    EXPECT_EQ(std::string(fChords->getGrip().data(), 6), "X32010");
    EXPECT_EQ(stringOrder(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Down-strum at velocity 100: o = (1 - 100 / 128 + 0.5) * 170 ms; string k at (k / 6) o + 30 frames.
    const float o = (1.0f - 100.0f * 0.0078125f + 0.5f) * 170.0f;
    for (int k = 0; k < 6; ++k)
    {
        SCOPED_TRACE(k);
        const int at = start + static_cast<int>(static_cast<float>(k) / 6.0f * o * 44.1f + 30.0f);
        const std::vector<cOut> events = ofString(k);
        ASSERT_FALSE(events.empty());
        for (const cOut& e : events)
            EXPECT_EQ(e.fTime, at);
    }
    // String 1 is muted: damped, no stroke. The others: mute off, damp off, fret, strike at the velocity.
    EXPECT_EQ(ofString(0), (std::vector<cOut>{{start + 30, 0x98, 9, 1}}));
    const int at1 = ofString(1)[0].fTime;
    EXPECT_EQ(
        ofString(1),
        (std::vector<cOut>{{at1, 0x89, 10, 0}, {at1, 0x89, 9, 0}, {at1, 0x99, 48, 1}, {at1, 0x99, 11, 100}}));
    for (int s = 1; s < 6; ++s)
        EXPECT_EQ(strikeVelocity(s), 100);
}

TEST_F(Translators, MutedStringsAboveTheFirstGiveDeadStrokes)
{
    const int start = fNow;
    keys({62, 66, 69, 74}); // D: "XX0232"
    ticks(100);
    EXPECT_EQ(std::string(fChords->getGrip().data(), 6), "XX0232");
    ASSERT_EQ(ofString(0).size(), 1u); // string 1: damped, no stroke
    const std::vector<cOut> second = ofString(1);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].fTime, second[1].fTime);
    EXPECT_GT(second[0].fTime, start);
    EXPECT_EQ(second[0], (cOut{second[0].fTime, 0x99, 9, 1}));
    EXPECT_EQ(second[1], (cOut{second[0].fTime, 0x99, 11, 100}));
}

TEST_F(Translators, ChordsFoundByMaskAndByBass)
{
    struct cCase
    {
        std::vector<int> fNotes;
        const char* fGrip;
    };
    const cCase cases[] = {
        {{60, 64, 67, 72}, "X32010"}, // by mask
        {{43, 60, 64, 67}, "332010"}, // a G bass: the root key of G finds C/G
        {{48, 64, 67, 72}, "X32010"}, // a C bass: the root key of C
        // A D bass without a chord: on the first string it fits (D string, fret 0; below it the low E
        // and A would need frets 10 and 5), the rest from the chord of the upper mask.
        {{38, 60, 64, 67}, "XX0010"},
        // No chord at all: built from string 1, each string the first candidate below fret 6.
        {{41, 45, 48, 52}, "102511"},
    };
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.fGrip);
        for (int note : c.fNotes)
            send(*fChords, event(0x91, note, 100));
        EXPECT_EQ(std::string(fChords->getGrip().data(), 6), c.fGrip);
        for (int note : c.fNotes)
            send(*fChords, event(0x81, note, 0));
        EXPECT_EQ(fChords->getNumHeld(), 0);
    }
}

TEST_F(Translators, RepeatedChordAlternatesAndANewChordStartsDown)
{
    fModel->setCached(eParam_StrumUpDown, 1.0f);
    auto firstString = [this]()
    {
        fEvents.clear();
        ticks(100);
        return stringOrder().front();
    };
    keys({60, 64, 67, 72});
    EXPECT_EQ(firstString(), 0); // down
    release({72});
    keys({72});
    EXPECT_EQ(firstString(), 5); // the same chord: up
    release({72});
    keys({72});
    EXPECT_EQ(firstString(), 0); // down again
    keys({74});                  // now D is in: another chord
    EXPECT_NE(std::string(fChords->getGrip().data(), 6), "X32010");
    EXPECT_EQ(firstString(), 0);
}

TEST_F(Translators, ReleasingAllKeysMutesTheStringsOneAfterAnother)
{
    keys({60, 64, 67, 72});
    ticks(30);
    fEvents.clear();
    send(*fChords, event(0x81, 60, 0, 10));
    send(*fChords, event(0x81, 64, 0, 10));
    send(*fChords, event(0x81, 67, 0, 10));
    EXPECT_TRUE(fChords->isGripActive());
    const int releasedAt = fNow + 10;
    send(*fChords, event(0x81, 72, 0, 10));
    EXPECT_FALSE(fChords->isGripActive());
    ticks(200);
    ASSERT_EQ(fEvents.size(), 6u);
    for (int j = 0; j < 6; ++j)
    {
        SCOPED_TRACE(j);
        const cOut& e = fEvents[static_cast<size_t>(j)];
        EXPECT_EQ(e.fStatus, 0x98 + j);
        EXPECT_EQ(e.fData1, 10);
        EXPECT_EQ(e.fData2, 60);
        const int delay = e.fTime - releasedAt;
        EXPECT_GE(delay, static_cast<int>((15.0f * j + 40.0f) * 44.1f));
        EXPECT_LE(delay, static_cast<int>((15.0f * j + 41.0f) * 44.1f));
    }
}

TEST_F(Translators, NoteOffForAKeyNotHeldAndHeldCountsSaturate)
{
    release({61});
    EXPECT_EQ(fChords->getHeldCount(61), 0);
    for (int n = 0; n < 300; ++n)
        send(*fChords, event(0x91, 62, 100));
    EXPECT_EQ(fChords->getHeldCount(62), 255);
    release({62});
    EXPECT_EQ(fChords->getHeldCount(62), 254);
    EXPECT_EQ(fChords->getNumHeld(), 1);
}

TEST_F(Translators, UpStrumOnReleaseFromTheMeanReleaseInterval)
{
    fModel->setCached(eParam_StrumOnNoteOff, 1.0f);
    // All 128 keys held, then released about 100 ms apart down to one: held counts 0 to 128 all used.
    for (int note = 0; note < 128; ++note)
        send(*fChords, event(0x91, note, 100));
    ticks(40);
    for (int note = 127; note >= 1; --note)
    {
        fEvents.clear();
        send(*fChords, event(0x81, note, 5));
        ticks(69);
    }
    // The mean interval of 69 blocks (100.1 ms) gives an up-strum at velocity 60.
    ASSERT_FALSE(fEvents.empty());
    EXPECT_EQ(stringOrder().front(), 5);
    EXPECT_EQ(fChords->getNumHeld(), 1);
}

TEST_F(Translators, NoUpStrumWithoutAnIntervalBelowHalfASecond)
{
    fModel->setCached(eParam_StrumOnNoteOff, 1.0f);
    keys({40, 50});
    ticks(5);
    // A release stamped far before the block leaves only intervals of 680 ms.
    send(*fChords, event(0x81, 50, 0, -30000));
    ticks(20);
    EXPECT_TRUE(fEvents.empty());
}

TEST_F(Translators, StrumCurveAtVelocityOneWithoutUpDownBalance)
{
    fModel->setCached(eParam_StrumUpDownVel, 0.0f);
    keys({60, 64, 67, 72}, 1);
    ticks(150);
    EXPECT_EQ(strikeVelocity(1), 1);
    // At 0.5 the velocity is the key's.
    fModel->setCached(eParam_StrumUpDownVel, 0.5f);
    fEvents.clear();
    fChords->strum(0, 77, false);
    ticks(150);
    EXPECT_EQ(strikeVelocity(3), 77);
}

TEST_F(Translators, FutureQueueKeepsOrderAndHoldsAtMost256)
{
    cAEFutureEvents queue;
    queue.insert(100, 0, cAEFutureEvents::pack(0x98, 1, 1));
    queue.insert(30, 0, cAEFutureEvents::pack(0x98, 2, 1));
    queue.insert(100, 0, cAEFutureEvents::pack(0x98, 3, 1));
    queue.insert(64, 0, cAEFutureEvents::pack(0x98, 4, 1));
    std::vector<std::pair<int, int>> popped; // (block, data1)
    for (int block = 0; block < 3; ++block)
        queue.pop(64,
                  [&](const cAEFutureEvents::cRecord& r) {
                      popped.emplace_back(block * 64 + r.fDelta, static_cast<int>((r.fPacked >> 16) & 0xFF));
                  });
    // Times 30, 64, 100, 100: the popped delta is the time within its block.
    ASSERT_EQ(popped.size(), 4u);
    EXPECT_EQ(popped[0], std::make_pair(30, 2));
    EXPECT_EQ(popped[1].second, 4);
    EXPECT_EQ(popped[2].second, 1);
    EXPECT_EQ(popped[3].second, 3);

    for (int n = 0; n < 300; ++n)
        queue.insert(n, 0, 0);
    EXPECT_EQ(queue.size(), cAEFutureEvents::kCapacity);
    EXPECT_EQ(queue.getNumDropped(), 44);
}

TEST_F(Translators, NoteTranslatorPlaysEachKeyOnItsString)
{
    cAEMakroMode_Chromatic notes;
    EXPECT_EQ(stringOfNote(30), 0);
    EXPECT_EQ(stringOfNote(44), 0);
    EXPECT_EQ(stringOfNote(45), 1);
    EXPECT_EQ(stringOfNote(58), 3);
    EXPECT_EQ(stringOfNote(63), 4);
    EXPECT_EQ(stringOfNote(64), 5);
    EXPECT_EQ(stringOfNote(127), 5);

    send(notes, event(0x90, 45, 90));
    // Damp off, the fret (before or after it), the strike.
    ASSERT_EQ(fEvents.size(), 3u);
    EXPECT_EQ(fEvents.back(), (cOut{0, 0x99, 11, 90}));
    EXPECT_NE(std::find(fEvents.begin(), fEvents.end(), cOut{0, 0x89, 9, 0}), fEvents.end());
    EXPECT_NE(std::find(fEvents.begin(), fEvents.end(), cOut{0, 0x99, 45, 1}), fEvents.end());
    fEvents.clear();
    send(notes, event(0x90, 45, 90)); // the same note: no fret, no damp change
    EXPECT_EQ(fEvents, (std::vector<cOut>{{0, 0x99, 11, 90}}));
    fEvents.clear();
    send(notes, event(0x80, 45, 0));
    EXPECT_EQ(fEvents, (std::vector<cOut>{{0, 0x99, 9, 1}}));

    // The damp switch: every string damped; notes leave the damp state alone while it is on.
    fEvents.clear();
    send(notes, event(0xB0, 28, 127));
    EXPECT_TRUE(notes.isDampSwitchOn());
    EXPECT_EQ(fEvents.size(), 6u);
    fEvents.clear();
    send(notes, event(0x90, 50, 90));
    EXPECT_EQ(fEvents.back(), (cOut{0, 0x9A, 11, 90}));
    EXPECT_EQ(std::count_if(fEvents.begin(), fEvents.end(), [](const cOut& e) { return e.fData1 == 9; }), 0);

    // Bends and controllers 1 and 2 go to every string.
    fEvents.clear();
    send(notes, event(0xE0, 0, 127));
    send(notes, event(0xB0, 1, 50));
    send(notes, event(0xB0, 7, 50)); // ignored
    ASSERT_EQ(fEvents.size(), 12u);
    for (int s = 0; s < 6; ++s)
    {
        EXPECT_EQ(fEvents[static_cast<size_t>(s)], (cOut{0, 0xE8 + s, 0, 127}));
        EXPECT_EQ(fEvents[static_cast<size_t>(6 + s)], (cOut{0, 0xB8 + s, 1, 50}));
    }
}

} // namespace
