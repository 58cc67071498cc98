/*
 * Builds and queries the beats database. BuildFromMidiFiles lists the "mid" resources of the
 * "sound" domain and passes each one's bytes to MakeBeatRow. MakeBeatRow reads the file, analyses
 * its first bar on 16 steps and fills a row with the names SplitBeatFileName takes from the file
 * name. RunQuery and ListVariants then filter and order the rows and write the results to the
 * store as script-table text, which EscapeScriptText keeps readable.
 */
#include "midi/cDBBeats.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "midi/GrooveLoading.h"
#include "midi/cBeatAnalysis.h"
#include "midi/cDBQueryBeats.h"
#include "midi/cMidiFile.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace
{

std::string trimmedBlanks(const std::string& iText)
{
    // Only spaces count as blanks. An empty or all-space text gives the empty text.
    const size_t first = iText.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return iText.substr(first, iText.find_last_not_of(' ') - first + 1);
}

// One line of a script-table list: { "<index>", "<text>" },
void appendEntry(std::string& ioText, int iIndex, const std::string& iEntry)
{
    // The row index goes in as the entry's key, so the GUI can map a chosen entry back to its row.
    ioText += "{ \"" + std::to_string(iIndex) + "\", \"" + EscapeScriptText(iEntry) + "\" },\n";
}

void writeText(const std::shared_ptr<Model::iStore>& iStore, const std::string& iName,
               const std::string& iText)
{
    // The string object is created with an empty value when it does not exist yet.
    iStore->setString(Model::findOrCreateStringObject(iStore, iName.c_str(), ""), iText.c_str(), -1);
}

} // namespace

cBeatFileNames SplitBeatFileName(const std::string& iName)
{
    // A name without ".mid" is taken whole.
    const std::string base = iName.substr(0, iName.find(".mid"));
    cBeatFileNames names;
    std::string* target = &names.group;
    for (size_t i = 0; i < base.size();)
    {
        const std::string_view marker = std::string_view(base).substr(i, 3);
        // "_G_" only moves past the marker, so text after it keeps appending to the current
        // target. "Funk_G_Tight_V_B_C_Rock.mid" gives group "FunkTight", variant "B" and category
        // "Rock".
        if (marker == "_G_" || marker == "_F_")
            names.isFill = names.isFill || marker == "_F_";
        else if (marker == "_V_" || marker == "_C_")
        {
            target = marker == "_V_" ? &names.variant : &names.category;
            // A repeated marker starts its text over, so only the last "_V_" or "_C_" text is
            // kept.
            target->clear();
        }
        else
        {
            target->push_back(base[i++]);
            continue;
        }
        i += 3;
    }
    names.group = trimmedBlanks(names.group);
    names.variant = trimmedBlanks(names.variant);
    names.category = trimmedBlanks(names.category);
    return names;
}

bool MakeBeatRow(const std::string& iName, const uint8_t* iBytes, size_t iSize, cDBRowBeats& oRow,
                 bool* oDamaged)
{
    cMidiFile file;
    // Any nonzero result from ReadGrooveFile marks the file damaged. Its partly read content is
    // still analysed.
    const bool damaged = ReadGrooveFile(file, iBytes, iSize) != 0;
    if (oDamaged)
        *oDamaged = damaged;
    // On 16 steps with division 2, the even steps are on the beat.
    const cBeatAnalysis analysis = AnalyseGroove(file, 16, 2);
    if (!analysis.valid)
        return false;
    const cBeatFileNames names = SplitBeatFileName(iName);
    oRow = cDBRowBeats();
    oRow.fileName = iName;
    oRow.group = names.group;
    oRow.variant = names.variant;
    oRow.category = names.category;
    char timeSign[400]; // 2 to the power of a byte has at most 78 digits
    // The clamp keeps the power finite for ldexp (2^1023 has 308 digits) and its text within the
    // buffer. Numerator 4 with power 2 gives "4/4".
    std::snprintf(timeSign, sizeof timeSign, "%d/%.0f", file.numerator,
                  std::ldexp(1.0, std::clamp(file.denominatorPower, 0, 1023)));
    oRow.timeSign = timeSign;
    oRow.tempo = MidiTempoToBPM(file.microsecondsPerQuarterNote);
    oRow.isFill = names.isFill;
    oRow.isBeat = !names.isFill;
    oRow.swing = analysis.swing;
    oRow.complexity = analysis.complexity;
    oRow.intensity = analysis.intensity;
    oRow.hhType = analysis.hhType;
    oRow.snType = analysis.snType;
    // When the hi-hat type is 2, the ride lane stands in for the hi-hat pattern.
    oRow.hhVelocityPattern = analysis.Pattern(analysis.hhType == 2 ? eBeatLane_Ride : eBeatLane_HiHat);
    oRow.snVelocityPattern = analysis.Pattern(eBeatLane_Snare);
    oRow.kkVelocityPattern = analysis.Pattern(eBeatLane_Kick);
    return true;
}

