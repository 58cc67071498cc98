#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "platform/audio/KVSampler/cAEVoice.h"

#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/OmxThreads.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Block
{

cKVSamplerBlock::cKVSamplerBlock(const cBlockSpec& iSpec)
    : abcBlock(iSpec), fEngine(std::make_shared<scAEGlobals>(), iSpec, getBlockListeners())
{
    const scAEGlobals& kit = *fEngine.GetGlobals();
    const int n = kit.GetNumChannels();
    fSilentChannels.Assign(n);
    fChannelBufferFloats = kAEBlockFrames * n;
    // Each channel on a cache line of its own start: the widest kernels add 64 bytes at a time into
    // it, and an access across two lines costs both.
    constexpr int kLineFloats = 64 / int(sizeof(float));
    fChannelBufferData.allocate(std::max(fChannelBufferFloats, 4) + kLineFloats - 1);
    const uintptr_t data = reinterpret_cast<uintptr_t>(fChannelBufferData.fSamples);
    float* const first = fChannelBufferData.fSamples + (-data & 63u) / sizeof(float);
    for (int c = 0; c < n; ++c)
        fChannelBuffers.push_back(first + kAEBlockFrames * c);
    registerPort(fMidiIn, "inMidi", 0, 0);
    fOutputs.resize(size_t(kit.GetNumPortSpecs()));
    for (int i = 0; i < kit.GetNumPortSpecs(); ++i)
    {
        const cAEPortSpec& port = kit.GetPortSpec(i);
        registerPort(fOutputs[size_t(i)], port.fName, kFirstOutputPortId + i, 2);
        fPortFirst.push_back(int(fPortChannels.size()));
        fPortNumChannels.push_back(port.fNumChannels);
        uint64_t bits = 0;
        for (int c = 0; c < port.fNumChannels; ++c)
        {
            const int k = port.fChannels[size_t(c)];
            fPortChannels.push_back(k);
            fPortBuffers.push_back(fChannelBuffers[size_t(k)]);
            bits = k >= 0 && k < 64 && bits != ~uint64_t(0) ? bits | uint64_t(1) << k : ~uint64_t(0);
        }
        fPortBits.push_back(bits == ~uint64_t(0) ? 0 : bits);
    }
    fMismatchLogged.assign(fOutputs.size(), 0);
    // A handle the block's store made carries the store's address: the store's dispatch of it is its
    // queue's own (inline) dispatch, called here directly.
    const void* store = dynamic_cast<const void*>(getStore().get());
    for (const auto& slot : fEngine.GetSlots())
    {
        fSlotHandles.push_back(slot->GetHandle());
        Model::iObserverHandle* handle = fSlotHandles.back().get();
        if (handle && store && handle->getMaker() == store)
            fSlotQueues.push_back(static_cast<Model::cInternalDataPerObserver*>(handle));
    }
    if (fSlotQueues.size() != fSlotHandles.size())
        fSlotQueues.clear();
}

cKVSamplerBlock::~cKVSamplerBlock()
{
    removeBlockListeners();
}

void cKVSamplerBlock::prepare(double iSampleRate, int)
{
    fEngine.Prepare(iSampleRate);
}

void cKVSamplerBlock::wake(int)
{
    for (cConnection& out : fOutputs)
        if (out.fProcessor)
            out.fProcessor->wake(out.fPortId);
}

void cKVSamplerBlock::processMidi(int, int, int, int* oCount, cMidiEvent** oEvents)
{
    answerNoEvents(oCount, oEvents);
}

void cKVSamplerBlock::RenderBlock(int iStamp, int iNumFrames)
{
    // Pushes into the sample manager's rings from here on give up instead of waiting.
    OmxThreads::RealtimeThreadScope realtime;
    int count = 0;
    cMidiEvent* events = nullptr;
    // An unconnected "inMidi" has no events (a pull of it would fail).
    if (fMidiIn.fProcessor && !fPortManager->getSources(0).empty())
        fMidiIn.fProcessor->processMidi(fMidiIn.fPortId, iStamp, iNumFrames, &count, &events);
    if (!fSlotQueues.empty())
        for (Model::cInternalDataPerObserver* queue : fSlotQueues)
            queue->dispatch();
    else
        for (const auto& handle : fSlotHandles)
            getStore()->dispatchNotifications(handle);
    for (int e = 0; e < count && events; ++e)
        fEngine.HandleMidiEvent(events[e]);
    fEngine.RenderBlock(fSilentChannels, int(fChannelBuffers.size()), fChannelBuffers.data());
    fLastFrameStamp = iStamp;
}

void cKVSamplerBlock::process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                              float* oLevel)
{
    *oLevel = 0.0f;
    const size_t index = size_t(unsigned(iPortId - kFirstOutputPortId));
    if (index >= fPortFirst.size())
        return;
    // A port answers only pulls with its own channel count (a mono stem pulled by a stereo block plays
    // silence): the script's author hears nothing, so the log says it, once per port.
    if (iNumChannels != fPortNumChannels[index])
    {
        if (!fMismatchLogged[index])
            LogChannelMismatch(index, iNumChannels);
        return;
    }
    if (iStamp != fLastFrameStamp)
        RenderBlock(iStamp, iNumFrames);
    // A port whose channels are all silent reports silence and writes nothing.
    const size_t first = size_t(fPortFirst[index]);
    bool sounding = false;
    if (const uint64_t bits = fPortBits[index])
        sounding = (bits & ~fSilentChannels.Word(0)) != 0;
    else
        for (int c = 0; c < iNumChannels && !sounding; ++c)
            sounding = !fSilentChannels.Silent(fPortChannels[first + size_t(c)]);
    if (!sounding)
        return;
    *oLevel = 1.0f;
    float* const* const channels = fPortBuffers.data() + first;
    if (iNumFrames >= kAEBlockFrames)
        CopyBlocksUnaligned(ioBuffers, channels, iNumChannels);
    else
        for (int c = 0; c < iNumChannels; ++c)
            std::memcpy(ioBuffers[c], channels[c], sizeof(float) * size_t(std::max(iNumFrames, 0)));
}

