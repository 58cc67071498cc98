// A two-output plug-in with two parameters that asks its host for the time in every block: output 0
// plays the quarter-note position it got (-1 for none), output 1 plays 1 while its processing runs
// with denormals flushed to zero (else 0). qrvFakeCallHost calls the host from the caller's thread, as
// the plug-in's own threads would.
#include "platform/vst24/VstInterface.h"

#include <xmmintrin.h>

namespace
{
vst24::tHostCallback sHost = nullptr;
vst24::AEffect sRecord{};

intptr_t dispatcher(vst24::AEffect*, int32_t, int32_t, intptr_t, void*, float)
{
    return 0;
}

void processReplacing(vst24::AEffect* iEffect, float**, float** oOutputs, int32_t iFrames)
{
    const auto* time = reinterpret_cast<const vst24::VstTimeInfo*>(
        sHost(iEffect, vst24::eHost_GetTime, 0, 0, nullptr, 0.0f));
    const float position = time ? static_cast<float>(time->ppqPos) : -1.0f;
    const float flushing = (_mm_getcsr() & 0x8040u) == 0x8040u ? 1.0f : 0.0f;
    for (int32_t i = 0; i < iFrames; ++i)
    {
        oOutputs[0][i] = position;
        oOutputs[1][i] = flushing;
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) intptr_t qrvFakeCallHost(int32_t iOpcode, int32_t iIndex,
                                                                           float iOpt)
{
    return sHost(&sRecord, iOpcode, iIndex, 0, nullptr, iOpt);
}

extern "C" __attribute__((visibility("default"))) vst24::AEffect* VSTPluginMain(vst24::tHostCallback iHost)
{
    sHost = iHost;
    sRecord = vst24::AEffect{};
    sRecord.magic = vst24::kEffectMagic;
    sRecord.dispatcher = dispatcher;
    sRecord.numOutputs = 2;
    sRecord.numParams = 2;
    sRecord.processReplacing = processReplacing;
    return &sRecord;
}