std::string EscapeScriptText(const std::string& iText)
{
    std::string escaped;
    escaped.reserve(iText.size());
    for (char c : iText)
    {
        switch (c)
        {
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\0':
            escaped += "\\000"; // three digits: a digit after it stays a digit
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void cDBBeats::BuildFromMidiFiles(iQuilloGlobals& iGlobals)
{
    QRV_TRACE_SCOPE("cDBBeats::BuildFromMidiFiles");
    std::vector<std::string> names;
    // Each name from this listing is used as given when its bytes are fetched and when it is
    // stored in the row.
    iGlobals.getFlatFileList("sound", "mid", true, names);
    std::vector<uint8_t> bytes;
    for (const std::string& name : names)
    {
        try
        {
            // One buffer is reused across files, so it must be cleared before each fetch.
            bytes.clear();
            iGlobals.getRawResource("sound", name.c_str(), true, bytes);
        }
        catch (const std::exception& e)
        {
            // Only the fetch is guarded: a file whose fetch throws is logged and skipped, and the
            // loop goes on with the next name.
            LogMessage("Beats database: %s skipped: %s", name.c_str(), e.what());
            continue;
        }
        // The globals append one zero byte.
        cDBRowBeats row;
        bool damaged = false;
        // The size passed excludes the zero byte the globals append. An empty buffer gives size 0.
        if (!MakeBeatRow(name, bytes.data(), bytes.empty() ? 0 : bytes.size() - 1, row, &damaged))
            continue;
        if (damaged)
            LogMessage("Beats database: %s is damaged; its row holds what could be read", name.c_str());
        AddRow(row);
    }
}

void cDBBeats::AddRow(const cDBRowBeats& iRow)
{
    fRows.push_back(iRow);
    // A category already in the set is not added twice.
    fCategories.insert(iRow.category);
}

void cDBBeats::SetIsFavorite(int iRow, bool iIsFavorite)
{
    if (iRow >= 0 && static_cast<size_t>(iRow) < fRows.size())
        fRows[static_cast<size_t>(iRow)].isFavorite = iIsFavorite;
}

void cDBBeats::ExecuteQuery(iDBQuery& ioQuery) const
{
    std::vector<int> indices;
    for (size_t i = 0; i < fRows.size(); ++i)
        if (ioQuery.matches(fRows[i]))
            indices.push_back(static_cast<int>(i));
    // std::sort needs a strict order from lessThan. A query whose order is not strict leaves the
    // result order unspecified.
    std::sort(indices.begin(), indices.end(),
              [&](int iA, int iB)
              { return ioQuery.lessThan(fRows[static_cast<size_t>(iA)], fRows[static_cast<size_t>(iB)]); });
    ioQuery.setResultIndices(indices);
}

void cDBBeats::RunQuery(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix) const
{
    cDBQueryBeats query(iStore, iPrefix);
    ExecuteQuery(query);
    std::string text = "{\n";
    // The entries follow the query's order, each keyed by its row index and labelled "group
    // variant".
    for (int index : query.getResultIndices())
    {
        const cDBRowBeats& row = fRows[static_cast<size_t>(index)];
        appendEntry(text, index, row.group + " " + row.variant);
    }
    text += "}";
    writeText(iStore, iPrefix + "List_Entries", text);
    // The count is written as a float because the store's parameter is a float object.
    iStore->setFloat(Model::findOrCreateFloatObject(iStore, (iPrefix + "List_EntryCount").c_str(), 0.0f),
                     static_cast<float>(query.getResultIndices().size()));
}

void cDBBeats::ListVariants(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix,
                            int iRow) const
{
    std::vector<std::pair<int, std::string>> variants;
    for (int index : GetVariantIndices(fRows, iRow))
    {
        const std::string& variant = fRows[static_cast<size_t>(index)].variant;
        // An empty variant is shown as "- Main Variation -". Its leading '-' sorts before letters
        // and digits, so it comes first.
        variants.emplace_back(index, variant.empty() ? "- Main Variation -" : variant);
    }
    // The stable sort keeps row order among equal names.
    std::stable_sort(variants.begin(), variants.end(),
                     [](const auto& iA, const auto& iB) { return iA.second < iB.second; });
    std::string text = "{\n";
    for (const auto& [index, name] : variants)
        appendEntry(text, index, name);
    text += "}";
    writeText(iStore, iPrefix + "ListVariants_Entries", text);
}

std::vector<int> GetVariantIndices(const std::vector<cDBRowBeats>& iRows, int iRow)
{
    std::vector<int> indices;
    if (iRow < 0 || static_cast<size_t>(iRow) >= iRows.size())
        return indices;
    const std::string& group = iRows[static_cast<size_t>(iRow)].group;
    // The chosen row itself is always among the indices.
    for (size_t i = 0; i < iRows.size(); ++i)
        if (iRows[i].group == group)
            indices.push_back(static_cast<int>(i));
    return indices;
}
