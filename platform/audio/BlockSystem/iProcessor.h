#pragma once
// The processing interface shared by blocks, port managers and ports.
//
// Conventions of the block graph:
// - Port ids: inputs from 0 upwards, outputs from kFirstOutputPortId upwards.
// - Frame stamp: the running frame count of the internal block, a multiple of 64 counted modulo 2^24.
//   Anything asked twice for one stamp answers from what it computed for that stamp.
// - Level: 0 means silence (the buffers were not written and must not be read); any other value is a
//   factor the consumer applies to the buffers. Ports report 0 or 1.
#include "platform/common/cMidiEvent.h"

#include <cstdint>

namespace Block
{

class iBlock;
class iPortManager;

constexpr int kFirstOutputPortId = 1000;
// Frames of one internal block: the engine always prepares and pulls the graph with it.
constexpr int kInternalBlockFrames = 64;
// Frame stamps count modulo this.
constexpr int kFrameStampModulo = 1 << 24;

inline bool isInputPortId(int iPortId)
{
    return iPortId < kFirstOutputPortId;
}

class iProcessor
{
public:
    virtual ~iProcessor() = default;

    virtual iBlock* asBlock() = 0;
    // A port manager itself; a port its owning manager; a block none.
    virtual iPortManager* asPortManager() = 0;
    virtual void prepare(double iSampleRate, int iBlockSize) = 0;
    // New data may be present upstream of that port.
    virtual void wake(int iPortId) = 0; // [audio]
    // Fills iNumChannels buffers of at least iNumFrames floats for that port and writes the level.
    virtual void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                         float* oLevel) = 0; // [audio]
    // As process, for a caller that takes every channel marked in *oSilent (channel c: bit c) as zeros
    // whatever its buffer holds: a processor whose channels can be silent while others sound (a merge)
    // leaves them unwritten and marks them instead of zero-filling them. The caller clears *oSilent
    // first; marks only go with a level other than 0. By default process, marking none.
    virtual void processSparse(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                               float* oLevel, [[maybe_unused]] uint64_t* oSilent) // [audio]
    {
        process(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    }
    // The port's events of this internal block: count and first event (none for 0). The array stays
    // owned by the callee and valid until its next call.
    virtual void processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount,
                             cMidiEvent** oEvents) = 0; // [audio]
};

} // namespace Block
