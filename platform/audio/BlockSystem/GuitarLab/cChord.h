#pragma once
// The chord database of the guitar model: chords with their grips, found by pitch-class mask, or by
// root and mask, read from the comma-separated "ChordDatabase.csv".
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Block::GuitarLab
{

struct cGrip
{
    std::string fText; // six grip characters
    float fMeanFret = 0.0f;
};

struct cChord
{
    std::string fName;
    uint32_t fMask = 0; // bits 1 (C) to 12 (B)
    int fRoot = 0;      // 1 (C) to 12 (B)
    std::vector<cGrip> fGrips;
    int fLink = -1; // index of a later chord with the same mask
};

// The key of a chord under its root: (root << 16) | mask.
inline int32_t rootKey(int iRoot, uint32_t iMask)
{
    return static_cast<int32_t>((static_cast<uint32_t>(iRoot) << 16) | iMask);
}

struct cChordDatabase
{
    // The chord under the key, or none.
    const cChord* find(int32_t iKey) const; // [audio]

    std::vector<cChord> fChords; // in reading order; "NEW:" chords last, outside the map
    std::map<int32_t, int> fMap; // key to chord index
};

// Reads the database text (header row skipped). Rows whose root is outside 1 to 12 are skipped and
// logged.
void readChordDatabase(const std::string& iText, cChordDatabase& oDatabase);

} // namespace Block::GuitarLab
