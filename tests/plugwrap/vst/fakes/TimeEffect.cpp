// A two-output plug-in with two parameters that asks its host for the time in every block: output 0
// plays the quarter-note position it got (-1 for none), output 1 plays 1 while its processing runs
// with denormals flushed to zero (else 0). qrvFakeCallHost calls the host from the caller's thread, as
// the plug-in's own threads would, for the effect made last; qrvFakeCallHostOf for the one made iBack effects
// before it (0: the last; up to four live at once).
#include "platform/vst24/VstInterface.h"

#include <xmmintrin.h>

namespace
{
constexpr int kMaxEffects = 4;
vst24::tHostCallback sHost = nullptr;
vst24::AEffect sRecords[kMaxEffects]{};
int sMade = 0;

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

extern "C" __attribute__((visibility("default"))) intptr_t qrvFakeCallHostOf(int32_t iBack, int32_t iOpcode,
                                                                             int32_t iIndex, float iOpt)
{
    return sHost(&sRecords[(sMade - 1 - iBack + kMaxEffects) % kMaxEffects], iOpcode, iIndex, 0, nullptr,
                 iOpt);
}

extern "C" __attribute__((visibility("default"))) intptr_t qrvFakeCallHost(int32_t iOpcode, int32_t iIndex,
                                                                           float iOpt)
{
    return qrvFakeCallHostOf(0, iOpcode, iIndex, iOpt);
}

extern "C" __attribute__((visibility("default"))) vst24::AEffect* VSTPluginMain(vst24::tHostCallback iHost)
{
    sHost = iHost;
    vst24::AEffect& record = sRecords[sMade % kMaxEffects];
    sMade = (sMade + 1) % kMaxEffects;
    record = vst24::AEffect{};
    record.magic = vst24::kEffectMagic;
    record.dispatcher = dispatcher;
    record.numOutputs = 2;
    record.numParams = 2;
    record.processReplacing = processReplacing;
    return &record;
}
