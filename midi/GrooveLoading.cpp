/*
 * Reads groove bytes with the standard MIDI file reader and passes them to the player model.
 * ReadGrooveFile caps the size at INT_MAX for the memory stream and merges tracks only after a
 * clean read of two or more. LoadGrooveIntoPlayer also accepts a malformed file, as long as at
 * least one track was read, before converting it to player data.
 */
#include "midi/GrooveLoading.h"

#include "midi/MidiParserStreams.h"
#include "midi/cMidiFile.h"
#include "midi/cZRSequencerData.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

int ReadGrooveFile(cMidiFile& oFile, const uint8_t* iBytes, size_t iSize)
{
    cMidiParserReadStreamMem in(static_cast<int>(std::min<size_t>(iSize, INT_MAX)), iBytes);
    const int result = oFile.ReadSMF(in);
    if (result == 0 && oFile.tracks.size() >= 2)
        oFile.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
    return result;
}

void LoadGrooveIntoPlayer(const uint8_t* iBytes, size_t iSize, Model::iStore& ioStore,
                          const char* iPlayerName, int iSlot)
{
    cMidiFile file;
    // A nonzero result with some tracks read still loads the partial, unmerged file.
    if (ReadGrooveFile(file, iBytes, iSize) != 0 && file.tracks.empty())
        throw std::runtime_error("Not a standard MIDI file");
    cMidiPlayerData data;
    file.ToPlayerData(data);
    MidiPlayerDataToModel(data, ioStore, iPlayerName, iSlot);
}
