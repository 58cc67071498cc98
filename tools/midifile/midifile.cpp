// midifile: the MIDI library from the command line.
//   midifile dump FILE
//   midifile copy IN OUT [--merge MASK] [--flags F] [--name TEXT]
//   midifile player IN
//   midifile transform IN [NAME=VALUE ...]
//   midifile --help
// A file the reader refuses ends with exit 1; a bad command line or an unknown setting with exit 2. dump
// shows the file as the product's reader takes it, and says on standard error, a line each, where that
// reader took a liberty with a damaged file.
#include "midi/MidiParserStreams.h"
#include "midi/cMidiFile.h"
#include "midi/cZRGUISequencerData.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The usage text and error reporting that every path below shares; usage() passes on what
// kUsage.usage() returns, and main and the commands use that as their exit code.
const cToolUsage kUsage("midifile", "usage: midifile dump FILE\n"
                                    "       midifile copy IN OUT [--merge MASK] [--flags F] [--name TEXT]\n"
                                    "       midifile player IN\n"
                                    "       midifile transform IN [NAME=VALUE ...]\n");

int usage()
{
    return kUsage.usage();
}

// A standard MIDI file of a groove is a few hundred KiB at most.
constexpr uint64_t kMaxMidiBytes = uint64_t(64) << 20;

// Reads the file; false (with the message printed) when it cannot be read or is no MIDI file.
bool readFile(const std::string& iPath, cMidiFile& oFile, cMidiReadLiberties& oLiberties)
{
    std::vector<uint8_t> bytes;
    std::string error;
    // The read is capped at kMaxMidiBytes, 64 << 20 = 67,108,864 bytes; a larger file fails here
    // with ReadToolFile's message.
    if (!ReadToolFile(iPath, bytes, error, kMaxMidiBytes))
    {
        kUsage.fail(error);
        return false;
    }
    // The cap above keeps the size within int range for this cast.
    cMidiParserReadStreamMem stream(static_cast<int>(bytes.size()), bytes.data());
    // A nonzero result means the reader refused the bytes. Any liberties it took on a damaged file
    // are recorded in oLiberties for the caller to report.
    if (oFile.ReadSMF(stream, oLiberties) != 0)
    {
        std::fprintf(stderr, "midifile: not a standard MIDI file: %s\n", iPath.c_str());
        return false;
    }
    return true;
}

// For callers that do not report the reader's liberties.
bool readFile(const std::string& iPath, cMidiFile& oFile)
{
    cMidiReadLiberties liberties;
    return readFile(iPath, oFile, liberties);
}

// The liberties the reader took, a line each: the file is shown as the product reads it, which a damaged
// file's author may not have meant.
void tellLiberties(const cMidiFile& iFile, const cMidiReadLiberties& iLiberties)
{
    // count(1, "event", "events") gives "1 event", and count(3, ...) gives "3 events".
    const auto count = [](int iCount, const char* iOne, const char* iMany)
    { return std::to_string(iCount) + " " + (iCount == 1 ? iOne : iMany); };
    if (iLiberties.fStatuslessEvents > 0)
        std::fprintf(stderr,
                     "midifile: warning: %s before any status byte of the track (the first in track %d), "
                     "stored with status 0\n",
                     count(iLiberties.fStatuslessEvents, "event", "events").c_str(),
                     iLiberties.fStatuslessTrack);
    if (iLiberties.fLongNumbers > 0)
        std::fprintf(
            stderr,
            "midifile: warning: %s longer than 4 bytes (the first in track %d), its high bits "
            "shifted out\n",
            count(iLiberties.fLongNumbers, "variable-length number", "variable-length numbers").c_str(),
            iLiberties.fLongNumberTrack);
    // The high bit of the division marks SMPTE time. For 0xE728, the high byte 0xE7 as int8_t is
    // -25, so the file means 25 frames a second and 0x28 = 40 ticks a frame. The reader still
    // takes it as 59176 ticks per quarter note.
    const unsigned division = iFile.deltaTicksPerQuarterNote;
    if (division == 0)
        std::fprintf(stderr, "midifile: warning: division 0 (no ticks per quarter note), read as given\n");
    else if ((division & 0x8000) != 0)
        std::fprintf(stderr,
                     "midifile: warning: division 0x%04X is SMPTE time (%d frames a second, %u ticks a "
                     "frame), read as %u ticks per quarter note\n",
                     division, -static_cast<int8_t>(division >> 8), division & 0xFF, division);
}

