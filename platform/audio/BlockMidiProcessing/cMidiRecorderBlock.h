#pragma once
// Copies the MIDI passing through it into the process's MIDI scratch pad while "Record" is on, as a
// delta-timed stream at 480 ticks per quarter note for the GUI to turn into a MIDI file track. Its
// output is its input, unchanged.
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/KVShared/iMidiScratchPad.h"
#include "platform/common/Model/cFloatWrap.h"

#include <cstdint>
#include <memory>

namespace Block
{

class cMidiRecorderBlock final : public abcBlock
{
public:
    // Ticks per quarter note of the recorded deltas.
    static constexpr double kTicksPerQuarterNote = 480.0;
    // The largest delta a MIDI file's variable-length number holds.
    static constexpr double kMaxDeltaTicks = 0x0FFFFFFF;

    // Takes the scratch pad from the record's globals; without globals it records nothing.
    explicit cMidiRecorderBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;
    void wake(int iPortId) override;                                   // [audio]
    void process(int, int, int, int, float**, float* oLevel) override; // [audio]
    // The input of that stamp on any port; records it on the first call of a stamp.
    void processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount,
                     cMidiEvent** oEvents) override; // [audio]

private:
    void record(int iCount, const cMidiEvent* iEvents); // [audio]
    // The stamp unwrapped: frames since the first stamp seen, growing past the stamp modulo.
    int64_t absoluteFrameOf(int iStamp); // [audio]

    cConnection fInMidi;
    cConnection fOutMidi;
    std::shared_ptr<iMidiScratchPad> fScratchPad;
    Model::cFloatWrap fRecord;
    int fHostTempoId = -1;
    float fSampleRate = 44100.0f;
    uint8_t fRunningStatus = 0;
    int fLastStamp = -1;
    int64_t fLastStampFrame = 0;
    int64_t fLastRecordedFrame = 0;
    double fTickRemainder = 0.0;
};

std::shared_ptr<iBlock> createMidiRecorderBlock(const cBlockSpec& iSpec);

} // namespace Block
