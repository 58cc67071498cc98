#pragma once
// WAV input and output of the developer tools: input through the foundation's WAV reader, output as float
// WAV.
#include "tools/tool_common/ToolCommon.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct cToolWav
{
    float fSampleRate = 0.0f;
    std::vector<std::vector<float>> fChannels; // planar, equal lengths
};

// Reads a mono or stereo WAV file (any format the foundation's reader takes) into floats; a file cut
// short of what its data chunk states is refused.
bool ReadToolWav(const std::string& iPath, cToolWav& oWav, std::string& oError);

// Writes 32-bit IEEE float WAV, so decoded values keep every bit.
bool WriteToolWav(const std::string& iPath, const cToolWav& iWav, std::string& oError);

// Writes a 32-bit IEEE float WAV block by block: the header's sizes are filled in by close, so a render
// of any length needs only a chunk in memory. The bytes equal WriteToolWav's for the same frames. The
// file is written beside the path and renamed onto it by a successful close; without one (or on SIGINT
// or SIGTERM) it is removed and a file at the path stays as it was.
class cToolWavWriter
{
public:
    cToolWavWriter() = default;
    cToolWavWriter(const cToolWavWriter&) = delete;
    cToolWavWriter& operator=(const cToolWavWriter&) = delete;
    ~cToolWavWriter();

    // The most sample bytes the header's 32-bit sizes can state (the RIFF size adds 36).
    static constexpr int64_t kMaxDataBytes = int64_t(UINT32_MAX) - 36;

    // oError names the path and the system's reason.
    bool open(const std::string& iPath, float iSampleRate, int iNumChannels, std::string& oError);
    // iFrames frames of every channel (planar); false once a write failed or the data would pass the
    // 4 GiB a WAV header can state.
    bool write(const float* const* iChannels, int iFrames);
    // The same, folding the peak magnitude of the frames it writes into ioPeak as OmxDsp::PeakMagnitude at
    // a level of 1 does, channel by channel: a pair's in the pass that interleaves it.
    bool write(const float* const* iChannels, int iFrames, float& ioPeak);
    // Hands the file what the writes left in the chunk; false once a write failed. Close does it too.
    bool flush();
    // Completes the file beside the path without moving it there, for a WAV that goes with other outputs,
    // all whole before any replaces its path; commit moves it. False with "cannot write PATH: reason".
    bool finish(std::string& oError);
    bool commit(std::string& oError);
    // finish and commit.
    bool close(std::string& oError);
    int64_t getFrames() const { return fFrames; }

private:
    // write, with the peak of what it writes folded into *ioPeak where that is given.
    bool writeFrames(const float* const* iChannels, int iFrames, float* ioPeak);
    // The bytes to the file at its current end (or at iOffset), past the stream's buffer (which stays
    // empty); a failure is kept with its reason.
    void writeOut(const void* iBytes, size_t iCount, int64_t iOffset = -1);

    std::unique_ptr<cToolOutputFile> fOutput;
    int fDescriptor = -1; // fOutput's
    std::string fPath;
    int fNumChannels = 0;
    int64_t fFrames = 0;
    bool fFailed = false;
    bool fTooLong = false;
    int fError = 0; // errno of the write that failed
    // The frames are interleaved straight into this chunk, which goes to the file whole when full: no copy
    // through the stream's buffer. The header leads the first chunk.
    std::vector<float> fChunk;
    size_t fChunkUsed = 0; // floats
};
