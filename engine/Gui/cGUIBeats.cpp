/*
 * Registers the beats-database procedures the GUI script calls, each reading its arguments by
 * 1-based position from cProcArgs and answering through the result list. Rows go in through
 * addBeatToDB as seventeen fields and come out of getBeatFromDB as a table keyed by field name.
 * Query, variant and favourite calls hand the work to the database, and a row index outside the
 * rows throws noSuchEntry before the database is touched.
 */
#include "engine/Gui/cGUIBeats.h"

#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"

#include <algorithm>
#include <cctype>
#include <climits>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace
{
// The C library's strtol with base 2 on a 32-bit long: blanks, a sign, binary digits, clamped.
int32_t binaryPattern(const std::string& iText)
{
    // Example: "  -101x" skips the blanks, reads the sign, takes 101 as 5 and stops at x, giving
    // -5; text with no leading binary digit gives 0.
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
    // Throws for a negative index or one at or past the row count, for example 3 when there are
    // three rows.
    if (iRow < 0 || static_cast<size_t>(iRow) >= iBeats.GetRows().size())
        throw noSuchEntry("beat row", iRow);
    return iBeats.GetRows()[static_cast<size_t>(iRow)];
}
} // namespace

cGUIBeats::cGUIBeats(cGUIProcedures& iProcedures) : fProcedures(iProcedures), fStore(iProcedures.store()) {}

void cGUIBeats::build()
{
    if (auto globals = getQuilloGlobals())
        fBeats.BuildFromMidiFiles(*globals);
}

void cGUIBeats::registerProcedures()
{
    using tArgs = const cProcArgs&;
    auto addProcedure = [this](const char* iName, cGUIProcedures::tArgsProcedure iBody)
    { fProcedures.add(iName, std::move(iBody)); };
    addProcedure("addBeatToDB",
                 [this](tArgs a, LuaValueList&)
                 {
                     // Arguments 1 to 17 fill the row in this order; the three velocity patterns
                     // arrive as text of binary digits.
                     cDBRowBeats row;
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
                     // Patterns go back as the unsigned reading of their 32 bits, so a pattern of
                     // -1 appears as 4294967295.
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
                     // A type id with no name gives an empty text instead of a null string.
                     table[LuaValue("HH_Type")] = LuaValue(hh ? hh : "");
                     table[LuaValue("SN_Type")] = LuaValue(sn ? sn : "");
                     table[LuaValue("HH_Vel")] = pattern(row.hhVelocityPattern);
                     table[LuaValue("SN_Vel")] = pattern(row.snVelocityPattern);
                     table[LuaValue("KK_Vel")] = pattern(row.kkVelocityPattern);
                     table[LuaValue("IsFavorite")] = LuaValue(row.isFavorite);
                     oResults.push_back(LuaValue(std::move(table)));
                 });
    // The query text goes to the database unchanged, together with the store.
    addProcedure("doBeatsDBQuery", [this](tArgs a, LuaValueList&) { fBeats.RunQuery(fStore, a.string(1)); });
    addProcedure("getBeatVariants",
                 [this](tArgs a, LuaValueList&)
                 {
                     const std::string& prefix = a.string(1);
                     const int row = a.integer(2);
                     // Called only for its bounds check: a bad row throws before ListVariants
                     // runs.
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
                     // The same bounds check, before the favourite flag changes.
                     beatRow(fBeats, row);
                     fBeats.SetIsFavorite(row, favorite);
                 });
    addProcedure("getBeatsDBCategories",
                 [this](tArgs, LuaValueList& oResults)
                 {
                     // Returns an array indexed from 1 whose entries are one-element arrays
                     // holding a category name, shaped like {{"A"}, {"B"}}.
                     LuaValueMap list;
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
