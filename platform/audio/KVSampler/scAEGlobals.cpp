/*
 * Parses a block's KVSampler text, a table of three sections separated by rows whose first cell is
 * "---", into the kit held by scAEGlobals. cRowCursor walks the non-empty rows once, in order. The
 * port section names the kit channels, the slot section routes each slot's sample positions to
 * those channels, and the keymap section gives rows that are kept per MIDI note. Every error
 * leaves as an xZRFormatException; ThrowAt also names the cell. Stroke types are numbered per
 * slot, and rows are copied into the fixed per-note arrays, only after the whole table has been
 * read.
 */
#include "platform/audio/KVSampler/scAEGlobals.h"

#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"
#include "platform/common/cZRTable.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

namespace
{

const char* const kNoteMessage = "Invalid keymap file format (invalid / missing midi-note column)";

[[noreturn]] void ThrowFormat(const std::string& iText)
{
    QRV_THROW(xZRFormatException(iText));
    throw xZRFormatException(iText); // not reached: QRV_THROW leaves with the exception
}

// Appends the table's row and column text to the message, so the error points at the offending
// cell.
[[noreturn]] void ThrowAt(const std::string& iText, int iRow, int iColumn)
{
    ThrowFormat(iText + cZRTable::CalcRowColumnString(iRow, iColumn));
}

// Walks the non-empty rows of the table.
struct cRowCursor
{
    const cZRTable& fTable;
    // Starts at -1, so the first Next lands on row 0.
    int fRow = -1;

    // The next row with cells; false at the end of the table.
    bool Next()
    {
        for (++fRow; fRow < fTable.GetNumRows(); ++fRow)
            if (fTable.GetNumColumns(fRow) > 0)
                return true;
        return false;
    }
    // The next row of a section with its first cell; false at the section's "---" (oEnded set) or at the
    // end of the table.
    bool NextOfSection(std::string& oFirst, bool& oEnded)
    {
        if (!Next())
            return false;
        oFirst = fTable.GetRequiredString(fRow, 0, "-");
        oEnded = oFirst == "---";
        return !oEnded;
    }
    // Whether a row with cells follows, without moving.
    bool HasMore() const
    {
        for (int r = fRow + 1; r < fTable.GetNumRows(); ++r)
            if (fTable.GetNumColumns(r) > 0)
                return true;
        return false;
    }
};

// A cell that is blank or holds "-" counts as not given.
bool IsOptionalEmpty(const std::string& iText)
{
    return iText.empty() || iText == "-";
}

// A group cell: one letter A..Z of either case, or empty / "-" for none.
int ParseGroup(const std::string& iText, int iRow, int iColumn)
{
    // Returns the upper-case character code, so "b" and "B" both give 66. A result of 0 means no
    // group, and no letter can produce 0.
    if (IsOptionalEmpty(iText))
        return 0;
    const int c = std::toupper(static_cast<unsigned char>(iText[0]));
    // Texts of two or more characters, such as "AB", are refused even though their first letter
    // would pass.
    if (iText.size() != 1 || c < 'A' || c > 'Z')
        ThrowAt("Invalid keymap file format (invalid group)", iRow, iColumn);
    return c;
}

// Reads "CC<n> [INV] [GAMMA <g>]". For "CC7 INV GAMMA 2.0", the space is found at index 3, the
// controller is 7, INV sets invert, and 2.0 becomes the gamma. "CC64" with nothing after it fails
// because no space follows the number.
void ParseControllerGain(const std::string& iText, cAEKeymapEntry& ioEntry)
{
    if (iText.size() < 3 || iText.compare(0, 2, "CC") != 0)
        ThrowFormat("Invalid keymap file format (CCGain must start with CC)");
    size_t space = 0;
    // The number has one to three digits, so its ending space can only stand at index 3, 4 or 5;
    // the first of these that holds a space is used.
    for (size_t at : {size_t(3), size_t(4), size_t(5)})
        if (iText.size() > at && iText[at] == ' ')
        {
            space = at;
            break;
        }
    if (space == 0)
        ThrowFormat("Invalid keymap file format (CCGain: expected space 1)");
    int32_t controller = 0;
    // The trigger reads a 128-entry controller table: other numbers are refused like non-numbers.
    if (!StringToInt(iText.substr(2, space - 2), controller) || controller < 0 || controller > 127)
        ThrowFormat("Invalid keymap file format (CCGain: invalid CC number)");
    ioEntry.fGainController = controller;
    std::string rest = iText.substr(space + 1);
    if (rest.compare(0, 3, "INV") == 0)
    {
        ioEntry.fGainInvert = true;
        rest.erase(0, 3);
        // After INV, either nothing or exactly one space before GAMMA may follow, so "INVX" is
        // refused.
        if (!rest.empty())
        {
            if (rest[0] != ' ')
                ThrowFormat("Invalid keymap file format (CCGain: expected space 2)");
            rest.erase(0, 1);
        }
    }
    if (!rest.empty())
    {
        if (rest.compare(0, 6, "GAMMA ") != 0)
            ThrowFormat("Invalid keymap file format (CCGain: expected \"GAMMA \")");
        double gamma = 0;
        if (!StringToDouble(rest.substr(6), gamma))
            ThrowFormat("Invalid keymap file format (CCGain: invalid CC number)");
        ioEntry.fGainGamma = float(gamma);
    }
}

} // namespace

