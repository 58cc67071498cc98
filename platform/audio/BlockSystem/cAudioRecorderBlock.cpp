/*
 * Records the signal passing through an abcFilter into a preallocated WAV image. prepare sizes the
 * buffer and header, processAudio appends frames on the audio thread and publishes the count
 * through fFramesWritten, and getWavImage rewrites the header for that count for any reader. Auto
 * mode starts on a rising note count and stops after a countdown of silent frames.
 */
#include "platform/audio/BlockSystem/cAudioRecorderBlock.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Block
{

namespace
{
// Writes the low iBytes bytes of the value, least significant first, as WAV fields need: 0x0102 in
// 2 bytes gives 02 01.
void putLE(unsigned char* oAt, uint32_t iValue, int iBytes)
{
    for (int i = 0; i < iBytes; ++i)
        oAt[i] = static_cast<unsigned char>(iValue >> (8 * i));
}
} // namespace

std::shared_ptr<iBlock> createAudioRecorderBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createAudioRecorderBlock");
    return std::make_shared<cAudioRecorderBlock>(iSpec);
}

cAudioRecorderBlock::cAudioRecorderBlock(const cBlockSpec& iSpec) : abcFilter(iSpec), fStore(iSpec.fStore)
{
    const int recordingId = bindParam(fRecording, iSpec, "Recording", 0.0f, nullptr);
    bindParam(fAutoRecord, iSpec, "AutoRecord", 0.0f, nullptr);
    addBlockListener(iSpec.fObserverHandleA, recordingId, 0, this);
    fNoteCountId = Model::findOrCreateFloatObject(fStore, "NoteOnCount", 0.0f);
    if (iSpec.fGlobals)
        iSpec.fGlobals->setAudioScratchPad(this);
}

cAudioRecorderBlock::~cAudioRecorderBlock()
{
    removeBlockListeners();
    // The save procedure must never reach a recorder that is gone.
    const std::shared_ptr<iQuilloGlobals>& globals = getSpec().fGlobals;
    if (globals && globals->getAudioScratchPad() == this)
        globals->setAudioScratchPad(nullptr);
}

void cAudioRecorderBlock::prepare(double iSampleRate, int)
{
    fSampleRate = static_cast<float>(iSampleRate);
    // At 48000 Hz this gives 240000 frames, which is 1920000 data bytes plus the header.
    fCapacity = static_cast<int>(fSampleRate * static_cast<float>(kSeconds));
    fFramesWritten.store(0);
    const size_t bytes = kHeaderBytes + static_cast<size_t>(fCapacity) * kBytesPerFrame;
    // The image is reallocated only when the size changes, so preparing again at the same rate
    // keeps the buffer.
    if (bytes != fImageBytes)
    {
        fImage.reset(new unsigned char[bytes]);
        fImageBytes = bytes;
    }
    fThreshold = std::pow(10.0f, -4.8f); // -96 dB
    // 25 ms of frames: 1200 at 48000 Hz.
    fHold = static_cast<int>(fSampleRate * 0.001f * 25.0f);
    fIsRecording = false;
    writeHeader(0);
    putLE(fImage.get() + 4, 0, 4);
}

void cAudioRecorderBlock::writeHeader(int iDataBytes)
{
    unsigned char* header = fImage.get();
    std::memcpy(header, "RIFF", 4);
    // The RIFF size counts everything after its own field: the 36 remaining header bytes plus the
    // data.
    putLE(header + 4, static_cast<uint32_t>(iDataBytes) + 36, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLE(header + 16, 16, 4);
    putLE(header + 20, 3, 2); // IEEE float
    putLE(header + 22, 2, 2);
    const uint32_t rate = static_cast<uint32_t>(static_cast<int>(fSampleRate));
    putLE(header + 24, rate, 4);
    putLE(header + 28, rate * kBytesPerFrame, 4);
    putLE(header + 32, kBytesPerFrame, 2);
    putLE(header + 34, 32, 2);
    std::memcpy(header + 36, "data", 4);
    putLE(header + 40, static_cast<uint32_t>(iDataBytes), 4);
}

bool cAudioRecorderBlock::hasRecording()
{
    return fFramesWritten.load() > 0;
}

const unsigned char* cAudioRecorderBlock::getWavImage(int* oByteCount)
{
    const int frames = fFramesWritten.load();
    if (frames == 0 || !fImage)
    {
        *oByteCount = 0;
        return nullptr;
    }
    writeHeader(frames * kBytesPerFrame);
    *oByteCount = frames * kBytesPerFrame + kHeaderBytes;
    return fImage.get();
}

void cAudioRecorderBlock::objectChanged(int, int)
{
    if (fRecording.get() > 0.5f)
        wake(0);
}

void cAudioRecorderBlock::stopRecording()
{
    fRecording.set(0.0f);
}

void cAudioRecorderBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    if (!fImage || iNumChannels < 1)
        return;
    bool recording = fRecording.get() > 0.5f;
    const bool automatic = fAutoRecord.get() > 0.5f;
    const int notes = Model::truncateToInt(fStore->getFloat(fNoteCountId));
    // Auto mode starts on any rise of the note count; a fall only lowers the reference, so the
    // next rise from there starts a recording again.
    if (!recording && automatic)
    {
        if (notes > fLastNoteCount)
        {
            fRecording.set(1.0f);
            recording = true;
        }
        else if (notes < fLastNoteCount)
            fLastNoteCount = notes;
    }
    if (recording != fIsRecording)
    {
        fIsRecording = recording;
        // On stopping, the current count becomes the reference, so notes still held do not start a
        // new recording at once.
        if (!recording)
        {
            fLastNoteCount = notes;
            return;
        }
        fFramesWritten.store(0); // a new recording replaces the old one
    }
    if (!recording)
        return;
    if (automatic)
    {
        bool loud = false;
        if (*ioLevel != 0.0f)
        {
            for (int i = 0; i < iNumFrames && !loud; ++i)
                loud = std::fabs(ioBuffers[0][i]) > fThreshold;
        }
        // A held note or any first-channel sample above the threshold refills the countdown;
        // otherwise it drains by the block size, and the recording stops when it runs out.
        if (notes != 0 || loud)
            fCountdown = fHold;
        else if (fCountdown > iNumFrames)
            fCountdown -= iNumFrames;
        else
        {
            fCountdown = 0;
            stopRecording();
            return;
        }
    }
    const int written = fFramesWritten.load(std::memory_order_relaxed);
    int count = iNumFrames;
    // Near the end the block is cut to fit: with capacity 240000 and 239990 written, 64 frames
    // give a count of 10, and the recording stops.
    if (written + iNumFrames >= fCapacity)
    {
        stopRecording();
        count = fCapacity - written;
    }
    unsigned char* to = fImage.get() + kHeaderBytes + static_cast<size_t>(written) * kBytesPerFrame;
    const float* right = ioBuffers[iNumChannels > 1 ? 1 : 0];
    for (int i = 0; i < count; ++i, to += kBytesPerFrame)
    {
        // A zero level means silent input, so zeros are stored whatever the buffers hold; the
        // buffers themselves pass on to "out" unchanged.
        const float frame[2] = {*ioLevel != 0.0f ? ioBuffers[0][i] : 0.0f,
                                *ioLevel != 0.0f ? right[i] : 0.0f};
        std::memcpy(to, frame, kBytesPerFrame);
    }
    // Published after the samples: a reader that sees the count sees them.
    fFramesWritten.store(written + count, std::memory_order_release);
}

} // namespace Block
