#pragma once
// A wire that records: "in" passes unchanged to "out" and, while "Recording" is on, the stereo signal
// is copied into an in-memory 32-bit float WAV image of at most 5 seconds, which the GUI saves through
// the globals' audio scratch pad. "AutoRecord" starts a recording on a new note ("NoteOnCount" rising)
// and stops it after 25 ms of silence with no note held.
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/KVShared/iAudioScratchPad.h"

#include <atomic>
#include <memory>

namespace Block
{

class cAudioRecorderBlock : public abcFilter, public Model::iObserver, public iAudioScratchPad
{
public:
    static constexpr int kHeaderBytes = 44;
    static constexpr int kBytesPerFrame = 8;
    static constexpr double kSeconds = 5.0;

    // Registers itself as the globals' audio scratch pad, replacing any earlier one.
    explicit cAudioRecorderBlock(const cBlockSpec& iSpec);
    // Withdraws the registration when it still names this recorder.
    ~cAudioRecorderBlock() override;

    // Sizes the image for 5 seconds at the rate (kept when the size is unchanged) and forgets the
    // recording.
    void prepare(double iSampleRate, int iBlockSize) override;
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]
    // "Recording" switched on: wakes its output so that it is pulled again.
    void objectChanged(int iId, int iUserId) override; // [audio]

    bool hasRecording() override; // [any]
    // Describes exactly the frames written when it is called, even while more are being written.
    const unsigned char* getWavImage(int* oByteCount) override; // [any]

private:
    void writeHeader(int iDataBytes);
    void stopRecording(); // [audio]

    Model::cFloatWrap fRecording;
    Model::cFloatWrap fAutoRecord;
    int fNoteCountId;
    std::shared_ptr<Model::iStore> fStore;
    float fSampleRate = 0.0f;
    int fCapacity = 0;
    std::atomic<int> fFramesWritten{0};
    std::unique_ptr<unsigned char[]> fImage;
    size_t fImageBytes = 0;
    bool fIsRecording = false;
    int fLastNoteCount = 0;
    int fCountdown = 0;
    float fThreshold = 0.0f;
    int fHold = 0;
};

std::shared_ptr<iBlock> createAudioRecorderBlock(const cBlockSpec& iSpec);

} // namespace Block