// Every position starts routed to the kit channel with its own number; LoadKeymap later sets all
// 17 positions for each slot row.
cAEKPSlot::cAEKPSlot(int iIndex, int iVoiceStealingGroup, const std::string& iName)
    : fIndex(iIndex), fVoiceStealingGroup(iVoiceStealingGroup), fName(iName)
{
    for (int p = 0; p < kAENumSlotPositions; ++p)
        fChannelMap[size_t(p)] = p;
}

// A stroke-type index of -1 in the first cell marks a note's list as empty until LoadKeymap fills
// it.
scAEGlobals::scAEGlobals()
{
    for (auto& note : fKeymap)
        for (auto& cell : note)
        {
            cell.fStrokeTypeIndex = -1;
            cell.fVoiceStealingGroup = -1;
        }
}

void scAEGlobals::LoadKeymap(const Block::cBlockSpec& iSpec, std::vector<std::string>& ioMixerChannelNames)
{
    cZRTable table;
    cZRTable::Parse(iSpec.fArgs.c_str(), table);
    cRowCursor rows{table};

    // Output port section.
    const int titleRow = rows.Next() ? rows.fRow : table.GetNumRows();
    // When the text has no non-empty row, the title is looked up one past the last row.
    if (table.GetRequiredString(titleRow, 0,
                                "Invalid KVSampler file format, non empty line with empty first item before "
                                "first entry") != "OutPortName")
        ThrowFormat("Invalid KVSampler file format (expected OutPortName)");
    bool ended = false;
    std::string name;
    // Each port row holds a name, a channel count n, then n channel names in columns 2 .. n+1.
    while (rows.NextOfSection(name, ended))
    {
        const int r = rows.fRow;
        cAEPortSpec port;
        port.fName = name;
        port.fNumChannels =
            table.GetRequiredInt(r, 1, "Missing specification of number of Channels in KVSampler Port spec");
        for (int k = 1; k <= port.fNumChannels; ++k)
        {
            const std::string channel = table.GetRequiredString(
                r, k + 1, "Missing specification of ChannelName in KVSampler Port spec");
            // Kit channel indexes are given out in order of first appearance across all ports.
            // Ports "Main 2 L R" then "Aux 1 L" give L=0 and R=1, and Aux's single channel reuses
            // 0.
            auto found = fChannelNames.find(channel);
            if (found == fChannelNames.end())
                found = fChannelNames.emplace(channel, int(fChannelNames.size())).first;
            port.fChannels.push_back(found->second);
        }
        fPortSpecs.push_back(std::move(port));
    }
    // A marker followed only by empty rows is the same as a marker in the last row.
    if (!ended || !rows.HasMore())
        ThrowFormat("Missing start of KPSlot configuration section (expexted ---)");

    // KPSlot configuration section.
    rows.Next();
    const int slotTitle = rows.fRow;
    const std::string first = table.GetRequiredString(slotTitle, 0, "-");
    if (first != "SampleSetName" && first != "KPSlotName")
        ThrowFormat("Invalid KVSampler file format (expected SampleSetName or KPSlotName)");
    if (table.GetRequiredString(slotTitle, 1, "-") != "VoiceStealingGroup")
        ThrowFormat("Invalid KVSampler file format (expected VoiceStealingGroup)");
    if (table.GetRequiredString(slotTitle, 2, "-") != "MonoMix")
        ThrowFormat("Invalid KVSampler file format (expected MonoMix)");
    // Only names appended by this call count toward the eight-pair limit and toward numPairs.
    const size_t mixerBase = ioMixerChannelNames.size();
    // From column 3, the title names stereo pairs as X_L then X_R. "Close_L Close_R Room_L Room_R"
    // appends Close and Room, which makes numPairs 2.
    for (int c = 3; c < table.GetNumColumns(slotTitle); ++c)
    {
        const std::string header = table.GetRequiredString(slotTitle, c, "not used");
        const bool left = (c - 3) % 2 == 0;
        if (header.size() >= 3 && header.compare(header.size() - 2, 2, left ? "_L" : "_R") != 0)
            ThrowFormat("Invalid KVSampler file format (expected column naming ending with _R or _L)");
        const std::string base = header.size() >= 2 ? header.substr(0, header.size() - 2) : std::string();
        if (left)
        {
            // A slot has eight stereo channels: a ninth pair has nowhere to go.
            if (int(ioMixerChannelNames.size() - mixerBase) == kAEMaxMixerChannels)
                ThrowAt("Invalid KVSampler file format (more than 8 mixer channels)", slotTitle, c);
            ioMixerChannelNames.push_back(base);
        }
        else if (ioMixerChannelNames.size() == mixerBase || ioMixerChannelNames.back() != base)
            ThrowFormat("Invalid KVSampler file format (expected matching columns)");
    }
    const int numPairs = int(ioMixerChannelNames.size() - mixerBase);

    std::map<std::string, int> groups;
    ended = false;
    while (rows.NextOfSection(name, ended))
    {
        const int r = rows.fRow;
        const std::string vsg = table.GetRequiredString(r, 1, "Missing column for voice stealing group");
        // Voice stealing groups are numbered by first appearance in the slot rows, and a name is
        // appended each time a new group appears.
        const int group = groups.emplace(vsg, int(groups.size())).first->second;
        if (int(fVoiceStealingGroupNames.size()) < int(groups.size()))
            fVoiceStealingGroupNames.push_back(vsg);
        auto slot = std::make_shared<cAEKPSlot>(int(fKPSlots.size()), group, name);
        // Position p is read from column p+2. MonoMix gives position 0, and the title's pair j
        // gives positions 2j+1 and 2j+2 from columns 2j+3 and 2j+4.
        for (int p = 0; p < kAENumSlotPositions; ++p)
        {
            if (!table.HasCell(r, p + 2))
            {
                // A missing cell keeps position p on kit channel p when the kit has that many
                // channels. With 4 kit channels, position 2 maps to 2 and position 5 maps to -1.
                slot->fChannelMap[size_t(p)] = GetNumChannels() > p ? p : -1;
                continue;
            }
            const std::string ref = table.GetRequiredString(r, p + 2, "-not used-");
            // Position p needs pair (p-1)/2 in the title. Position 3, for example, needs two
            // pairs, and even the mono position needs one pair.
            const bool hasPair = p == 0 ? numPairs >= 1 : numPairs > (p - 1) / 2;
            char text[512];
            if (!hasPair)
            {
                std::snprintf(text, sizeof(text),
                              "Could not map Channel:%d (ChannelRef:%s), missing ChannelName in header! "
                              "(KPSlot Configuration)",
                              p, ref.c_str());
                ThrowFormat(text);
            }
            // The cell names a kit channel from the port section, not a title column.
            const auto found = fChannelNames.find(ref);
            if (found == fChannelNames.end())
            {
                std::snprintf(text, sizeof(text), "Missing Channel:%d ChannelRef:%s in KPSlot Configuration",
                              p, ref.c_str());
                ThrowFormat(text);
            }
            slot->fChannelMap[size_t(p)] = found->second;
        }
        fKPSlots.push_back(slot);
    }
    if (!ended || !rows.HasMore())
        ThrowFormat("Missing start of keymap section (expexted ---)");

    // Keymap section: the title row is skipped whatever it holds.
    rows.Next();
    // Holds each slot's stroke-type texts, sorted and without repeats; their order becomes the
    // slot-local index.
    std::vector<std::set<std::string>> strokeTypes(fKPSlots.size());
    int rowsPerNote[128] = {};
    while (rows.Next())
    {
        const int r = rows.fRow;
        cAEKeymapEntry entry;
        std::string noteText = table.GetRequiredString(r, 0, kNoteMessage);
        // A note in parentheses, such as "(36)", marks a secondary row.
        if (noteText.size() > 1 && noteText.front() == '(' && noteText.back() == ')')
        {
            noteText = noteText.substr(1, noteText.size() - 2);
            entry.fSecondary = true;
        }
        int32_t value = 0;
        if (!StringToInt(noteText, value))
            ThrowAt(kNoteMessage, r, 0);
        int note = value;
        // Values above 128 carry a MIDI channel in the thousands: 10036 gives channel 10 and note
        // 36. 1128 gives note 128 and is refused below, as is 128 itself.
        if (value > 128)
        {
            entry.fMidiChannel = value / 1000;
            note = value % 1000;
        }
        // Only MIDI notes index the keymap.
        if (note < 0 || note > 127)
            ThrowAt(kNoteMessage, r, 0);
        const std::string slotText = table.GetRequiredString(
            r, 1, "Invalid keymap file format (invalid / missing kit-piece slot column)");
        const std::string strokeType = table.GetRequiredString(
            r, 2, "Invalid keymap file format (invalid / missing stroke type column)");
        const std::string ownText = table.GetString(r, 3, "");
        const std::string chokeText = table.GetString(r, 4, "");
        const std::string gainText = table.GetString(r, 5, "");
        const std::string controllerText = table.GetString(r, 6, "");

        int slotIndex = -1;
        // The first slot with exactly that name is used.
        for (const auto& slot : fKPSlots)
            if (slot->fName == slotText)
            {
                slotIndex = slot->fIndex;
                break;
            }
        if (slotIndex < 0)
            ThrowAt("Invalid keymap file format (unknown kit-piece)", r, 1);
        if (strokeType.size() > size_t(kAEMaxStrokeTypeLength))
            ThrowAt("Invalid keymap file format (stroke type too long)", r, 2);
        strokeTypes[size_t(slotIndex)].insert(strokeType);
        entry.fSlotIndex = slotIndex;
        // Copies the terminator too; the length check above keeps the copy within the four bytes
        // of fStrokeType.
        std::memcpy(entry.fStrokeType, strokeType.c_str(), strokeType.size() + 1);

        // Three-digit stroke types get their own group per slot, channel and note. Slot 1, channel
        // 0, note 38 gives (17+2+0)*128+38 = 2470. These values start at 256, above the letter
        // codes 65..90, so they never share a lettered group. Only note 0 gets choke group 1;
        // every other note gets 0.
        const bool numeric = strokeType.size() == 3 &&
                             std::isdigit(static_cast<unsigned char>(strokeType[0])) &&
                             std::isdigit(static_cast<unsigned char>(strokeType[1])) &&
                             std::isdigit(static_cast<unsigned char>(strokeType[2]));
        if (numeric)
        {
            entry.fOwnGroup = (slotIndex * 17 + 2 + entry.fMidiChannel) * 128 + note;
            entry.fChokeGroup = note < 2 ? 1 - note : 0;
        }
        else
        {
            entry.fOwnGroup = ParseGroup(ownText, r, 3);
            std::string choke = chokeText;
            // A leading '<' on the choke cell sets fLevelFollows and is stripped before the letter
            // is read, so "<B" gives choke group 66.
            if (!choke.empty() && choke[0] == '<')
            {
                entry.fLevelFollows = true;
                choke.erase(0, 1);
            }
            entry.fChokeGroup = ParseGroup(choke, r, 4);
        }
        if (!IsOptionalEmpty(gainText))
            entry.fGainParamId = Model::findOrCreateFloatObject(iSpec.fStore, gainText.c_str(), 0.0f);
        if (!IsOptionalEmpty(controllerText))
            ParseControllerGain(controllerText, entry);
        // A note holds 24 rows; a file asking for more is refused rather than cut short.
        if (++rowsPerNote[note] > kAEKeymapRowsPerNote)
            ThrowAt("Invalid keymap file format (more than 24 rows for one midi-note)", r, 0);
        // Rows with the same note stay in file order within the multimap, and the per-note copy
        // below depends on that order.
        fKeymapRows.emplace(static_cast<signed char>(note), entry);
    }

    // Global ids follow the sorted set order, so fStrokeTypeIds[i] belongs to slot-local index i.
    // Without globals, every id is -1.
    for (size_t s = 0; s < fKPSlots.size(); ++s)
    {
        cAEKPSlot& slot = *fKPSlots[s];
        for (const std::string& text : strokeTypes[s])
            slot.fStrokeTypeIds.push_back(iSpec.fGlobals ? iSpec.fGlobals->strokeTypeNameToId(text) : -1);
        slot.fNumStrokeTypes = int(strokeTypes[s].size());
    }
    // Each note's rows fill its cells from 0 in file order. The stroke-type index is the text's
    // rank in its slot's sorted set: for a slot with "HIT" and "RIM", "RIM" gets 1. Cells past the
    // last row keep index -1.
    for (int note = 0; note < 128; ++note)
    {
        int k = 0;
        const auto range = fKeymapRows.equal_range(static_cast<signed char>(note));
        for (auto it = range.first; it != range.second; ++it, ++k)
        {
            cAEKeymapEntry cell = it->second;
            const auto& types = strokeTypes[size_t(cell.fSlotIndex)];
            cell.fStrokeTypeIndex = int(std::distance(types.begin(), types.find(cell.fStrokeType)));
            cell.fVoiceStealingGroup = fKPSlots[size_t(cell.fSlotIndex)]->fVoiceStealingGroup;
            fKeymap[size_t(note)][size_t(k)] = cell;
        }
    }
}
