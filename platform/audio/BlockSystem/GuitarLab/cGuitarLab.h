#pragma once
// The guitar model block "cGuitarLab": MIDI on "inMidi" plays six sampled strings through the chord
// and note translators; 64-frame renders go to "out" (2 channels), one block after their MIDI.
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabData.h"
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "platform/audio/BlockSystem/abcBlock.h"

#include <array>
#include <memory>

namespace Block::GuitarLab
{

class cGuitarLab : public abcAudioBlock
{
public:
    static constexpr int kPendingCapacity = 512;

    // std::runtime_error "cGuitarLab: parameter not found: <name>" when a parameter is missing.
    explicit cGuitarLab(const cBlockSpec& iSpec);

    // The model follows the prepared rate.
    void prepare(double iSampleRate, int iBlockSize) override;
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]

    cGuitarLabModel& getModel() { return *fModel; }
    cGuitarLabData& getData() { return *fData; }
    const cMidiEventList& getPending() const { return fPending; }

private:
    void copyRender(float** ioBuffers, int iNumChannels, int iFrom, int iTo, int iCount) const; // [audio]

    cConnection fInMidi;
    std::unique_ptr<cGuitarLabModel> fModel; // outlives the data, which reads it
    std::unique_ptr<cGuitarLabData> fData;
    std::array<float, kInternalBlockFrames> fRender{};
    cMidiEventList fPending{kPendingCapacity};
    int fLastStamp = -1;
    int fLeftover = 0;
};

} // namespace Block::GuitarLab
