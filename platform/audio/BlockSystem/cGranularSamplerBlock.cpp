/*
 * Wraps a granular engine as an audio block with a MIDI input and a two-channel output. When the
 * spec carries observer handle A, the block listens to the store's "TimeStamp", so each tick wakes
 * the output through objectChanged. Each process call opens an engine block, hands it the due MIDI
 * events, then renders into the buffers.
 */
#include "platform/audio/BlockSystem/cGranularSamplerBlock.h"

#include "platform/audio/BlockSystem/InstrumentMidi.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

namespace Block
{

cGranularSamplerBlock::cGranularSamplerBlock(const cBlockSpec& iSpec) : abcAudioBlock(iSpec), fEngine(iSpec)
{
    registerPort(fInMidi, "inMidi", 0, 0);
    registerPort(fOut, "out", kFirstOutputPortId, 2);
    if (fSpec.fObserverHandleA)
        addBlockListener(fSpec.fObserverHandleA,
                         Model::findOrCreateFloatObject(fSpec.fStore, "TimeStamp", 0.0f), 0, this);
}

cGranularSamplerBlock::~cGranularSamplerBlock()
{
    removeBlockListeners();
}

void cGranularSamplerBlock::prepare(double iSampleRate, int)
{
    // Only the sample rate reaches the engine; the block size is not used.
    fEngine.prepare(iSampleRate);
}

void cGranularSamplerBlock::objectChanged(int, int)
{
    wake(fOut.fPortId);
}

void cGranularSamplerBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                    float* oLevel)
{
    fEngine.beginBlock();
    forEachMidiEvent(fInMidi, iStamp, iNumFrames,
                     [this](const cMidiEvent& iEvent)
                     {
                         // Only note-on, note-off and controller events reach the engine; notes
                         // pass no key or velocity, while controllers pass their number and value.
                         if (isNoteOn(iEvent))
                             fEngine.noteOn();
                         else if (isNoteOff(iEvent))
                             fEngine.noteOff();
                         else if (isController(iEvent))
                             fEngine.controller(iEvent.fData1, iEvent.fData2);
                     });
    fEngine.render(iNumChannels, ioBuffers, oLevel);
}

std::shared_ptr<iBlock> createGranularSamplerBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createGranularSamplerBlock");
    return std::make_shared<cGranularSamplerBlock>(iSpec);
}

} // namespace Block
