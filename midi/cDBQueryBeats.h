#pragma once
// The groove browser's query: filters (words, library, category, time signature, favourites, beats or
// fills, grid types) and a weighted score (straight or swung, tempo near the host's, intensity,
// complexity, hi-hat, snare and kick patterns), its wishes and tunables read from model parameters
// behind one prefix.
#include "midi/iDBQuery.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Model
{
class iStore;
}

class cDBQueryBeats : public iDBQuery
{
public:
    // Reads every parameter behind iPrefix, creating the absent ones with their defaults.
    cDBQueryBeats(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix);

    bool matches(const cDBRowBeats& iRow) const override;
    // Higher score first (a score that is no number last), then group, variant and row position;
    // rows are compared by address within the database's array.
    bool lessThan(const cDBRowBeats& iA, const cDBRowBeats& iB) const override;
    void setResultIndices(const std::vector<int>& iIndices) override { fResultIndices = iIndices; }
    void setSecondaryIndices(const std::vector<int>& iIndices) override { fSecondaryIndices = iIndices; }
    float score(const cDBRowBeats& iRow) const;

    const std::vector<int>& getResultIndices() const { return fResultIndices; }
    const std::vector<std::string>& getSearchWords() const { return fSearchWords; }

private:
    float kWeightTempo, kWeightStraight, kWeightSwing, kWeightIntensity, kWeightComplexity, kWeightHH,
        kWeightSN, kWeightKK, kManyResults, kTooFewResults, fHostTempo, kTempoDiffFilter,
        kMaxFromSameGroupWithManyResults;
    std::string fWantedLibrary, fWantedCategory, fWantedTimeSign;
    bool fOnlyFavorites, fBeats, fFills, fGridEnabled;
    int32_t fGridHHType, fGridHHPattern, fGridHHMode, fGridSNType, fGridSNPattern, fGridSNMode,
        fGridKKPattern, fGridKKMode;
    bool fComplexityEnabled;
    float fComplexityAmount;
    bool fIntensityEnabled;
    float fIntensityAmount;
    int32_t fSwingMode;
    bool fNearHostTempo;
    std::vector<std::string> fSearchWords;
    std::vector<int> fResultIndices;
    std::vector<int> fSecondaryIndices;
};
