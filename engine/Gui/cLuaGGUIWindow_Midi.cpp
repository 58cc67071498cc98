// The MIDI procedures (files, script tables, hexadecimal text, player slots, event blobs, filter maps,
// the offline transform) and the beats-database procedures.
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/cProcArgs.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "midi/MidiFileLuaTable.h"
#include "midi/MidiParserStreams.h"
#include "midi/cZRGUISequencerData.h"
#include "midi/cZRSequencerData.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace
{
// A path given to loadMidiFile is opened as given; only regular files up to this size are read.
constexpr long long kMaxMidiFileBytes = 16LL << 20;

// The file's bytes; none for anything but a readable regular file of 1 to kMaxMidiFileBytes bytes.
std::vector<uint8_t> readMidiPath(const std::string& iPath)
{
    // An empty vector is the single failure result, for a bad path, a wrong file type or size, or
    // a failed open.
    std::vector<uint8_t> bytes;
    struct stat status
    {
    };
    // c_str() stops at an embedded NUL, so such a path would open a different file than the one
    // given. The size must lie between 1 and 16 MiB (16777216 bytes).
    if (iPath.find('\0') != std::string::npos || ::stat(iPath.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode) || status.st_size <= 0 || status.st_size > kMaxMidiFileBytes)
        return bytes;
    std::FILE* file = std::fopen(iPath.c_str(), "rb");
    if (!file)
        return bytes;
    bytes.resize(static_cast<size_t>(status.st_size));
    // Shrinking to what fread returned means a file that became shorter after stat yields only the
    // bytes really read, with no zero-filled tail.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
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
    // The event array's raw bytes are stored as one blob string of explicit length; an empty
    // vector stores length 0.
    iStore->setString(iId, iEvents.data(), static_cast<int>(iEvents.size() * sizeof(cMidiEvent)));
}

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
    // The named parameter must exist; an unknown name throws before anything is parsed.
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
    // The file is written into memory first, so a write that produces nothing throws before any
    // resource is saved.
    cMidiParserWriteStreamMem stream(bytes);
    iFile.WriteSMF(&stream, iFlags, iTrackName);
    if (bytes.empty())
        QRV_THROW(std::runtime_error("SaveMidiFile Failed!"));
    iGlobals.saveRawResource(iDomain, iName.c_str(), false, bytes.data(), static_cast<int>(bytes.size()));
}

// The C library's strtol with base 2 on a 32-bit long: blanks, a sign, binary digits, clamped.
int32_t binaryPattern(const std::string& iText)
{
    // Example: " -101" skips the blank, notes the sign, reads 5 and returns -5. "12" stops at the
    // 2 and gives 1, and text with no digits gives 0.
    size_t i = 0;
    while (i < iText.size() && std::isspace(static_cast<unsigned char>(iText[i])))
        ++i;
    bool negative = false;
    if (i < iText.size() && (iText[i] == '+' || iText[i] == '-'))
        negative = iText[i++] == '-';
    long long value = 0;
    for (; i < iText.size() && (iText[i] == '0' || iText[i] == '1'); ++i)
        value = std::min<long long>(value * 2 + (iText[i] - '0'), 1LL << 32);
    value = negative ? -value : value;
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

const cDBRowBeats& beatRow(const cDBBeats& iBeats, int iRow)
{
    // Negative or past-the-end rows throw noSuchEntry rather than index out of range.
    if (iRow < 0 || static_cast<size_t>(iRow) >= iBeats.GetRows().size())
        throw noSuchEntry("beat row", iRow);
    return iBeats.GetRows()[static_cast<size_t>(iRow)];
}
} // namespace