bool parseInt(const char* iText, long& oValue)
{
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hexadecimal and 0-prefixed octal. The text must be non-empty and
    // fully consumed, so "12x" and "" are refused.
    oValue = std::strtol(iText, &end, 0);
    return end != iText && *end == '\0';
}

void printEvent(int32_t iTime, const cMidiEvent& iEvent)
{
    // Time in decimal, then status and both data bytes in hexadecimal.
    std::printf("%d %02X %02X %02X\n", iTime, iEvent.fStatus, iEvent.fData1, iEvent.fData2);
}

int dump(const std::string& iPath)
{
    cMidiFile file;
    cMidiReadLiberties liberties;
    if (!readFile(iPath, file, liberties))
        return 1;
    tellLiberties(file, liberties);
    // One header line for the whole file. Each track then gets its own line followed by one line
    // per event.
    std::printf("division %u tempo %u timesig %d %d %d %d tracks %zu\n", file.deltaTicksPerQuarterNote,
                file.microsecondsPerQuarterNote, file.numerator, file.denominatorPower, file.clocksPerClick,
                file.thirtySecondsPerQuarter, file.tracks.size());
    for (size_t t = 0; t < file.tracks.size(); ++t)
    {
        const cMidiTrack& track = file.tracks[t];
        std::printf("track %zu \"%s\" endPadding %d events %zu\n", t, track.name, track.endPadding,
                    track.events.size());
        for (const cMidiEvent& event : track.events)
            printEvent(event.fTime, event);
    }
    return 0;
}

int copy(int iArgc, char** iArgv)
{
    // IN and OUT are argv[2] and argv[3]; options follow in name/value pairs from argv[4].
    if (iArgc < 4)
        return usage();
    bool merge = false;
    long mask = 0;
    long flags = 0;
    const char* name = nullptr;
    for (int i = 4; i < iArgc; i += 2)
    {
        // A name with no value after it ends with usage().
        if (i + 1 >= iArgc)
            return usage();
        const bool isMerge = std::strcmp(iArgv[i], "--merge") == 0;
        if (isMerge || std::strcmp(iArgv[i], "--flags") == 0)
        {
            // A repeated --merge keeps its last value. A --flags after --name replaces flags whole
            // and so drops the bit --name set, while --name after --flags adds it.
            if (!parseInt(iArgv[i + 1], isMerge ? mask : flags))
                return kUsage.badValue(iArgv[i], iArgv[i + 1], "a whole number (0x... for hexadecimal)");
            // Any --merge turns merging on, even with mask 0.
            merge = merge || isMerge;
            continue;
        }
        if (std::strcmp(iArgv[i], "--name") != 0)
            return usage();
        name = iArgv[i + 1];
        // The name is passed to WriteSMF together with kWriteFirstTrackName in the flags.
        flags |= cMidiFile::kWriteFirstTrackName;
    }
    cMidiFile file;
    if (!readFile(iArgv[2], file))
        return 1;
    // Tracks are merged after the read, so the written file carries the merged tracks.
    if (merge)
        file.MergeTracks(static_cast<int>(mask));
    std::vector<uint8_t> bytes;
    // The whole file is built in memory and only then written. A refused output path therefore
    // leaves nothing half written by this tool.
    cMidiParserWriteStreamMem out(bytes);
    file.WriteSMF(&out, static_cast<int>(flags), name);
    std::string error;
    if (!WriteToolFile(iArgv[3], bytes.data(), bytes.size(), error))
        return kUsage.fail(error);
    return 0;
}

