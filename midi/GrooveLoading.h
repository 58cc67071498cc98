#pragma once
// A groove file's bytes as the load procedures take them: read (two or more tracks of a file read whole
// merged without channel index 9), converted to player data and written into a player's slot.
#include <cstddef>
#include <cstdint>

class cMidiFile;

namespace Model
{
class iStore;
}

// 0 when the file was read, 2 when it is malformed: what was read so far stays as it is, unmerged, as
// the resource constructor of cMidiFile keeps it.
int ReadGrooveFile(cMidiFile& oFile, const uint8_t* iBytes, size_t iSize);

// std::runtime_error "Not a standard MIDI file" for bytes without a MIDI header, and the one of
// MidiPlayerDataToModel for a player the store lacks.
void LoadGrooveIntoPlayer(const uint8_t* iBytes, size_t iSize, Model::iStore& ioStore,
                          const char* iPlayerName, int iSlot);
