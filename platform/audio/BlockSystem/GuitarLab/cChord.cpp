/*
 * Builds the chord database from CSV text, one chord per data row, with the chord's mask taken
 * from the row's first grip. Each chord is entered in the map under its root key and under its
 * bare mask, and a duplicate key keeps its first chord. Further grips with the row's mask join the
 * chord. Grips with another mask are set aside until every row is read. Each set-aside grip then
 * joins the chord holding its mask, unless that chord's fLink chain already has the same text;
 * failing that it becomes a "NEW:" chord that is kept outside the map.
 */
#include "platform/audio/BlockSystem/GuitarLab/cChord.h"

#include "platform/audio/BlockSystem/GuitarLab/GuitarLabSamples.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/cCsvTable.h"

#include <cmath>
#include <utility>

namespace Block::GuitarLab
{

namespace
{

// The six grip characters after the cell's leading character.
std::string gripOfCell(const char* iCell)
{
    // An empty cell gives an empty grip, and so does a one-character cell, since substr at the end
    // is allowed; longer text is cut to kNumStrings characters after the first.
    const std::string cell(iCell);
    return cell.empty() ? std::string() : cell.substr(1, kNumStrings);
}

// A grip whose mask differs from its row's main grip, kept with that mask and its row's chord
// index until every row has been read.
struct cSetAside
{
    cGrip fGrip;
    uint32_t fMask;
    int fFrom;
};

// Whether the chord at iChord, or any chord reached from it through fLink, has a grip with exactly
// this text; a link of -1 ends the chain.
bool holdsGrip(const cChordDatabase& iDatabase, int iChord, const std::string& iText)
{
    // The links lead only to later chords; the bound keeps a malformed chain finite all the same.
    for (size_t steps = 0; iChord >= 0 && steps <= iDatabase.fChords.size(); ++steps)
    {
        const cChord& chord = iDatabase.fChords[static_cast<size_t>(iChord)];
        for (const cGrip& grip : chord.fGrips)
        {
            if (grip.fText == iText)
                return true;
        }
        iChord = chord.fLink;
    }
    return false;
}

} // namespace

const cChord* cChordDatabase::find(int32_t iKey) const
{
    const auto found = fMap.find(iKey);
    // A missing key gives null; the pointer points into fChords, so anything that grows fChords
    // invalidates it.
    return found == fMap.end() ? nullptr : &fChords[static_cast<size_t>(found->second)];
}

void readChordDatabase(const std::string& iText, cChordDatabase& oDatabase)
{
    cCsvTable table;
    table.Parse(iText.c_str(), static_cast<int>(iText.size()), ',', '"', '\r', '\n');
    std::vector<cSetAside> setAside;
    // Row 0 is the header.
    for (int row = 1; row < table.GetNumRows(); ++row)
    {
        const std::string name = table.GetString(row, 0);
        const std::string rootText = table.GetString(row, 1);
        const std::string mainGrip = gripOfCell(table.GetString(row, 2));
        // A row is blank only when name, root and main grip are all empty; a row with any of them
        // goes on to the root check.
        if (name.empty() && rootText.empty() && mainGrip.empty())
            continue; // a blank line
        // The root is shifted into the key's upper half: outside 1 to 12 it would overflow it.
        const float rootValue = table.GetFloat(row, 1);
        const int root = Model::truncateToInt(rootValue);
        // The negated test also rejects NaN; e.g. 12.9 passes and truncates to 12, while 13 or 0.5
        // is skipped.
        if (!(rootValue >= 1.0f && rootValue < 13.0f))
        {
            LogMessage("ChordDatabase.csv: row %d (%s) skipped: root %s is not 1 to 12", row, name.c_str(),
                       rootText.c_str());
            continue;
        }
        cChord chord;
        chord.fName = name;
        chord.fRoot = root;
        cGrip main{mainGrip, 0.0f};
        // The main grip's pitch classes give the chord's mask, and its mean fret is written into
        // main.
        chord.fMask = PitchClassMask(mainGrip, &main.fMeanFret);
        chord.fGrips.push_back(main);
        // The position the chord takes at the push_back below, so map entries and set-aside grips
        // can name it before it is stored.
        const int index = static_cast<int>(oDatabase.fChords.size());
        for (int column = 3; column < table.GetNumColumns(); ++column)
        {
            const char* cell = table.GetString(row, column);
            // The first empty cell ends the row's extra grips; cells after it are ignored.
            if (!*cell)
                break;
            cGrip grip{gripOfCell(cell), 0.0f};
            const uint32_t mask = PitchClassMask(grip.fText, &grip.fMeanFret);
            if (mask == chord.fMask)
                chord.fGrips.push_back(std::move(grip));
            else
                setAside.push_back(cSetAside{std::move(grip), mask, index});
        }
        // emplace keeps an existing entry, so the first chord with a given root and mask wins.
        oDatabase.fMap.emplace(rootKey(root, chord.fMask), index);
        const auto holder = oDatabase.fMap.emplace(static_cast<int32_t>(chord.fMask), index);
        // Under the bare mask the first chord also stays the holder; a later chord with that mask
        // is only recorded as the holder's fLink.
        if (!holder.second)
            oDatabase.fChords[static_cast<size_t>(holder.first->second)].fLink = index;
        oDatabase.fChords.push_back(std::move(chord));
    }
    for (cSetAside& grip : setAside)
    {
        // Resolved only after all rows, so a grip can land on a chord read after its own row.
        const auto holder = oDatabase.fMap.find(static_cast<int32_t>(grip.fMask));
        if (holder != oDatabase.fMap.end())
        {
            // A grip already held anywhere in the holder's chain is dropped; otherwise it goes to
            // the holder itself.
            if (!holdsGrip(oDatabase, holder->second, grip.fGrip.fText))
                oDatabase.fChords[static_cast<size_t>(holder->second)].fGrips.push_back(
                    std::move(grip.fGrip));
            continue;
        }
        // No chord has this mask, so the grip starts a chord named after its row's chord and with
        // that chord's root; since it is not put into fMap, another set-aside grip with the same
        // mask makes one more new chord.
        const cChord& from = oDatabase.fChords[static_cast<size_t>(grip.fFrom)];
        cChord chord;
        chord.fName = "NEW:" + from.fName + "?";
        chord.fMask = grip.fMask;
        chord.fRoot = from.fRoot;
        chord.fGrips.push_back(std::move(grip.fGrip));
        oDatabase.fChords.push_back(std::move(chord));
    }
}

} // namespace Block::GuitarLab