void cKVSamplerBlock::LogChannelMismatch(size_t iIndex, int iNumChannels)
{
    fMismatchLogged[iIndex] = 1;
    const auto* port = dynamic_cast<const cPortData*>(fOutputs[iIndex].fProcessor);
    if (!port)
        return;
    const int own = fPortNumChannels[iIndex];
    // The pullers are the port's destinations; those of another channel count than the port's when there
    // are any. Written on the stack: nothing here allocates.
    char pullers[512] = "";
    size_t length = 0;
    const auto append = [&](const std::string& iPath)
    {
        const int written = std::snprintf(pullers + length, sizeof(pullers) - length, "%s%s",
                                          length > 0 ? ", " : "", iPath.c_str());
        length = std::min(sizeof(pullers) - 1, length + size_t(std::max(written, 0)));
    };
    const auto portOf = [](iProcessor* iDestination) -> const cPortData*
    { return dynamic_cast<const cPortData*>(iDestination); };
    bool otherCount = false;
    for (const cConnection& destination : port->fDestinations)
        if (const cPortData* puller = portOf(destination.fProcessor))
            otherCount = otherCount || puller->getNumChannels() != own;
    for (const cConnection& destination : port->fDestinations)
    {
        if (const cPortData* puller = portOf(destination.fProcessor))
        {
            if (!otherCount || puller->getNumChannels() != own)
                append(puller->fPath);
        }
        else if (iBlock* block = destination.fProcessor ? destination.fProcessor->asBlock() : nullptr)
            append(block->getPath());
    }
    const bool mono = own == 1 && iNumChannels > 1;
    LogMessage("Warning! Port %s has %d channel(s) and is pulled with %d by %s: it plays silence%s",
               port->fPath.c_str(), own, iNumChannels, length > 0 ? pullers : "(no destination)",
               mono ? " (a cConvertMono block passes a mono port on as two channels)." : ".");
}

std::shared_ptr<iBlock> createKVSamplerBlock(const cBlockSpec& iSpec)
{
    return std::make_shared<cKVSamplerBlock>(iSpec);
}

} // namespace Block
