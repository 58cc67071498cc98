/*
 * Implements the test tone block and its registration. Each process call pulls the "in" port when
 * it has a source, zeroes the buffers when that pull reports silence, logs every received MIDI
 * event, and adds velocity/127 at the frame of each note-on. The three logs are function-local
 * statics shared by every instance, so tests clear them between cases.
 */
#include "tests/quillo/QuilloTestSupport.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/StringUtils.h"

#include <cstring>

namespace qrvtest
{
cTestToneBlock::cTestToneBlock(const Block::cBlockSpec& iSpec) : abcAudioBlock(iSpec)
{
    registerPort(fInMidi, "inMidi", 0, 0);
    registerPort(fIn, "in", 1, 2);
    registerPort(fOut, "out", Block::kFirstOutputPortId, 2);
    // Each construction overwrites this, so a test reads back the spec of the last tone created.
    lastSpec() = iSpec;
    buffers(); // made here, not in a process that must not allocate
}

std::vector<cMidiEvent>& cTestToneBlock::events()
{
    // Reserved once; the push_back in process stops at capacity, so logging never allocates and
    // events past 65536 are dropped.
    static std::vector<cMidiEvent> sEvents = []
    {
        std::vector<cMidiEvent> events;
        events.reserve(65536);
        return events;
    }();
    return sEvents;
}

Block::cBlockSpec& cTestToneBlock::lastSpec()
{
    static Block::cBlockSpec sSpec;
    return sSpec;
}

std::vector<const float*>& cTestToneBlock::buffers()
{
    static std::vector<const float*> sBuffers = []
    {
        std::vector<const float*> buffers;
        buffers.reserve(4096);
        return buffers;
    }();
    return sBuffers;
}

void cTestToneBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                             float* oLevel)
{
    if (iNumChannels > 0 && buffers().size() < buffers().capacity())
        buffers().push_back(ioBuffers[0]);
    float level = 0.0f;
    if (!fPortManager->getSources(1).empty())
        fIn.pull(iStamp, iNumFrames, iNumChannels, ioBuffers, &level);
    // A level of 0 also covers the unconnected case, where the buffers still hold whatever the
    // caller left.
    if (level == 0.0f)
        for (int c = 0; c < iNumChannels; ++c)
            std::memset(ioBuffers[c], 0, sizeof(float) * static_cast<size_t>(iNumFrames));
    int count = 0;
    cMidiEvent* midi = nullptr;
    if (!fPortManager->getSources(0).empty())
        fInMidi.fProcessor->processMidi(fInMidi.fPortId, iStamp, iNumFrames, &count, &midi);
    for (int i = 0; i < count; ++i)
    {
        if (events().size() < events().capacity())
            events().push_back(midi[i]);
        // Only note-ons with velocity above zero and a frame inside this block sound: fTime 50 at
        // velocity 127 adds 1.0 to frame 50 of every channel.
        if ((midi[i].fStatus & 0xF0) == 0x90 && midi[i].fData2 > 0 && midi[i].fTime >= 0 &&
            midi[i].fTime < iNumFrames)
            for (int c = 0; c < iNumChannels; ++c)
                ioBuffers[c][midi[i].fTime] += midi[i].fData2 / 127.0f;
    }
    *oLevel = 1.0f;
}

void registerTestBlocks(iAudioEngine& ioEngine)
{
    auto factory = std::dynamic_pointer_cast<Block::cBlockFactory>(ioEngine.getBlockFactory());
    factory->registerCreator("cTestTone",
                             [](const Block::cBlockSpec& iSpec) -> std::shared_ptr<Block::iBlock>
                             { return std::make_shared<cTestToneBlock>(iSpec); });
}
} // namespace qrvtest
