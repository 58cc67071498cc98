#pragma once
// The window's MIDI: the procedures over files, script tables, hexadecimal text, player slots, event
// blobs, filter maps and the offline transform, and the recording of what the MIDI scratch pad brings
// while "RecordingMidi" is on. Message thread only.
#include "midi/cMidiFile.h"

#include <cstdint>
#include <memory>
#include <vector>

class cGUIProcedures;
class cMidiFilterMapWithModel;
namespace Model
{
class iStore;
}

// The tempo of a recording stopped at this host tempo, in microseconds per quarter note: 500,000 for a
// tempo that is not a positive finite number, at most the file's 24-bit field.
uint32_t recordingTempoFromBPM(double iBPM);

class cGUIMidi
{
public:
    explicit cGUIMidi(cGUIProcedures& iProcedures);
    ~cGUIMidi();
    cGUIMidi(const cGUIMidi&) = delete;
    cGUIMidi& operator=(const cGUIMidi&) = delete;

    void registerProcedures();
    // The recording file's track and the recording parameters.
    void init();
    // Starts or ends a recording as "RecordingMidi" asks ("RecordedMidiText" gets the file when one
    // ends), then appends what the scratch pad holds from the first note on.
    void followRecording();
    void dispatchFilterMaps();
    void clearFilterMaps() { fMidiFilterMaps.clear(); }
    const cMidiFile& getRecordingMidiFile() const { return fRecordingMidiFile; }

private:
    cGUIProcedures& fProcedures;
    std::shared_ptr<Model::iStore> fStore;
    std::vector<std::shared_ptr<cMidiFilterMapWithModel>> fMidiFilterMaps;
    cMidiFile fRecordingMidiFile;
    int fRecordingMidiId = -1;
    bool fRecording = false;
    int fRecordedMidiTextId = -1;
    bool fWaitingForFirstNote = true;
};
