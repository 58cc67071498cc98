#pragma once
// A standard MIDI file in memory: division, one tempo, one time signature and tracks of channel messages
// with delta times. Read from and written to the byte streams of MidiParserStreams.h.
#include "platform/common/cMidiEvent.h"

#include <cstdint>
#include <vector>

class iMidiParserReadStream;
class iMidiParserWriteStream;
class iQuilloGlobals;
class cMidiPlayerData;

// One track: a plain record copied by value.
struct cMidiTrack
{
    char name[128] = {};            // at most 127 characters, zero-terminated
    int32_t endPadding = 0;         // delta ticks from the last event to the end-of-track event
    std::vector<cMidiEvent> events; // channel messages; each time is the delta since the previous one
};

// What a read took leniently, for a tool that tells: the reader takes each all the same.
struct cMidiReadLiberties
{
    int fStatuslessEvents = 0; // data bytes before any status byte of their track, stored with status 0
    int fLongNumbers = 0;      // variable-length numbers of more than four bytes, their high bits shifted out
    int fStatuslessTrack = -1; // the first track that held each, or -1
    int fLongNumberTrack = -1;
};

class cMidiFile
{
public:
    // WriteSMF flags.
    static constexpr int kWriteNoTrackNames = 1;
    static constexpr int kWriteNoTempo = 2;
    static constexpr int kWriteNoTimeSignature = 4;
    static constexpr int kWriteFirstTrackName = 8;
    // Every channel but channel index 9: the mask the loads merge multi-track files with.
    static constexpr int kMergeMaskWithoutChannel10 = 0xFDFF;
    // Tracks a file may declare: grooves have a handful, and a 14-byte header could declare 65,535.
    static constexpr int kMaxTracks = 1024;

    cMidiFile() = default;
    // Reads the resource; two or more tracks are merged without channel index 9. An empty resource
    // gives the default file; a missing one raises the globals' "no such file" error.
    cMidiFile(iQuilloGlobals& iGlobals, const char* iDomain, const char* iName, bool iFlat);
    virtual ~cMidiFile() = default;

    // 0 when the file was read, 2 when it is malformed (what was read so far stays).
    int ReadSMF(iMidiParserReadStream& iIn);
    // The same, counting what it took leniently into oLiberties.
    int ReadSMF(iMidiParserReadStream& iIn, cMidiReadLiberties& oLiberties);
    // 0, or 1 without a stream. Always format 0 with channel messages only.
    int WriteSMF(iMidiParserWriteStream* iOut, int iFlags, const char* iFirstTrackName) const;
    // Two or more tracks become one, in time order, keeping only channels whose bit is set in the mask.
    void MergeTracks(int iChannelMask);
    // Whether any event of any track is a note-on, whatever its velocity.
    bool ContainsNoteOn() const;
    // Fills an empty player record: absolute times at 1920 ticks per quarter note, all tracks sorted.
    void ToPlayerData(cMidiPlayerData& oData) const;

    uint16_t deltaTicksPerQuarterNote = 480;
    uint32_t microsecondsPerQuarterNote = 500000;
    int32_t numerator = 4;
    int32_t denominatorPower = 2;
    int32_t clocksPerClick = 24;
    int32_t thirtySecondsPerQuarter = 8;
    std::vector<cMidiTrack> tracks;
};

// 60,000,000 / tempo in double precision as a float; a tempo of 0 counts as 120 beats per minute.
float MidiTempoToBPM(uint32_t iMicrosecondsPerQuarterNote);

// The bytes a track skips after a system status byte F1 to FE (other than F0 and FF, which carry a length),
// or -1 where the file is refused.
int MidiSystemStatusSkip(int iStatus);
