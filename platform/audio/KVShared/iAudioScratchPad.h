#pragma once
// The recording the audio recorder block offers to the GUI: an in-memory WAV image.

class iAudioScratchPad
{
public:
    virtual bool hasRecording() = 0; // [any]
    // The image and its byte count; no image and 0 bytes while nothing was recorded. The image stays
    // owned by the pad.
    virtual const unsigned char* getWavImage(int* oByteCount) = 0; // [any]

protected:
    ~iAudioScratchPad() = default;
};
