// The beats database's one-file step and its query. The bytes are a name length, the name, 16 query
// bytes and the file. Properties: a row's measures are finite and its patterns use only the 16 step
// bits; a query over the row, a copy of it and a row with measures that are no numbers, with weights,
// wishes and words from the bytes, lists only matching rows, each once, and its text read by Lua gives
// back each row's group and variant.
#include "engine/LuaWithModel/LuaHeaders.h"
#include "midi/cDBBeats.h"
#include "midi/cDBQueryBeats.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{

// A broken property aborts, which the fuzzer reports as a crash.
void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}

// A parsed row must hold these: four finite measures, a complexity from 0 to 1, an intensity that
// is not negative, velocity patterns with no bits outside kHitPatternMask, and hi-hat and snare
// types with a non-empty name that are not the no-data value.
void checkRow(const cDBRowBeats& iRow)
{
    for (float measure : {iRow.tempo, iRow.swing, iRow.complexity, iRow.intensity})
        check(std::isfinite(measure));
    check(iRow.complexity >= 0.0f && iRow.complexity <= 1.0f && iRow.intensity >= 0.0f);
    for (int32_t pattern : {iRow.hhVelocityPattern, iRow.snVelocityPattern, iRow.kkVelocityPattern})
        check((pattern & ~kHitPatternMask) == 0);
    check(*HHTypeIdToName(iRow.hhType) != '\0' && iRow.hhType != kHHType_NoData);
    check(*SNTypeIdToName(iRow.snType) != '\0' && iRow.snType != kSNType_NoData);
}

// Writes the query objects under "Q_" from the 16 query bytes. A category or time signature that
// is not "All" is copied from iRow, so that the row can match.
void setQuery(Model::iStore& ioStore, const std::shared_ptr<Model::iStore>& iShared, const uint8_t* iQuery,
              const cDBRowBeats& iRow)
{
    auto number = [&](const char* iName, float iValue)
    {
        ioStore.setFloat(Model::findOrCreateFloatObject(iShared, (std::string("Q_") + iName).c_str(), 0.0f),
                         iValue);
    };
    auto text = [&](const char* iName, const std::string& iValue)
    {
        ioStore.setString(Model::findOrCreateStringObject(iShared, (std::string("Q_") + iName).c_str(), ""),
                          iValue.c_str(), -1);
    };
    const char* weights[] = {"kWeightTempo",      "kWeightStraight", "kWeightSwing", "kWeightIntensity",
                             "kWeightComplexity", "kWeightHH",       "kWeightSN",    "kWeightKK"};
    // Bytes 0 to 7 become signed weights in steps of 1/8: 0xF8 gives -1.0 and 0x40 gives 8.0.
    for (int i = 0; i < 8; ++i)
        number(weights[i], static_cast<float>(static_cast<int8_t>(iQuery[i])) / 8.0f);
    // Byte 8 is a set of bits. Bits 0 to 2 choose "All" for the library, category and time
    // signature. Bits 3 to 7 switch on the grid, complexity, intensity, host-tempo and beats
    // wishes.
    const uint8_t flags = iQuery[8];
    text("Wanted_Library", flags & 1 ? "All" : "");
    text("Wanted_Category", flags & 2 ? "All" : iRow.category);
    text("Wanted_TimeSign", flags & 4 ? "All" : iRow.timeSign);
    number("Wanted_GridEnable", flags & 8 ? 1.0f : 0.0f);
    number("Wanted_ComplexityEnable", flags & 16 ? 1.0f : 0.0f);
    number("Wanted_IntensityEnable", flags & 32 ? 1.0f : 0.0f);
    number("Wanted_NearHostTempo", flags & 64 ? 1.0f : 0.0f);
    number("Wanted_Beats", flags & 128 ? 1.0f : 0.0f);
    // Byte 9 holds three 2-bit grid modes and, in its top two bits, the swing wish. Its fourth
    // choice is "?" for a mode and the empty text for the swing.
    const char* modes[] = {"Search", "Replace", "Ignore", "?"};
    text("Wanted_GridHHMode", modes[iQuery[9] & 3]);
    text("Wanted_GridSNMode", modes[iQuery[9] >> 2 & 3]);
    text("Wanted_GridKKMode", modes[iQuery[9] >> 4 & 3]);
    // Byte 10 picks both types: 13 gives hi-hat type 3 and snare type 2.
    text("Wanted_GridHHType", HHTypeIdToName(iQuery[10] % 5));
    text("Wanted_GridSNType", SNTypeIdToName(iQuery[10] / 5 % 4));
    const char* swings[] = {"Any", "Straight", "Swing", ""};
    text("Wanted_Swing", swings[iQuery[9] >> 6]);
    // Bytes 11 to 13, read as a 24-bit big-endian value and masked to the step bits, give the
    // velocity pattern wished for all three instruments.
    const int32_t pattern = (iQuery[11] << 16 | iQuery[12] << 8 | iQuery[13]) & kHitPatternMask;
    for (const char* name : {"Wanted_GridHHVel", "Wanted_GridSNVel", "Wanted_GridKKVel"})
        number(name, static_cast<float>(pattern));
    // The host tempo runs from 60 to 315.
    number("HostTempo", 60.0f + iQuery[14]);
    // Byte 15 gives both amounts in the range 0 to 1.
    number("Wanted_ComplexityAmount", iQuery[15] / 255.0f);
    number("Wanted_IntensityAmount", iQuery[15] / 255.0f);
    // Words from the group: each, then all, match.
    text("Wanted_Text", iQuery[14] & 1 ? iRow.group.substr(0, iQuery[15] % 8) : std::string());
}