void cLuaGGUIWindow::registerMidiProcedures()
{
    using tArgs = const cProcArgs&;
    addProcedure("createMidiFilterMap",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const std::string &name = a.string(1), &mapText = a.string(2);
                     // The map is given the name plus "_". Maps are only appended here, so a
                     // returned index stays valid.
                     fMidiFilterMaps.push_back(
                         std::make_shared<cMidiFilterMapWithModel>(fStore, name + "_", mapText));
                     // The zero-based index returned is what filterMapMidiFile takes as its first
                     // argument.
                     oResults.push_back(LuaValue(static_cast<int>(fMidiFilterMaps.size()) - 1));
                 });
    addProcedure("filterMapMidiFile",
                 [this](tArgs a, LuaValueList&)
                 {
                     const int index = a.integer(1);
                     const std::string &source = a.string(2), &target = a.string(3), &player = a.string(4);
                     const bool inverse = a.boolean(5);
                     // An index outside the list throws before any name is resolved or any blob is
                     // touched.
                     if (index < 0 || static_cast<size_t>(index) >= fMidiFilterMaps.size())
                         throw noSuchEntry("filter map", index);
                     const int lengthId = Model::nameToIdThrowOnFail(fStore, (player + "_LengthPPQ").c_str());
                     // The player's _LengthPPQ float, truncated to an int, is the block length the
                     // filter processes.
                     const int length = Model::truncateToInt(fStore->getFloat(lengthId));
                     std::vector<cMidiEvent> events =
                         readEvents(fStore, Model::nameToIdThrowOnFail(fStore, source.c_str()));
                     // All three names are resolved before the filter runs, so a bad target throws
                     // with nothing written. Source and target may name the same blob, because the
                     // events are read in full first.
                     const int targetId = Model::nameToIdThrowOnFail(fStore, target.c_str());
                     cMidiFilterMapWithModel& map = *fMidiFilterMaps[static_cast<size_t>(index)];
                     map.dispatch();
                     // The filter works on the events in place as one block; the changed vector is
                     // then written to the target.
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
                         // Only string keys naming a known setting are accepted; any other key
                         // throws, leaving the length and the target untouched.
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
                     // The length is passed by reference to ResizeEvents and written back, so the
                     // player's _LengthPPQ follows any change the resize makes.
                     float length = fStore->getFloat(lengthId);
                     std::vector<cMidiEvent> events =
                         readEvents(fStore, Model::nameToIdThrowOnFail(fStore, source.c_str()));
                     const int targetId = Model::nameToIdThrowOnFail(fStore, target.c_str());
                     cZRGUISequencerData::ResizeEvents(length, events, settings, 4, 4);
                     fStore->setFloat(lengthId, length);
                     writeEvents(fStore, targetId, events);
                 });
    addProcedure("setMidiFile",
                 [this](tArgs a, LuaValueList&)
                 {
                     const LuaValueMap& table = a.table(1);
                     const std::string& player = a.string(2);
                     // The player slot defaults to 1 when the argument is absent.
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
                     // This saves without flags and without a track name, into the domain the
                     // script gives.
                     saveMidiBytes(procGlobals(), domain.c_str(), name, file, 0, nullptr);
                 });
    auto load = [this](tArgs a, LuaValueList& oResults, bool iToHex)
    {
        std::vector<uint8_t> bytes;
        int used = 0;
        // There are two argument shapes. If position 3 holds a boolean, positions 1 to 3 are
        // domain, name and flag for the globals' resource. Otherwise position 1 is a file path.
        // `used` records how many positions were consumed so an optional player can follow.
        if (a.count() >= 4 && a.at(3).type() == LUA_TBOOLEAN)
        {
            const std::string &domain = a.string(1), &name = a.string(2);
            procGlobals().getRawResource(domain.c_str(), name.c_str(), a.boolean(3), bytes);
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
            // ReadSMF returning 0 means success. Only a successfully read file with two or more
            // tracks is merged.
            read = file.ReadSMF(stream) == 0;
            if (read && file.tracks.size() >= 2)
                file.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
        }
        if (iToHex)
        {
            // In hex mode a failed read returns nil; otherwise the whole file is rewritten as
            // hexadecimal text and returned as one string.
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
        // When a player name follows the consumed arguments, the file goes to that player (slot
        // defaulting to 1) and nothing is returned.
        if (a.has(used + 1))
        {
            const std::string& player = a.string(used + 1);
            toPlayer(file, *fStore, player, a.integer(used + 2, 1));
            return;
        }
        // Without a player, a failed read returns nil and a successful one returns the file as a
        // script table.
        if (!read)
        {
            oResults.push_back(LuaValue());
            return;
        }
        LuaValueMap table;
        MidiFileToLuaTable(file, table);
        oResults.push_back(LuaValue(std::move(table)));
    };
    // The two procedures share the same loader and differ only in the hex flag.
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
                     // The track name is optional; an empty name writes neither the name flag nor
                     // a name.
                     const std::string trackName = a.string(3, std::string());
                     const cMidiFile file = fileFromHexText(fStore, source);
                     const bool named = !trackName.empty();
                     // Saves from hex text always go to the "user" domain.
                     saveMidiBytes(procGlobals(), "user", name, file,
                                   named ? cMidiFile::kWriteFirstTrackName : 0,
                                   named ? trackName.c_str() : nullptr);
                 });
    addProcedure("sendMidiEvent",
                 [this](tArgs a, LuaValueList&)
                 {
                     const std::string& blob = a.string(1);
                     cMidiEvent event;
                     event.fTime = a.integer(2);
                     // Each of status and data keeps only its low 8 bits: 0x190 is stored as 0x90.
                     event.fStatus = static_cast<uint8_t>(a.integer(3) & 0xFF);
                     event.fData1 = static_cast<uint8_t>(a.integer(4) & 0xFF);
                     event.fData2 = static_cast<uint8_t>(a.integer(5) & 0xFF);
                     const int id = Model::nameToIdThrowOnFail(fStore, blob.c_str());
                     // Appending reads the whole blob, adds one event and writes the whole blob
                     // back; the blob's name must exist.
                     std::vector<cMidiEvent> events = readEvents(fStore, id);
                     events.push_back(event);
                     writeEvents(fStore, id, events);
                 });
}

