#pragma once
// The sound of the granular sampler: a cloud of up to 50 short overlapping grains read around a
// moving play position, or the sample read directly at a rate or scrubbed by the position.
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/common/Model/cFloatWrap.h"

#include <array>
#include <memory>

namespace Block
{

struct cGrain
{
    static constexpr int kIdle = 999999999;

    bool isIdle() const { return fAge == kIdle; }

    int fPosition = 0;      // source frame
    float fFraction = 0.0f; // fractional source position
    float fRate = 1.0f;     // source frames per output frame
    int fLength = 0;        // output frames
    int fAge = kIdle;       // output frames since the start; negative while it waits
    bool fInterpolate = true;
};

class cGranularEngine
{
public:
    static constexpr int kNumGrains = 50;
    // Rate of the sample data: the blob carries none.
    static constexpr float kSourceRate = 44100.0f;

    // Makes and binds the parameters (std::runtime_error when another live block reads the blob).
    explicit cGranularEngine(const cBlockSpec& iSpec);

    void prepare(double iSampleRate); // frames per millisecond
    // Renders 64 frames into every channel and writes the level: 0 when silent or finished.
    void render(int iNumChannels, float** oBuffers, float* oLevel); // [audio]

    // MIDI of the block, before the render.
    void noteOn();                            // [audio] the play position back to 0
    void noteOff() { fNoteOff = true; }       // [audio] fades out within the block
    void controller(int iNumber, int iValue); // [audio]
    void beginBlock() { fNoteOff = false; }   // [audio] a note-off lasts one block

    const std::array<cGrain, kNumGrains>& getGrains() const { return fGrains; }
    float getPreviousGain() const { return fPreviousGain; }
    const cSampleSourceReader& getSource() const { return fSource; }
    int getEmitCounter() const { return fEmitCounter; }

private:
    void emitGrains(float iP0, float iP1, float iSampleLength);                         // [audio]
    void renderGrain(cGrain& ioGrain, int iNumChannels, float** oBuffers, int iLength); // [audio]
    void renderDirect(int iMode, float iP1, float iSampleLength, int iLength, int iNumChannels,
                      float** oBuffers); // [audio]
    void silenceGrains();                // [audio]

    std::shared_ptr<Model::iStore> fStore;
    std::array<cGrain, kNumGrains> fGrains{};
    cSampleSourceReader fSource;
    int fEmitCounter = 0;
    float fFramesPerMs = 1.0f;
    int fSampleLengthId = -1;
    float fPreviousGain = 0.0f;
    bool fNoteOff = false;

    Model::cFloatWrap fAmplitude;
    Model::cFloatWrap fEmitRate;
    Model::cFloatWrap fPlayMode;
    Model::cFloatWrap fPlayPosFiltered;
    Model::cFloatWrap fPlayPos;
    Model::cFloatWrap fPlayRate;
    Model::cFloatWrap fDestPosJitter;
    Model::cFloatWrap fSourcePosJitter;
    Model::cFloatWrap fGrainLength;
    Model::cFloatWrap fGrainLengthJitter;
    Model::cFloatWrap fGrainPlayRate;
    Model::cFloatWrap fGrainPlayRateJitter;
    Model::cFloatWrap fInterpolate;
    Model::cFloatWrap fPitchSmoothness;
};

} // namespace Block
