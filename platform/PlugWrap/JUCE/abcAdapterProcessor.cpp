#include "platform/PlugWrap/JUCE/abcAdapterProcessor.h"

#include "platform/common/StableRunSort.h"

#include <algorithm>

namespace
{
// The bytes of a message the framework's MIDI buffer keeps out of iMaxBytes: 0 for a byte that starts
// none, up to the end byte for system exclusive, the announced length for a meta event.
int hostMidiLength(const uint8_t* iBytes, int iMaxBytes)
{
    if (iMaxBytes <= 0)
        return 0;
    const unsigned first = iBytes[0];
    if (first == 0xF0 || first == 0xF7)
    {
        int length = 1;
        while (length < iMaxBytes)
            if (iBytes[length++] == 0xF7)
                break;
        return length;
    }
    if (first == 0xFF)
    {
        if (iMaxBytes == 1)
            return 1;
        const auto announced = juce::MidiMessage::readVariableLengthValue(iBytes + 1, iMaxBytes - 1);
        return std::min(iMaxBytes, announced.value + 2 + announced.bytesUsed);
    }
    if (first >= 0x80)
        return std::min(iMaxBytes,
                        juce::MidiMessage::getMessageLengthFromFirstByte(static_cast<uint8_t>(first)));
    return 0;
}
} // namespace

bool abcAdapterProcessor::addHostMidi(const uint8_t* iBytes, int iMaxBytes, int iFrame)
{
    const int size = std::min(hostMidiLength(iBytes, iMaxBytes), 4);
    if (size <= 0)
        return true;
    if (fHostMidiCount == kMaxHostMidiEvents)
    {
        fDroppedMidi.fetch_add(1);
        return false;
    }
    cMidiEvent& event = fHostMidi[static_cast<size_t>(fHostMidiCount)];
    event = cMidiEvent();
    event.fStatus = iBytes[0];
    event.fData1 = size > 1 ? iBytes[1] : 0;
    event.fData2 = size > 2 ? iBytes[2] : 0;
    event.fSpare = size > 3 ? iBytes[3] : 0;
    event.fTime = iFrame;
    ++fHostMidiCount;
    return true;
}

void abcAdapterProcessor::clearHostMidi()
{
    fHostMidiCount = 0;
}

int abcAdapterProcessor::takeHostMidi(int iNumFrames)
{
    const int count = iNumFrames > 0 ? fHostMidiCount : 0;
    fHostMidiCount = 0;
    // Hosts send their events in time order, which costs one look; any other order stays bounded.
    StableRunSort::sort(fHostMidi.data(), count,
                        [](const cMidiEvent& iA, const cMidiEvent& iB) { return iA.fTime < iB.fTime; });
    for (int i = 0; i < count; ++i)
        fHostMidi[static_cast<size_t>(i)].fTime =
            std::clamp(fHostMidi[static_cast<size_t>(i)].fTime, 0, iNumFrames - 1);
    return count;
}

void abcAdapterProcessor::processBlock(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& ioMidi)
{
    fHostMidiCount = 0;
    for (const auto metadata : ioMidi)
        addHostMidi(metadata.data, metadata.numBytes, metadata.samplePosition);
    ioMidi.clear();
    // In place: the processor takes each stretch of an input before it writes that stretch of the output.
    const int channels = ioBuffer.getNumChannels();
    float** pointers = const_cast<float**>(ioBuffer.getArrayOfWritePointers());
    const int numOut = std::min(getTotalNumOutputChannels(), channels);
    processHost(ioBuffer.getNumSamples(), std::min(getTotalNumInputChannels(), channels), pointers, numOut,
                pointers);
    for (int k = numOut; k < channels; ++k)
        ioBuffer.clear(k, 0, ioBuffer.getNumSamples());
}

void abcAdapterProcessor::processBlockBypassed(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer&)
{
    if (getTotalNumInputChannels() == 0)
        ioBuffer.clear();
}
