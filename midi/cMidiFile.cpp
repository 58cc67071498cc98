/*
 * Reads, writes and merges Standard MIDI Files. ReadSMF checks the header, sets the file's
 * defaults and reads each "MTrk" chunk through readTrack. readTrack keeps channel events and takes
 * the track name, tempo and time signature from meta events. Other meta, system-exclusive and
 * system events are skipped, and their delta is carried on to the next kept event. WriteSMF writes
 * each track's body to memory through writeTrackBody to learn its length. MergeTracks folds all
 * tracks into one by absolute time.
 */
#include "midi/cMidiFile.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "midi/MidiParserStreams.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

// Times are held in int32_t, so every sum of deltas saturates here.
constexpr int64_t kMaxTime = INT32_MAX;

// The variable-length quantity; a longer run than the format's four bytes shifts high bits out of the
// 32-bit value, and is counted.
uint32_t readVarLen(iMidiParserReadStream& ioIn, cMidiReadLiberties& ioLiberties)
{
    int byte = ioIn.readByte();
    uint32_t value = static_cast<uint32_t>(byte) & 0x7F;
    int bytes = 1;
    // Each byte with its high bit set adds seven more bits.
    while ((byte & 0x80) != 0)
    {
        byte = ioIn.readByte();
        value = (value << 7) | (static_cast<uint32_t>(byte) & 0x7F);
        ++bytes;
    }
    if (bytes > 4)
        ++ioLiberties.fLongNumbers;
    return value;
}

// Skips bytes but never past the track's limit: a declared length is outside input.
void skipBytes(iMidiParserReadStream& ioIn, int64_t iCount, int64_t iLimit)
{
    while (iCount-- > 0 && ioIn.getPosition() < iLimit)
        ioIn.readByte();
}

bool readTag(iMidiParserReadStream& ioIn, const char (&iTag)[5])
{
    int bytes[4];
    // All four bytes are always consumed, so the stream ends up past the tag whether or not it
    // matches.
    for (int& byte : bytes) // all four before the test
        byte = ioIn.readByte();
    for (int i = 0; i < 4; ++i)
        if (bytes[i] != static_cast<unsigned char>(iTag[i]))
            return false;
    return true;
}

uint32_t readBigEndian(iMidiParserReadStream& ioIn, int iBytes)
{
    uint32_t value = 0;
    for (int i = 0; i < iBytes; ++i)
        value = (value << 8) | (static_cast<uint32_t>(ioIn.readByte()) & 0xFF);
    return value;
}

bool isOneDataByteStatus(int iStatus)
{
    // 0xC0..0xDF are program change and channel pressure, the channel messages with a single data
    // byte.
    return iStatus >= 0xC0 && iStatus <= 0xDF;
}

// Reads one track's events up to the limit; false when it ends without an end-of-track event or on a
// status the format does not allow here.
bool readTrack(iMidiParserReadStream& ioIn, int64_t iLimit, cMidiFile& ioFile, cMidiTrack& ioTrack,
               cMidiReadLiberties& ioLiberties)
{
    // Running status starts at 0 for each track, so a data byte before any status is stored with
    // status 0.
    int runningStatus = 0;
    int64_t carried = 0;
    while (ioIn.getPosition() < iLimit)
    {
        // A delta carried over skipped events saturates at the largest time.
        const int32_t time =
            static_cast<int32_t>(std::min<int64_t>(readVarLen(ioIn, ioLiberties) + carried, kMaxTime));
        carried = 0;
        const int status = ioIn.readByte();
        if (status == 0xFF)
        {
            const int type = ioIn.readByte();
            if (type == 0x2F)
            {
                // The end-of-track length byte is read without being checked. The event's delta
                // becomes the track's end padding.
                ioIn.readByte();
                ioTrack.endPadding = time;
                return true;
            }
            if (type == 0x03)
            {
                const uint32_t length = readVarLen(ioIn, ioLiberties);
                // One byte of the name buffer is kept for the terminating zero. The rest of a
                // longer name is skipped.
                const uint32_t kept = std::min<uint32_t>(length, sizeof(ioTrack.name) - 1);
                std::memset(ioTrack.name, 0, sizeof(ioTrack.name));
                for (uint32_t i = 0; i < kept && ioIn.getPosition() < iLimit; ++i)
                    ioTrack.name[i] = static_cast<char>(ioIn.readByte());
                skipBytes(ioIn, static_cast<int64_t>(length) - kept, iLimit);
            }
            else if (type == 0x51)
            {
                // The declared length is ignored: exactly three tempo bytes follow.
                readVarLen(ioIn, ioLiberties);
                ioFile.microsecondsPerQuarterNote = readBigEndian(ioIn, 3);
            }
            else if (type == 0x58)
            {
                // This is the length byte, followed by the four time-signature bytes.
                ioIn.readByte();
                ioFile.numerator = ioIn.readByte();
                ioFile.denominatorPower = ioIn.readByte();
                ioFile.clocksPerClick = ioIn.readByte();
                ioFile.thirtySecondsPerQuarter = ioIn.readByte();
            }
            else
            {
                skipBytes(ioIn, readVarLen(ioIn, ioLiberties), iLimit);
            }
            // The skipped event's delta passes on. With a meta event at delta 10, a
            // system-exclusive at 5 and a note at 3, the note gets time 18.
            carried = time;
        }
        else if (status == 0xF0)
        {
            skipBytes(ioIn, readVarLen(ioIn, ioLiberties), iLimit);
            carried = time;
        }
        else if (status > 0xF0)
        {
            // A negative count means the track is refused.
            const int skip = MidiSystemStatusSkip(status);
            if (skip < 0)
                return false;
            skipBytes(ioIn, skip, iLimit);
            carried = time;
        }
        else if (status >= 0x80)
        {
            runningStatus = status;
            const int data1 = ioIn.readByte();
            const int data2 = isOneDataByteStatus(status) ? 0 : ioIn.readByte();
            ioTrack.events.push_back({time, static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                                      static_cast<uint8_t>(data2), 0});
        }
        else
        {
            // A data byte: running status, or status 0 before any status byte of the track.
            if (runningStatus == 0)
                ++ioLiberties.fStatuslessEvents;
            // The data byte already read is the first data byte, so only the second may follow.
            const int data2 = isOneDataByteStatus(runningStatus) ? 0 : ioIn.readByte();
            ioTrack.events.push_back({time, static_cast<uint8_t>(runningStatus), static_cast<uint8_t>(status),
                                      static_cast<uint8_t>(data2), 0});
        }
    }
    // The limit was reached without an end-of-track event.
    return false;
}

} // namespace