// The entries of the list text as Lua reads it: pairs of index and text.
std::vector<std::pair<std::string, std::string>> readList(const std::string& iText)
{
    lua_State* lua = luaL_newstate();
    check(lua != nullptr);
    // The text must be a single Lua expression that evaluates to a table. Anything that fails to
    // load or run aborts.
    const std::string chunk = "return " + iText;
    check(luaL_loadbuffer(lua, chunk.data(), chunk.size(), "list") == 0 && lua_pcall(lua, 0, 1, 0) == 0);
    std::vector<std::pair<std::string, std::string>> entries;
    check(lua_istable(lua, -1));
    // Entries are read from index 1 up to the first nil, so a hole in the table ends the list.
    for (int i = 1;; ++i)
    {
        lua_rawgeti(lua, -1, i);
        if (lua_isnil(lua, -1))
        {
            lua_pop(lua, 1);
            break;
        }
        std::string cells[2];
        for (int c = 0; c < 2; ++c)
        {
            lua_rawgeti(lua, -1, c + 1);
            size_t length = 0;
            const char* bytes = lua_tolstring(lua, -1, &length);
            // A cell that is neither a string nor a number aborts; a number is read as its text.
            check(bytes != nullptr);
            cells[c].assign(bytes, length);
            lua_pop(lua, 1);
        }
        entries.emplace_back(cells[0], cells[1]);
        lua_pop(lua, 1);
    }
    lua_close(lua);
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // An empty input and any input over 64 KiB are skipped.
    if (iSize < 1 || iSize > 1 << 16)
        return 0;
    // Byte 0 is the name length, cut to the bytes that follow. For example, 5 bytes with byte 0 =
    // 200 give a 4-byte name, an all-zero query and an empty file.
    const size_t nameLength = std::min<size_t>(iData[0], iSize - 1);
    const std::string name(reinterpret_cast<const char*>(iData + 1), nameLength);
    uint8_t query[16] = {};
    size_t at = 1 + nameLength;
    for (size_t i = 0; i < 16 && at < iSize; ++i, ++at)
        query[i] = iData[at];
    cDBRowBeats row;
    // Bytes that do not make a row end the run; only rows that were made are checked.
    if (!MakeBeatRow(name, iData + at, iSize - at, row))
        return 0;
    checkRow(row);

    // Rows 0 and 1 are identical, so the query must list both of them or neither. Row 2 gives the
    // query measures that are not numbers.
    cDBBeats db;
    db.AddRow(row);
    db.AddRow(row);
    cDBRowBeats odd = row;
    odd.swing = odd.intensity = odd.complexity = std::numeric_limits<float>::quiet_NaN();
    db.AddRow(odd);
    const std::shared_ptr<Model::iStore> store = Model::createStore(200);
    setQuery(*store, store, query, row);
    db.RunQuery(store, "Q_");
    cDBQueryBeats reader(store, "Q_");
    std::string text;
    // RunQuery writes the list as Lua text and the entry count under the prefix. The count must
    // equal the number of entries Lua reads.
    store->getString(store->lookupId("Q_List_Entries"), text);
    const auto entries = readList(text);
    check(static_cast<float>(entries.size()) == store->getFloat(store->lookupId("Q_List_EntryCount")));
    std::vector<bool> seen(3);
    for (const auto& [index, entry] : entries)
    {
        const int i = std::atoi(index.c_str());
        // An index must be the plain decimal 0, 1 or 2, so "01" or "+1" fails, and each index may
        // appear only once.
        check(i >= 0 && i < 3 && std::to_string(i) == index && !seen[static_cast<size_t>(i)]);
        seen[static_cast<size_t>(i)] = true;
        const cDBRowBeats& listed = db.GetRows()[static_cast<size_t>(i)];
        check(reader.matches(listed));
        check(entry == listed.group + " " + listed.variant);
    }
    // Every row the reader matches must also be listed, so the list holds exactly the matching
    // rows.
    for (int i = 0; i < 3; ++i)
        check(seen[static_cast<size_t>(i)] == reader.matches(db.GetRows()[static_cast<size_t>(i)]));
    // The variant list must hold all three rows, each named by the row's variant, or by the
    // main-variation text when the variant is empty.
    db.ListVariants(store, "Q_", 0);
    store->getString(store->lookupId("Q_ListVariants_Entries"), text);
    const auto variants = readList(text);
    check(variants.size() == 3);
    for (const auto& [index, entry] : variants)
        check(entry == (row.variant.empty() ? "- Main Variation -" : row.variant));
    return 0;
}
