// A one-output plug-in whose latency grows from 64 to 128 when it is resumed, telling its host through
// IOChanged, and which takes a second output when it gets events; it plays a constant 0.5 on each, and
// 1.0 on its first output at the frames of the events it got for the block.
#include "platform/vst24/VstInterface.h"

#include <cstddef>

namespace
{
vst24::tHostCallback sHost = nullptr;
vst24::AEffect sRecord{};
constexpr int kMaxEvents = 16;
int32_t sEventFrames[kMaxEvents];
int sEventCount = 0;

void takeEvents(const vst24::VstEvents* iEvents)
{
    // The pointer list runs on past the record's two declared slots.
    const auto* slots = reinterpret_cast<vst24::VstEvent* const*>(reinterpret_cast<const char*>(iEvents) +
                                                                  offsetof(vst24::VstEvents, events));
    for (int32_t i = 0; i < iEvents->numEvents && sEventCount < kMaxEvents; ++i)
        sEventFrames[sEventCount++] = slots[i]->deltaFrames;
}

intptr_t dispatcher(vst24::AEffect* iEffect, int32_t iOpcode, int32_t, intptr_t iValue, void* iPtr, float)
{
    if (iOpcode == vst24::eEff_MainsChanged)
        sEventCount = 0;
    if (iOpcode == vst24::eEff_MainsChanged && iValue != 0 && iEffect->initialDelay != 128)
    {
        iEffect->initialDelay = 128;
        sHost(iEffect, vst24::eHost_IOChanged, 0, 0, nullptr, 0.0f);
    }
    if (iOpcode == vst24::eEff_ProcessEvents)
    {
        iEffect->numOutputs = 2;
        takeEvents(static_cast<const vst24::VstEvents*>(iPtr));
    }
    return 0;
}

void processReplacing(vst24::AEffect* iEffect, float**, float** oOutputs, int32_t iFrames)
{
    for (int32_t k = 0; k < iEffect->numOutputs; ++k)
        for (int32_t i = 0; i < iFrames; ++i)
            oOutputs[k][i] = 0.5f;
    for (int i = 0; i < sEventCount; ++i)
        if (sEventFrames[i] >= 0 && sEventFrames[i] < iFrames)
            oOutputs[0][sEventFrames[i]] = 1.0f;
    sEventCount = 0;
}
} // namespace

extern "C" __attribute__((visibility("default"))) vst24::AEffect* VSTPluginMain(vst24::tHostCallback iHost)
{
    sHost = iHost;
    sRecord = vst24::AEffect{};
    sRecord.magic = vst24::kEffectMagic;
    sRecord.dispatcher = dispatcher;
    sRecord.numOutputs = 1;
    sRecord.initialDelay = 64;
    sRecord.processReplacing = processReplacing;
    return &sRecord;
}
