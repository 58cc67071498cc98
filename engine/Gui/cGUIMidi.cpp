/*
 * Gives the GUI script its MIDI procedures: filter maps addressed by the index that
 * createMidiFilterMap returns, transforms of event blobs in the store, Standard MIDI Files read
 * from resources, paths or hexadecimal text and written back out, and files sent to a player's
 * model parameters. Event blobs hold raw cMidiEvent arrays, read and rewritten whole through
 * readEvents and writeEvents. Recording is a separate path: init must run first to add track 0 and
 * the two ids, and after that followRecording, called again and again, watches "RecordingMidi",
 * gathers events from the global scratch pad into that track, and writes hexadecimal text to
 * "RecordedMidiText" when recording stops.
 */
#include "engine/Gui/cGUIMidi.h"

#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "midi/MidiFileLuaTable.h"
#include "midi/MidiParserStreams.h"
#include "midi/cMidiFilterMapWithModel.h"
#include "midi/cZRGUISequencerData.h"
#include "midi/cZRSequencerData.h"
#include "platform/common/LogUtils.h"
#include "platform/audio/KVShared/iMidiScratchPad.h"
#include "platform/common/Model/ModelUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <climits>
#include <cstring>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace
{
// The file's tempo field holds 24 bits.
constexpr double kMaxMidiTempo = 16777215.0;
// 500000 microseconds per quarter note is 120 BPM, because 60,000,000 / 500,000 = 120;
// recordingTempoFromBPM also returns this value for a BPM it cannot use.
constexpr uint32_t kDefaultMidiTempo = 500000;

// A path given to loadMidiFile is opened as given; only regular files up to this size are read.
constexpr long long kMaxMidiFileBytes = 16LL << 20;

// The file's bytes; none for anything but a readable regular file of 1 to kMaxMidiFileBytes bytes. The
// checks are made on the opened file (a FIFO put in its place after a check would block the open).
std::vector<uint8_t> readMidiPath(const std::string& iPath)
{
    // Every failure returns this empty vector, so callers only need to test for emptiness.
    std::vector<uint8_t> bytes;
    // A path with an embedded NUL would be cut short by c_str, so it is refused outright.
    if (iPath.find('\0') != std::string::npos)
        return bytes;
    // O_NONBLOCK stops the open from waiting on a FIFO, and the fstat below then rejects anything
    // that is not a regular file.
    const int fd = ::open(iPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    struct stat status
    {
    };
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        status.st_size <= kMaxMidiFileBytes)
    {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        // read can return fewer bytes than asked for, so the loop carries on until the buffer is
        // full. It stops on 0 or an error, and the resize keeps only what was actually read, so a
        // file that shrank gives fewer bytes and an error on the first read gives none.
        while (done < bytes.size())
        {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

std::vector<cMidiEvent> readEvents(const std::shared_ptr<Model::iStore>& iStore, int iId)
{
    std::vector<cMidiEvent> events;
    Model::readMidiEventsFromBlob(iStore, iId, events);
    return events;
}

void writeEvents(const std::shared_ptr<Model::iStore>& iStore, int iId,
                 const std::vector<cMidiEvent>& iEvents)
{
    // The vector is stored as raw bytes, size times sizeof(cMidiEvent), so an empty vector stores
    // a zero-length blob.
    iStore->setString(iId, iEvents.data(), static_cast<int>(iEvents.size() * sizeof(cMidiEvent)));
}

// Converts the file to player data and writes it into the model under the player's name and the
// given slot.
void toPlayer(const cMidiFile& iFile, Model::iStore& ioStore, const std::string& iPlayer, int iSlot)
{
    cMidiPlayerData data;
    iFile.ToPlayerData(data);
    MidiPlayerDataToModel(data, ioStore, iPlayer.c_str(), iSlot);
}

// A model string holding a MIDI file as hexadecimal text; an empty text is the empty file.
cMidiFile fileFromHexText(const std::shared_ptr<Model::iStore>& iStore, const std::string& iSource)
{
    std::string text;
    // nameToIdThrowOnFail throws when the source name is unknown, so a bad name fails the
    // procedure before any parsing starts.
    iStore->getString(Model::nameToIdThrowOnFail(iStore, iSource.c_str()), text);
    cMidiFile file;
    if (!text.empty())
    {
        cMidiParserReadTextMem stream(text.c_str());
        file.ReadSMF(stream);
    }
    return file;
}

void saveMidiBytes(iQuilloGlobals& iGlobals, const char* iDomain, const std::string& iName,
                   const cMidiFile& iFile, int iFlags, const char* iTrackName)
{
    std::vector<uint8_t> bytes;
    cMidiParserWriteStreamMem stream(bytes);
    iFile.WriteSMF(&stream, iFlags, iTrackName);
    // An empty byte stream after writing is treated as failure and throws, so nothing is saved in
    // that case.
    if (bytes.empty())
        QRV_THROW(std::runtime_error("SaveMidiFile Failed!"));
    iGlobals.saveRawResource(iDomain, iName.c_str(), false, bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace

uint32_t recordingTempoFromBPM(double iBPM)
{
    // A BPM that is not finite, or is zero or below, falls back to the default tempo.
    if (!std::isfinite(iBPM) || iBPM <= 0.0)
        return kDefaultMidiTempo;
    // For example 120 BPM gives 500000, 7 BPM gives 8571428.57 truncated to 8571428, and 0.5 BPM
    // gives 120,000,000, which is clamped to 16777215. Every BPM under about 3.58 reaches that
    // clamp.
    const double tempo = std::trunc(60000000.0 / iBPM);
    return static_cast<uint32_t>(tempo > kMaxMidiTempo ? kMaxMidiTempo : tempo);
}

// The store is taken from the procedures once, here, and every procedure and followRecording use
// this same one.
cGUIMidi::cGUIMidi(cGUIProcedures& iProcedures) : fProcedures(iProcedures), fStore(iProcedures.store()) {}

cGUIMidi::~cGUIMidi() = default;

void cGUIMidi::init()
{
    // followRecording indexes track 0 without checking, so this must run before the first call to
    // it.
    fRecordingMidiFile.tracks.emplace_back();

    fRecordingMidiId = Model::findOrCreateFloatObject(fStore, "RecordingMidi", 0.0f);
    fRecordedMidiTextId = Model::findOrCreateStringObject(fStore, "RecordedMidiText", "");
}

void cGUIMidi::dispatchFilterMaps()
{
    // Calls dispatch on each map in creation order; filterMapMidiFile also dispatches its own map
    // just before filtering.
    for (auto& map : fMidiFilterMaps)
        map->dispatch();
}

void cGUIMidi::registerProcedures()
{
    using tArgs = const cProcArgs&;
    auto addProcedure = [this](const char* iName, cGUIProcedures::tArgsProcedure iBody)
    { fProcedures.add(iName, std::move(iBody)); };
    addProcedure("createMidiFilterMap",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const std::string &name = a.string(1), &mapText = a.string(2);
                     // The name gets "_" appended before it is passed on. Maps are only ever added
                     // here, so the zero-based index returned stays valid for the object's whole
                     // life.
                     fMidiFilterMaps.push_back(
                         std::make_shared<cMidiFilterMapWithModel>(fStore, name + "_", mapText));
                     oResults.push_back(LuaValue(static_cast<int>(fMidiFilterMaps.size()) - 1));
                 });
    addProcedure("filterMapMidiFile",
                 [this](tArgs a, LuaValueList&)
                 {
                     const int index = a.integer(1);
                     const std::string &source = a.string(2), &target = a.string(3), &player = a.string(4);
                     const bool inverse = a.boolean(5);
                     // The index is checked before any store access, so a bad index throws without
                     // touching anything.
                     if (index < 0 || static_cast<size_t>(index) >= fMidiFilterMaps.size())
                         throw noSuchEntry("filter map", index);
                     const int lengthId = Model::nameToIdThrowOnFail(fStore, (player + "_LengthPPQ").c_str());
                     // The player's "<player>_LengthPPQ" value is truncated to an int and used as
                     // the block length for the filter.
                     const int length = Model::truncateToInt(fStore->getFloat(lengthId));
                     std::vector<cMidiEvent> events =
                         readEvents(fStore, Model::nameToIdThrowOnFail(fStore, source.c_str()));
                     const int targetId = Model::nameToIdThrowOnFail(fStore, target.c_str());
                     cMidiFilterMapWithModel& map = *fMidiFilterMaps[static_cast<size_t>(index)];
                     // The events are filtered in place and then written to the target blob, which
                     // may be the same blob as the source.
                     map.dispatch();
                     map.getFilter()->processBlock(length, static_cast<int>(events.size()), events.data(),
                                                   inverse);
                     writeEvents(fStore, targetId, events);
                 });
    addProcedure("processMidiFile",
                 [this](tArgs a, LuaValueList&)
                 {
                     const LuaValueMap& table = a.table(1);
                     const std::string &source = a.string(2), &target = a.string(3), &player = a.string(4);
                     cTransformSettings settings;
                     for (const auto& [key, value] : table)
                     {
                         // Every key must be a string that names a known setting; any other key
                         // throws before the store is read or written.
                         const int setting = key.type() == LUA_TSTRING
                                                 ? cTransformSettings::find(key.asString().c_str())
                                                 : -1;
                         if (setting == -1)
                             QRV_THROW(std::runtime_error("processMidiFile paramparse Failed!"));
                         // A value that is not finite keeps the setting's default.
                         const float number = cProcArgs({LuaValue(), value}).single(1);
                         if (std::isfinite(number))
                             settings.fValues[setting] = number;
                     }
                     const int lengthId = Model::nameToIdThrowOnFail(fStore, (player + "_LengthPPQ").c_str());
                     float length = fStore->getFloat(lengthId);
                     std::vector<cMidiEvent> events =
                         readEvents(fStore, Model::nameToIdThrowOnFail(fStore, source.c_str()));
                     const int targetId = Model::nameToIdThrowOnFail(fStore, target.c_str());
                     // ResizeEvents can change the length, so the new value is written back to the
                     // player's LengthPPQ along with the events.
                     cZRGUISequencerData::ResizeEvents(length, events, settings, 4, 4);
                     fStore->setFloat(lengthId, length);
                     writeEvents(fStore, targetId, events);
                 });
    addProcedure("setMidiFile",
                 [this](tArgs a, LuaValueList&)
                 {
                     const LuaValueMap& table = a.table(1);
                     const std::string& player = a.string(2);
                     // The slot is optional and defaults to 1, as it does in the other procedures
                     // that send to a player.
                     const int slot = a.integer(3, 1);
                     cMidiFile file;
                     LuaTableToMidiFile(table, file);
                     toPlayer(file, *fStore, player, slot);
                 });
    addProcedure("saveMidiFile",
                 [this](tArgs a, LuaValueList&)
                 {
                     const std::string &domain = a.string(1), &name = a.string(2);
                     cMidiFile file;
                     LuaTableToMidiFile(a.table(3), file);
                     saveMidiBytes(fProcedures.globals(), domain.c_str(), name, file, 0, nullptr);
                 });
    // Arguments come in two shapes. With a boolean at position 3, positions 1 and 2 are a resource
    // domain and name, and 3 is its flag, so an optional player is at 4 and its slot at 5.
    // Otherwise position 1 is a file path, with the player at 2 and the slot at 3. For example
    // ("/x.mid", "P1") gives used=1, player "P1" and slot 1.
    auto load = [this](tArgs a, LuaValueList& oResults, bool iToHex)
    {
        std::vector<uint8_t> bytes;
        int used = 0;
        if (a.count() >= 4 && a.at(3).type() == LUA_TBOOLEAN)
        {
            const std::string &domain = a.string(1), &name = a.string(2);
            fProcedures.globals().getRawResource(domain.c_str(), name.c_str(), a.boolean(3), bytes);
            if (!bytes.empty())
                bytes.pop_back(); // the zero the globals append
            used = 3;
        }
        else if (a.count() >= 2)
        {
            bytes = readMidiPath(a.string(1));
            used = 1;
        }
        cMidiFile file;
        bool read = false;
        if (!bytes.empty())
        {
            cMidiParserReadStreamMem stream(static_cast<int>(bytes.size()), bytes.data());
            // ReadSMF returns 0 on success. A file with two or more tracks is merged into one
            // using kMergeMaskWithoutChannel10.
            read = file.ReadSMF(stream) == 0;
            if (read && file.tracks.size() >= 2)
                file.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
        }
        if (iToHex)
        {
            // The hex form returns nil for a file that could not be read and does not look at any
            // player argument.
            if (!read)
            {
                oResults.push_back(LuaValue());
                return;
            }
            std::vector<char> text;
            cMidiParserWriteTextMem stream(text);
            file.WriteSMF(&stream, 0, nullptr);
            oResults.push_back(LuaValue(std::string(text.begin(), text.end())));
            return;
        }
        if (a.has(used + 1))
        {
            // When a player is given, the file goes to that player's model and the script gets
            // nothing back.
            const std::string& player = a.string(used + 1);
            toPlayer(file, *fStore, player, a.integer(used + 2, 1));
            return;
        }
        if (!read)
        {
            oResults.push_back(LuaValue());
            return;
        }
        // Without a player the script gets nil for an unreadable file, or the file as a Lua table.
        LuaValueMap table;
        MidiFileToLuaTable(file, table);
        oResults.push_back(LuaValue(std::move(table)));
    };
    // Both procedures hold a copy of the same load lambda and differ only in the hex flag.
    addProcedure("loadMidiFile", [load](tArgs a, LuaValueList& oResults) { load(a, oResults, false); });
    addProcedure("loadMidiFileToHex", [load](tArgs a, LuaValueList& oResults) { load(a, oResults, true); });
    addProcedure("setTextMidiFile",
                 [this](tArgs a, LuaValueList&)
                 {
                     const std::string &source = a.string(1), &player = a.string(2);
                     const int slot = a.integer(3, 1);
                     toPlayer(fileFromHexText(fStore, source), *fStore, player, slot);
                 });
    addProcedure("saveMidiFileFromHex",
                 [this](tArgs a, LuaValueList&)
                 {
                     const std::string &source = a.string(1), &name = a.string(2);
                     const std::string trackName = a.string(3, std::string());
                     const cMidiFile file = fileFromHexText(fStore, source);
                     // Giving a track name sets kWriteFirstTrackName together with that name. The
                     // file is always saved in the "user" domain.
                     const bool named = !trackName.empty();
                     saveMidiBytes(fProcedures.globals(), "user", name, file,
                                   named ? cMidiFile::kWriteFirstTrackName : 0,
                                   named ? trackName.c_str() : nullptr);
                 });
    addProcedure("sendMidiEvent",
                 [this](tArgs a, LuaValueList&)
                 {
                     const std::string& blob = a.string(1);
                     cMidiEvent event;
                     event.fTime = a.integer(2);
                     // Only the low 8 bits of each value are kept, so 0x190 is stored as 0x90.
                     event.fStatus = static_cast<uint8_t>(a.integer(3) & 0xFF);
                     event.fData1 = static_cast<uint8_t>(a.integer(4) & 0xFF);
                     event.fData2 = static_cast<uint8_t>(a.integer(5) & 0xFF);
                     const int id = Model::nameToIdThrowOnFail(fStore, blob.c_str());
                     // The whole blob is read and rewritten for each call, and the event is
                     // appended at the end without sorting by time.
                     std::vector<cMidiEvent> events = readEvents(fStore, id);
                     events.push_back(event);
                     writeEvents(fStore, id, events);
                 });
}

void cGUIMidi::followRecording()
{
    cMidiTrack& track = fRecordingMidiFile.tracks[0];
    // Recording is on while "RecordingMidi" is above 0.5, and only a change from the previous call
    // starts or stops it.
    const bool recording = fStore->getFloat(fRecordingMidiId) > 0.5f;
    if (recording != fRecording)
    {
        if (recording)
            track.events.clear();
        else
        {
            const int tempoId = Model::findOrCreateFloatObject(fStore, "HostTempo", 120.0f);
            // The tempo comes from "HostTempo", which is created at 120 if it is missing, and is
            // converted by recordingTempoFromBPM.
            fRecordingMidiFile.microsecondsPerQuarterNote = recordingTempoFromBPM(fStore->getFloat(tempoId));
            std::vector<char> hex;
            // Text is only written when the recording holds a note-on, and its first event is
            // moved to time 0; otherwise the stored text is empty.
            if (fRecordingMidiFile.ContainsNoteOn())
            {
                track.events[0].fTime = 0;
                cMidiParserWriteTextMem out(hex);
                fRecordingMidiFile.WriteSMF(&out, 0, nullptr);
            }
            // The placeholder in between makes each stop a change of value, even when two
            // recordings give the same text, both empty for example.
            fStore->setString(fRecordedMidiTextId, "force notification", -1);
            fStore->setString(fRecordedMidiTextId, std::string(hex.begin(), hex.end()).c_str(), -1);
        }
        fRecording = recording;
    }
    // Events are only gathered while recording, and only when the globals provide a scratch pad.
    if (!fRecording)
        return;
    std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    std::shared_ptr<iMidiScratchPad> pad = globals ? globals->getMidiScratchPad() : nullptr;
    if (!pad)
        return;
    cMidiEvent event;
    while (pad->pop(&event))
    {
        // Until the first note-on arrives, note-offs are dropped and every kept event, including
        // that note-on, gets time 0. For example, popping 0x80 then 0xB0 then 0x90 drops the
        // first, keeps the other two at time 0, and lets later events keep their own times.
        if (track.events.empty())
            fWaitingForFirstNote = true;
        if (fWaitingForFirstNote)
        {
            if ((event.fStatus & 0xF0) == 0x80)
                continue;
            if ((event.fStatus & 0xF0) == 0x90)
                fWaitingForFirstNote = false;
            event.fTime = 0;
        }
        track.events.push_back(event);
    }
}