void cLuaGGUIWindow::registerBeatsProcedures()
{
    using tArgs = const cProcArgs&;
    addProcedure("addBeatToDB",
                 [this](tArgs a, LuaValueList&)
                 {
                     cDBRowBeats row;
                     // Positions 1 to 17 map in a fixed order onto the row's fields; the three
                     // velocity patterns are parsed from binary text.
                     row.group = a.string(1);
                     row.variant = a.string(2);
                     row.library = a.string(3);
                     row.category = a.string(4);
                     row.timeSign = a.string(5);
                     row.tempo = a.single(6);
                     row.isBeat = a.boolean(7);
                     row.isFill = a.boolean(8);
                     row.swing = a.single(9);
                     row.complexity = a.single(10);
                     row.intensity = a.single(11);
                     row.hhType = HHTypeNameToId(a.string(12));
                     row.snType = SNTypeNameToId(a.string(13));
                     row.hhVelocityPattern = binaryPattern(a.string(14));
                     row.snVelocityPattern = binaryPattern(a.string(15));
                     row.kkVelocityPattern = binaryPattern(a.string(16));
                     row.isFavorite = a.boolean(17);
                     fBeats.AppendRow(row);
                 });
    addProcedure("getBeatFromDB",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const cDBRowBeats& row = beatRow(fBeats, a.integer(1));
                     auto pattern = [](int32_t iPattern)
                     { return LuaValue(static_cast<double>(static_cast<uint32_t>(iPattern))); };
                     LuaValueMap table;
                     table[LuaValue("Group")] = LuaValue(row.group);
                     table[LuaValue("Variant")] = LuaValue(row.variant);
                     table[LuaValue("Library")] = LuaValue(row.library);
                     table[LuaValue("Category")] = LuaValue(row.category);
                     table[LuaValue("TimeSign")] = LuaValue(row.timeSign);
                     table[LuaValue("Tempo")] = LuaValue(row.tempo);
                     table[LuaValue("IsBeat")] = LuaValue(row.isBeat);
                     table[LuaValue("IsFill")] = LuaValue(row.isFill);
                     table[LuaValue("Swing")] = LuaValue(row.swing);
                     table[LuaValue("Complexity")] = LuaValue(row.complexity);
                     table[LuaValue("Intensity")] = LuaValue(row.intensity);
                     const char* hh = HHTypeIdToName(row.hhType);
                     const char* sn = SNTypeIdToName(row.snType);
                     // A type id with no name becomes an empty string rather than nil.
                     table[LuaValue("HH_Type")] = LuaValue(hh ? hh : "");
                     table[LuaValue("SN_Type")] = LuaValue(sn ? sn : "");
                     table[LuaValue("HH_Vel")] = pattern(row.hhVelocityPattern);
                     table[LuaValue("SN_Vel")] = pattern(row.snVelocityPattern);
                     table[LuaValue("KK_Vel")] = pattern(row.kkVelocityPattern);
                     table[LuaValue("IsFavorite")] = LuaValue(row.isFavorite);
                     oResults.push_back(LuaValue(std::move(table)));
                 });
    addProcedure("doBeatsDBQuery", [this](tArgs a, LuaValueList&) { fBeats.RunQuery(fStore, a.string(1)); });
    addProcedure("getBeatVariants",
                 [this](tArgs a, LuaValueList&)
                 {
                     const std::string& prefix = a.string(1);
                     const int row = a.integer(2);
                     // This call only validates the row, so a bad row throws before ListVariants
                     // writes anything.
                     beatRow(fBeats, row);
                     fBeats.ListVariants(fStore, prefix, row);
                 });
    addProcedure("getBeatFileName", [this](tArgs a, LuaValueList& oResults)
                 { oResults.push_back(LuaValue(beatRow(fBeats, a.integer(1)).fileName)); });
    addProcedure("setBeatIsFavorite",
                 [this](tArgs a, LuaValueList&)
                 {
                     const int row = a.integer(1);
                     const bool favorite = a.boolean(2);
                     // Again only validation: a bad row throws before SetIsFavorite changes
                     // anything.
                     beatRow(fBeats, row);
                     fBeats.SetIsFavorite(row, favorite);
                 });
    addProcedure("getBeatsDBCategories",
                 [this](tArgs, LuaValueList& oResults)
                 {
                     LuaValueMap list;
                     // Categories come back as a list of one-element tables starting at 1, e.g.
                     // {{"a"}, {"b"}}; no categories gives an empty table.
                     int i = 1;
                     for (const std::string& category : fBeats.GetCategories())
                     {
                         LuaValueMap entry;
                         entry[LuaValue(1)] = LuaValue(category);
                         list[LuaValue(i++)] = LuaValue(std::move(entry));
                     }
                     oResults.push_back(LuaValue(std::move(list)));
                 });
}