// Gives the number of bytes to skip after a system status byte, or -1 for a status that makes
// readTrack refuse the track.
int MidiSystemStatusSkip(int iStatus)
{
    switch (iStatus)
    {
    case 0xF2:
        return 2;
    case 0xF3:
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
        return 1;
    default: // 0xF1, 0xF4, 0xF5, 0xF7, 0xF9, 0xFD
        return -1;
    }
}

namespace
{

void writeVarLen(iMidiParserWriteStream& ioOut, uint32_t iValue)
{
    int groups = 0;
    // At most four extra groups are used, so at most five bytes are written. Value 200 gives
    // groups 1 and the bytes 0x81 0x48.
    while (groups < 4 && (iValue >> (7 * (groups + 1))) != 0)
        ++groups;
    for (int n = groups; n > 0; --n)
        ioOut.writeByte(static_cast<int>(((iValue >> (7 * n)) & 0x7F) | 0x80));
    ioOut.writeByte(static_cast<int>(iValue & 0x7F));
}

void writeMeta(iMidiParserWriteStream& ioOut, int iType, const uint8_t* iData, uint32_t iLength)
{
    // Each meta event is written with delta 0.
    ioOut.writeByte(0x00);
    ioOut.writeByte(0xFF);
    ioOut.writeByte(iType);
    writeVarLen(ioOut, iLength);
    for (uint32_t i = 0; i < iLength; ++i)
        ioOut.writeByte(iData[i]);
}

bool isChannelMessage(int iStatus)
{
    return iStatus >= 0x80 && iStatus <= 0xEF;
}

void writeTrackBody(iMidiParserWriteStream& ioOut, const cMidiFile& iFile, const cMidiTrack& iTrack,
                    int iFlags, const char* iName)
{
    // Every track gets its own name, tempo and time-signature events unless the flags turn them
    // off.
    if ((iFlags & cMidiFile::kWriteNoTrackNames) == 0)
        writeMeta(ioOut, 0x03, reinterpret_cast<const uint8_t*>(iName),
                  static_cast<uint32_t>(std::strlen(iName)));
    if ((iFlags & cMidiFile::kWriteNoTempo) == 0)
    {
        // Three bytes hold the tempo: a larger one is written as the largest they hold.
        const uint32_t tempo = std::min<uint32_t>(iFile.microsecondsPerQuarterNote, 0xFFFFFF);
        const uint8_t bytes[3] = {static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8),
                                  static_cast<uint8_t>(tempo)};
        writeMeta(ioOut, 0x51, bytes, 3);
    }
    if ((iFlags & cMidiFile::kWriteNoTimeSignature) == 0)
    {
        const uint8_t bytes[4] = {
            static_cast<uint8_t>(iFile.numerator), static_cast<uint8_t>(iFile.denominatorPower),
            static_cast<uint8_t>(iFile.clocksPerClick), static_cast<uint8_t>(iFile.thirtySecondsPerQuarter)};
        writeMeta(ioOut, 0x58, bytes, 4);
    }
    // Only channel messages are written, so the file reads back as the events it holds; the delta of an
    // event left out passes on to the next written one, as the reader does with system events.
    int runningStatus = -1;
    int64_t carried = 0;
    for (const cMidiEvent& event : iTrack.events)
    {
        // Negative times count as 0 both here and in MergeTracks.
        carried = std::min<int64_t>(carried + std::max<int32_t>(event.fTime, 0), kMaxTime);
        const int status = event.fStatus;
        if (!isChannelMessage(status))
            continue;
        writeVarLen(ioOut, static_cast<uint32_t>(carried));
        carried = 0;
        // A status equal to the previous written one is omitted (running status). The initial -1
        // forces the first status out.
        if (status != runningStatus)
            ioOut.writeByte(status);
        runningStatus = status;
        // Data bytes are cut to seven bits so that none can be read back as a status.
        ioOut.writeByte(event.fData1 & 0x7F);
        if (!isOneDataByteStatus(status))
            ioOut.writeByte(event.fData2 & 0x7F);
    }
    // Deltas of events left out at the end move into the end-of-track delta.
    carried = std::min<int64_t>(carried + std::max<int32_t>(iTrack.endPadding, 0), kMaxTime);
    writeVarLen(ioOut, static_cast<uint32_t>(carried));
    ioOut.writeByte(0xFF);
    ioOut.writeByte(0x2F);
    ioOut.writeByte(0x00);
}

} // namespace

