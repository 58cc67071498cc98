/*
 * Implements the groove browser's query over beats-database rows. The constructor reads every wish
 * and weight from the store once, so matches and score see a fixed snapshot. ExecuteQuery keeps
 * the rows that matches accepts and sorts them with lessThan, which ranks by score and then by
 * names. A row's score is the sum of the terms the wishes turn on: closeness for tempo, intensity
 * and complexity, fixed weights for the straight or swung wish, and patternTerm for each grid
 * lane.
 */
#include "midi/cDBQueryBeats.h"

#include "midi/cDBRowBeats.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace
{

std::string lowerCase(std::string iText)
{
    // Only the ASCII letters A..Z are lowered.
    for (char& c : iText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return iText;
}

// A pattern term: its weight for an exact match, less weight / bits(wanted) per differing step; 0 for a
// row without hits there and for a wanted pattern without bits.
float patternTerm(int32_t iMode, int32_t iWanted, int32_t iRow, float iWeight)
{
    // The count of set bits in the wanted pattern is the unit for the difference.
    const int wantedBits = std::popcount(static_cast<uint32_t>(iWanted));
    if (iMode != 0 || iRow == 0 || wantedBits == 0)
        return 0.0f;
    // Bits set in the row but not in the wish also differ, so the term can go below zero. Wanted
    // 0x800001 against row 0x800000 gives 12 * (1 - 1/2) = 6 for the snare weight.
    const int differing = std::popcount(static_cast<uint32_t>(iWanted ^ iRow));
    return iWeight * (1.0f - static_cast<float>(differing) / static_cast<float>(wantedBits));
}

float closeness(float iWeight, float iUnit, float iDifference)
{
    // The full weight is kept within one unit of the target and then falls as unit / distance. For
    // tempo (unit 2), a gap of 10 BPM gives 0.5 * 2 / 10 = 0.1.
    return iWeight * iUnit / std::max(std::fabs(iDifference), iUnit);
}

} // namespace

cDBQueryBeats::cDBQueryBeats(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix)
{
    // Each read creates the parameter with the default shown when it is absent, so the defaults
    // here become the store's values.
    auto number = [&](const char* iName, float iDefault)
    { return iStore->getFloat(Model::findOrCreateFloatObject(iStore, (iPrefix + iName).c_str(), iDefault)); };
    auto text = [&](const char* iName)
    {
        std::string value;
        iStore->getString(Model::findOrCreateStringObject(iStore, (iPrefix + iName).c_str(), ""), value);
        return value;
    };
    auto flag = [&](const char* iName) { return number(iName, 0.0f) != 0.0f; };
    auto integer = [&](const char* iName) { return Model::truncateToInt(number(iName, 0.0f)); };
    kWeightTempo = number("kWeightTempo", 0.5f);
    kWeightStraight = number("kWeightStraight", 0.5f);
    kWeightSwing = number("kWeightSwing", 0.5f);
    kWeightIntensity = number("kWeightIntensity", 0.5f);
    kWeightComplexity = number("kWeightComplexity", 0.5f);
    kWeightHH = number("kWeightHH", 8.0f);
    kWeightSN = number("kWeightSN", 12.0f);
    kWeightKK = number("kWeightKK", 12.0f);
    kManyResults = number("kManyResults", 25.0f);
    kTooFewResults = number("kTooFewResults", 8.0f);
    fHostTempo = number("HostTempo", 120.0f);
    kTempoDiffFilter = number("kTempoDiffFilter", 15.0f);
    kMaxFromSameGroupWithManyResults = number("kMaxFromSameGroupWithManyResults", 3.0f);
    fWantedLibrary = text("Wanted_Library");
    fWantedCategory = text("Wanted_Category");
    fWantedTimeSign = text("Wanted_TimeSign");
    fOnlyFavorites = flag("Wanted_OnlyFavorites");
    fBeats = flag("Wanted_Beats");
    fFills = flag("Wanted_Fills");
    fGridEnabled = flag("Wanted_GridEnable");
    // A type or mode name outside its table gives -1.
    fGridHHType = HHTypeNameToId(text("Wanted_GridHHType"));
    fGridHHPattern = integer("Wanted_GridHHVel");
    fGridHHMode = GridModeNameToId(text("Wanted_GridHHMode"));
    fGridSNType = SNTypeNameToId(text("Wanted_GridSNType"));
    fGridSNPattern = integer("Wanted_GridSNVel");
    fGridSNMode = GridModeNameToId(text("Wanted_GridSNMode"));
    fGridKKPattern = integer("Wanted_GridKKVel");
    fGridKKMode = GridModeNameToId(text("Wanted_GridKKMode"));
    fComplexityEnabled = flag("Wanted_ComplexityEnable");
    fComplexityAmount = number("Wanted_ComplexityAmount", 0.5f);
    fIntensityEnabled = flag("Wanted_IntensityEnable");
    fIntensityAmount = number("Wanted_IntensityAmount", 0.5f);
    fSwingMode = GridSwingNameToId(text("Wanted_Swing"));
    fNearHostTempo = flag("Wanted_NearHostTempo");
    const std::string words = lowerCase(text("Wanted_Text"));
    // An empty pattern turns off the type filter for that lane in matches.
    if (fGridHHPattern == 0)
        fGridHHType = kHHType_NoData;
    if (fGridSNPattern == 0)
        fGridSNType = kSNType_NoData;
    size_t start = 0;
    for (;;)
    {
        // The words are split at single spaces. An empty text or doubled spaces give empty words,
        // and an empty word is found in every text, so it filters nothing.
        const size_t space = words.find(' ', start);
        fSearchWords.push_back(words.substr(start, space - start));
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
}

bool cDBQueryBeats::matches(const cDBRowBeats& iRow) const
{
    // Words were lowered in the constructor and names are lowered here, so the search ignores
    // ASCII case.
    const std::string group = lowerCase(iRow.group);
    const std::string variant = lowerCase(iRow.variant);
    for (const std::string& word : fSearchWords)
        if (group.find(word) == std::string::npos && variant.find(word) == std::string::npos)
            return false;
    // "All" accepts any value. Any other text must equal the row's value exactly, so an empty wish
    // matches only empty values.
    auto wanted = [](const std::string& iWanted, const std::string& iHave)
    { return iWanted == "All" || iWanted == iHave; };
    if (!wanted(fWantedLibrary, iRow.library) || !wanted(fWantedCategory, iRow.category) ||
        !wanted(fWantedTimeSign, iRow.timeSign))
        return false;
    // Wanting beats and fills at once requires both flags. Rows built from files set exactly one
    // of them, so none of those rows pass.
    if ((fOnlyFavorites && !iRow.isFavorite) || (fBeats && !iRow.isBeat) || (fFills && !iRow.isFill))
        return false;
    if (fGridEnabled)
    {
        // Mode 0 is "Search": only then does the grid type filter rows.
        if (fGridHHMode == 0 && fGridHHType != kHHType_NoData && iRow.hhType != fGridHHType)
            return false;
        if (fGridSNMode == 0 && fGridSNType != kSNType_NoData && iRow.snType != fGridSNType)
            return false;
    }
    return true;
}

float cDBQueryBeats::score(const cDBRowBeats& iRow) const
{
    // Swing values up to 0.55 count as straight, and values above it as swung.
    float score = fSwingMode == 1 && iRow.swing <= 0.55f ? kWeightStraight : 0.0f;
    score += fNearHostTempo ? closeness(kWeightTempo, 2.0f, fHostTempo - iRow.tempo) : 0.0f;
    score += fSwingMode == 2 && iRow.swing > 0.55f ? kWeightSwing : 0.0f;
    score += fIntensityEnabled ? closeness(kWeightIntensity, 0.05f, fIntensityAmount - iRow.intensity) : 0.0f;
    score +=
        fComplexityEnabled ? closeness(kWeightComplexity, 0.05f, fComplexityAmount - iRow.complexity) : 0.0f;
    if (fGridEnabled)
        score += patternTerm(fGridSNMode, fGridSNPattern, iRow.snVelocityPattern, kWeightSN) +
                 patternTerm(fGridHHMode, fGridHHPattern, iRow.hhVelocityPattern, kWeightHH) +
                 patternTerm(fGridKKMode, fGridKKPattern, iRow.kkVelocityPattern, kWeightKK);
    return score;
}

bool cDBQueryBeats::lessThan(const cDBRowBeats& iA, const cDBRowBeats& iB) const
{
    if (&iA == &iB)
        return false;
    // A score that is no number ranks lowest, so the order stays strict for the sort.
    auto ranked = [this](const cDBRowBeats& iRow)
    {
        const float value = score(iRow);
        // NaN compares unequal to everything, so it is mapped to the lowest value before the
        // comparison.
        return std::isnan(value) ? -std::numeric_limits<float>::infinity() : value;
    };
    const float a = ranked(iA);
    const float b = ranked(iB);
    if (a != b)
        return a > b;
    if (const int byGroup = iA.group.compare(iB.group); byGroup != 0)
        return byGroup < 0;
    if (const int byVariant = iA.variant.compare(iB.variant); byVariant != 0)
        return byVariant < 0;
    QRV_TRACE("Duplicate beat: %s %s", iA.group.c_str(), iA.variant.c_str());
    // The addresses are only meaningful for rows of the same array, as in ExecuteQuery.
    return &iA < &iB;
}
