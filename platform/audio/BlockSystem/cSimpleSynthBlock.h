#pragma once
// A polyphonic organ-like synthesiser: up to 127 voices of three sine partials, played by MIDI notes
// on "inMidi", rendered to "out".
#include "platform/audio/BlockSystem/abcBlock.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Block
{

struct cSimpleSynthVoice
{
    float fPhase = 0.0f;
    float fNote = 0.0f;
    float fEnvelope = 0.0f;
    float fEnvelopeTarget = 0.0f; // 0.2 while held, 0 after the note-off
    uint8_t fNoteByte = 0;
    float fIncrement = 0.0f;
};

class cSimpleSynthBlock : public abcAudioBlock
{
public:
    static constexpr int kMaxVoices = 127;

    explicit cSimpleSynthBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]

    int getNumVoices() const { return fNumVoices; }

private:
    void handleEvent(const cMidiEvent& iEvent); // [audio]

    cConnection fInMidi;
    std::array<cSimpleSynthVoice, kMaxVoices> fVoices{};
    int fNumVoices = 0;
    int fNumVoicesId = -1;
    float fSampleRate = 44100.0f;
};

std::shared_ptr<iBlock> createSimpleSynthBlock(const cBlockSpec& iSpec);

} // namespace Block