cMidiFile::cMidiFile(iQuilloGlobals& iGlobals, const char* iDomain, const char* iName, bool iFlat)
{
    std::vector<uint8_t> bytes;
    iGlobals.getRawResource(iDomain, iName, iFlat, bytes);
    // The globals append one zero byte; the file is what comes before it.
    const int size = bytes.empty() ? 0 : static_cast<int>(std::min<size_t>(bytes.size() - 1, INT32_MAX));
    if (size == 0)
        return;
    cMidiParserReadStreamMem in(size, bytes.data());
    // Tracks are merged only after a clean read. A failed read leaves the tracks as far as they
    // were read.
    if (ReadSMF(in) == 0 && tracks.size() >= 2)
        MergeTracks(kMergeMaskWithoutChannel10);
}

int cMidiFile::ReadSMF(iMidiParserReadStream& iIn)
{
    cMidiReadLiberties liberties;
    return ReadSMF(iIn, liberties);
}

int cMidiFile::ReadSMF(iMidiParserReadStream& iIn, cMidiReadLiberties& oLiberties)
{
    int header[8];
    // All eight header bytes are consumed before the comparison.
    for (int& byte : header) // all eight before the test
        byte = iIn.readByte();
    static constexpr int kHeader[8] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    if (!std::equal(header, header + 8, kHeader))
        return 2;
    // The defaults (4/4, 24 clocks per click, 8 thirty-seconds, 500000 µs, which is 120 BPM) are
    // set only once the header matches. Later meta events override them.
    numerator = 4;
    denominatorPower = 2;
    clocksPerClick = 24;
    thirtySecondsPerQuarter = 8;
    readBigEndian(iIn, 2); // the format
    const uint32_t count = readBigEndian(iIn, 2);
    deltaTicksPerQuarterNote = static_cast<uint16_t>(readBigEndian(iIn, 2));
    microsecondsPerQuarterNote = 500000;
    // A header cut short would read as a file of no tracks.
    if (iIn.getPosition() > iIn.getSize())
        return 2;
    if (count > kMaxTracks)
    {
        LogMessage("MIDI file refused: %u tracks, more than %d", static_cast<unsigned>(count), kMaxTracks);
        return 2;
    }
    // The tracks are sized before reading, so a failure part-way leaves the later tracks empty.
    tracks.resize(count);
    for (size_t index = 0; index < tracks.size(); ++index)
    {
        cMidiTrack& track = tracks[index];
        if (!readTag(iIn, "MTrk"))
            return 2;
        track.name[0] = '\0';
        const uint32_t length = readBigEndian(iIn, 4);
        // The declared end may lie past the input. Reading stops at the input's end, and the check
        // below rejects the file.
        const int64_t end = static_cast<int64_t>(iIn.getPosition()) + length;
        const int64_t limit = std::min<int64_t>(end, iIn.getSize());
        const cMidiReadLiberties before = oLiberties;
        const bool read = readTrack(iIn, limit, *this, track, oLiberties);
        // Only the first track showing each liberty is recorded.
        if (oLiberties.fStatuslessTrack < 0 && oLiberties.fStatuslessEvents > before.fStatuslessEvents)
            oLiberties.fStatuslessTrack = static_cast<int>(index);
        if (oLiberties.fLongNumberTrack < 0 && oLiberties.fLongNumbers > before.fLongNumbers)
            oLiberties.fLongNumberTrack = static_cast<int>(index);
        // A file shorter than the chunk's declared length is malformed too.
        if (!read || iIn.getPosition() != end || end > iIn.getSize())
            return 2;
    }
    return 0;
}