// The pattern a load gives the player: two or more tracks merged without channel index 9.
bool loadPattern(const std::string& iPath, cMidiPlayerData& oData)
{
    cMidiFile file;
    if (!readFile(iPath, file))
        return false;
    // A single-track file is passed to the player as read. With two or more tracks, the tracks are
    // merged with kMergeMaskWithoutChannel10.
    if (file.tracks.size() >= 2)
        file.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
    file.ToPlayerData(oData);
    return true;
}

void printPattern(float iTempo, int64_t iLength, const std::vector<cMidiEvent>& iEvents)
{
    std::printf("tempo %g length %lld events %zu\n", iTempo, static_cast<long long>(iLength), iEvents.size());
    for (const cMidiEvent& event : iEvents)
        printEvent(event.fTime, event);
}

int player(const std::string& iPath)
{
    cMidiPlayerData data;
    if (!loadPattern(iPath, data))
        return 1;
    printPattern(data.tempoBPM, data.lengthPPQ,
                 std::vector<cMidiEvent>(data.events, data.events + data.numEvents));
    return 0;
}

int transform(int iArgc, char** iArgv)
{
    cTransformSettings settings;
    // The settings come from argv[3] onward, each as NAME=VALUE.
    for (int i = 3; i < iArgc; ++i)
    {
        const char* equals = std::strchr(iArgv[i], '=');
        const std::string name =
            equals ? std::string(iArgv[i], static_cast<size_t>(equals - iArgv[i])) : std::string(iArgv[i]);
        const int index = cTransformSettings::find(name.c_str());
        char* end = nullptr;
        const float value = equals ? std::strtof(equals + 1, &end) : 0.0f;
        // The argument is refused with exit 2 in four cases: an unknown name, no '=', an empty
        // value, or trailing text after the number. For example, "NAME" and "NAME=1x" are both
        // refused.
        if (index < 0 || !equals || end == equals + 1 || *end != '\0')
        {
            std::fprintf(stderr, "midifile: unknown setting: %s\n", name.c_str());
            return 2;
        }
        // A setting given twice keeps its last value.
        settings.fValues[index] = value;
    }
    cMidiPlayerData data;
    if (!loadPattern(iArgv[2], data))
        return 1;
    std::vector<cMidiEvent> events(data.events, data.events + data.numEvents);
    // ResizeEvents works on a float length and may change it along with the events.
    float length = static_cast<float>(data.lengthPPQ);
    cZRGUISequencerData::ResizeEvents(length, events, settings, 4, 4);
    // The cast drops any fraction of the new length.
    printPattern(data.tempoBPM, static_cast<int64_t>(length), events);
    return 0;
}

} // namespace

int main(int iArgc, char** iArgv)
{
    // Help is checked before anything else, so --help works with any other arguments.
    if (cToolUsage::asksForHelp(iArgc, iArgv))
        return kUsage.help();
    // An unknown option is refused before any command runs; --merge, --flags and --name are the
    // options that take a value.
    if (const char* option =
            cToolUsage::findUnknownOption(iArgc, iArgv, {}, {"--merge", "--flags", "--name"}))
        return kUsage.unknownOption(option);
    KeepToolLogOffStandardOutput();
    // Every command needs at least a command name and a path.
    if (iArgc < 3)
        return usage();
    const std::string command = iArgv[1];
    // dump and player take exactly one path; extra arguments fall through to usage().
    if (command == "dump" && iArgc == 3)
        return dump(iArgv[2]);
    if (command == "copy")
        return copy(iArgc, iArgv);
    if (command == "player" && iArgc == 3)
        return player(iArgv[2]);
    if (command == "transform")
        return transform(iArgc, iArgv);
    return usage();
}
