#pragma once
// The beats database: one row per groove file of the "sound" domain with the names its file name gives
// and the measures of its first bar, the set of category names, and the query and variant lists that
// the GUI reads back as script-table text.
#include "midi/cDBRowBeats.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class iDBQuery;
class iQuilloGlobals;

namespace Model
{
class iStore;
}

// The names in a groove's file name: the base name (up to the first ".mid") split at the markers "_G_"
// (dropped), "_V_" (variant follows), "_C_" (category follows) and "_F_" (a fill), each text without
// leading and trailing blanks.
struct cBeatFileNames
{
    std::string group;
    std::string variant;
    std::string category;
    bool isFill = false;
};
cBeatFileNames SplitBeatFileName(const std::string& iName);

// One file's step: names, reading, analysis and row. False when the file gives no row (no events). A
// damaged file is analysed as far as it was read, its tracks left unmerged; *oDamaged, when given, tells
// whether it was.
bool MakeBeatRow(const std::string& iName, const uint8_t* iBytes, size_t iSize, cDBRowBeats& oRow,
                 bool* oDamaged = nullptr);

// A text as it goes between double quotes of a script-table literal: '"', '\', newline, carriage return
// and the zero byte escaped so that the script reads the text back unchanged.
std::string EscapeScriptText(const std::string& iText);

class cDBBeats
{
public:
    // Appends a row per usable "mid" file of the "sound" domain, in listing order, and adds its
    // category. A file that cannot be read is logged and skipped; a damaged one that gives a row is
    // logged once.
    void BuildFromMidiFiles(iQuilloGlobals& iGlobals);
    // Appends a row and its category.
    void AddRow(const cDBRowBeats& iRow);
    // Appends a row and leaves the category set as it is (the rows the GUI adds).
    void AppendRow(const cDBRowBeats& iRow) { fRows.push_back(iRow); }
    // Nothing for an index outside the rows.
    void SetIsFavorite(int iRow, bool iIsFavorite);
    // The matching rows' indices, sorted by the query's order, handed to setResultIndices.
    void ExecuteQuery(iDBQuery& ioQuery) const;
    // Reads the query behind the prefix and writes prefix + "List_Entries" and prefix + "List_EntryCount".
    void RunQuery(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix) const;
    // Writes the variants of the row's group into prefix + "ListVariants_Entries".
    void ListVariants(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix,
                      int iRow) const;

    const std::vector<cDBRowBeats>& GetRows() const { return fRows; }
    const std::set<std::string>& GetCategories() const { return fCategories; }

private:
    std::vector<cDBRowBeats> fRows;
    std::set<std::string> fCategories;
};

// The indices of the rows whose group equals that row's, in row order; empty outside the rows.
std::vector<int> GetVariantIndices(const std::vector<cDBRowBeats>& iRows, int iRow);