int cMidiFile::WriteSMF(iMidiParserWriteStream* iOut, int iFlags, const char* iFirstTrackName) const
{
    if (iOut == nullptr)
        return 1;
    static constexpr uint8_t kHeader[8] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    for (uint8_t byte : kHeader)
        iOut->writeByte(byte);
    iOut->writeByte(0); // format 0, whatever the track count
    iOut->writeByte(0);
    // The track count goes out as 16 bits.
    iOut->writeByte(static_cast<int>((tracks.size() >> 8) & 0xFF));
    iOut->writeByte(static_cast<int>(tracks.size() & 0xFF));
    iOut->writeByte(deltaTicksPerQuarterNote >> 8);
    iOut->writeByte(deltaTicksPerQuarterNote & 0xFF);
    std::vector<uint8_t> body;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const cMidiTrack& track = tracks[i];
        // The given name replaces only the first track's name, and only when both the flag and a
        // name are given.
        const bool givenName = i == 0 && (iFlags & kWriteFirstTrackName) != 0 && iFirstTrackName != nullptr;
        body.clear();
        cMidiParserWriteStreamMem bodyOut(body);
        // strnlen stops at the buffer's last byte, so a name without a terminating zero is still
        // bounded.
        std::string name(track.name, strnlen(track.name, sizeof(track.name) - 1));
        writeTrackBody(bodyOut, *this, track, iFlags, givenName ? iFirstTrackName : name.c_str());
        for (char tag : {'M', 'T', 'r', 'k'})
            iOut->writeByte(tag);
        // The body was written to memory first so that its length can precede it in the chunk
        // header.
        const uint32_t size = static_cast<uint32_t>(body.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            iOut->writeByte(static_cast<int>((size >> shift) & 0xFF));
        for (uint8_t byte : body)
            iOut->writeByte(byte);
    }
    return 0;
}

void cMidiFile::MergeTracks(int iChannelMask)
{
    if (tracks.size() < 2)
        return;
    // Every event at its absolute time, in track order and file order within a track. Times never go back
    // within a track, so a stable sort by time gives the merge order (equal times: lower track first)
    // in O(n log n) however many tracks a file declares.
    struct cPlaced
    {
        int64_t fTime;
        cMidiEvent fEvent;
    };
    size_t total = 0;
    for (const cMidiTrack& track : tracks)
        total += track.events.size();
    std::vector<cPlaced> placed;
    placed.reserve(total);
    for (const cMidiTrack& track : tracks)
    {
        // Each track's absolute time starts at 0 and adds only non-negative deltas, which keeps
        // times non-decreasing.
        int64_t time = 0;
        for (const cMidiEvent& event : track.events)
        {
            time += std::max<int32_t>(event.fTime, 0);
            placed.push_back({time, event});
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const cPlaced& iA, const cPlaced& iB) { return iA.fTime < iB.fTime; });
    std::vector<cMidiEvent> merged;
    merged.reserve(total);
    int64_t last = 0;
    for (const cPlaced& entry : placed)
    {
        // Bit n of the mask keeps channel n, taken from the status's low four bits. Events stored
        // with status 0 count as channel 0.
        if (((iChannelMask >> (entry.fEvent.fStatus & 0x0F)) & 1) == 0)
            continue;
        cMidiEvent event = entry.fEvent;
        // last moves only on kept events, so a dropped event's delta is folded into the next kept
        // one.
        event.fTime = static_cast<int32_t>(std::min(entry.fTime - last, kMaxTime));
        merged.push_back(event);
        last = entry.fTime;
    }
    cMidiTrack track;
    // The merged track keeps the first track's name.
    std::memcpy(track.name, tracks[0].name, sizeof(track.name));
    track.events = std::move(merged);
    tracks.clear();
    tracks.push_back(std::move(track));
}

bool cMidiFile::ContainsNoteOn() const
{
    // 0x90..0x9F is note-on on any channel. A note-on of velocity 0 counts too.
    for (const cMidiTrack& track : tracks)
        for (const cMidiEvent& event : track.events)
            if ((event.fStatus & 0xF0) == 0x90)
                return true;
    return false;
}

float MidiTempoToBPM(uint32_t iMicrosecondsPerQuarterNote)
{
    // A tempo of 0 would divide by zero, so it is taken as 120 BPM. 400000 µs per quarter gives
    // 150 BPM.
    if (iMicrosecondsPerQuarterNote == 0)
        return 120.0f;
    return static_cast<float>(60000000.0 / iMicrosecondsPerQuarterNote);
}
