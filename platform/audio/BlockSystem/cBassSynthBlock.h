#pragma once
// A monophonic plucked bass of four sine partials, played by MIDI note-ons on "inMidi" (note-offs are
// ignored), optionally transposed by a key held in another float parameter, rendered to "out".
#include "platform/audio/BlockSystem/abcBlock.h"

#include <memory>

namespace Block
{

struct cBassSynthVoice
{
    float fPhase = 0.0f;
    float fNote = 0.0f;      // after transposition
    float fAmplitude = 0.0f; // envelope times loudness, as last played
    float fLoudness = 0.0f;
    float fLoudnessTarget = 0.0f;
    float fDecayCoefficient = 0.0f;
    float fEnvelope = 0.0f;
    float fEnvelopeTarget = 0.0f;
    float fIncrement = 0.0f;
};

class cBassSynthBlock : public abcAudioBlock
{
public:
    explicit cBassSynthBlock(const cBlockSpec& iSpec);

    // Takes the prepared rate, so the pitch is right at every rate.
    void prepare(double iSampleRate, int iBlockSize) override;
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]

    // Semitones added to a note for the key parameter's value k: 0 drops the note (-1 returned
    // with oDrop), 5 or more give k - 1, anything else k + 11.
    static int keyOffset(int iKey, bool* oDrop);

    const cBassSynthVoice& getVoice() const { return fVoice; }
    int getNumVoices() const { return fNumVoices; }

private:
    void noteOn(int iNote, int iVelocity); // [audio]
    // The transposition of "BassTransposeRef"; false when the note is dropped.
    bool transposition(int* oOffset) const; // [audio]

    cConnection fInMidi;
    int fTransposeRefId = -1;
    Model::cFloatWrap fDecay;
    Model::cFloatWrap fLevel;
    Model::cFloatWrap fO2Level;
    Model::cFloatWrap fO3Level;
    Model::cFloatWrap fO4Level;
    Model::cFloatWrap fVelToDecay;
    cBassSynthVoice fVoice;
    int fNumVoices = 0;
    float fSampleRate = 44100.0f;
    float fLastOutput = 0.0f;
    float fPendingFade = 0.0f;
};

std::shared_ptr<iBlock> createBassSynthBlock(const cBlockSpec& iSpec);

} // namespace Block
