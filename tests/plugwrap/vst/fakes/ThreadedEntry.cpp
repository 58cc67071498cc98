// A library that calls its host from a thread of its own: every dispatcher call asks the host for the
// block size from a new thread and returns the answer.
#include "platform/vst24/VstInterface.h"

#include <thread>

namespace
{
vst24::tHostCallback sHost = nullptr;
vst24::AEffect sRecord{};

intptr_t dispatch(vst24::AEffect* iEffect, int32_t, int32_t, intptr_t, void*, float)
{
    intptr_t answer = 0;
    std::thread([&] { answer = sHost(iEffect, vst24::eHost_GetBlockSize, 0, 0, nullptr, 0.0f); }).join();
    return answer;
}
} // namespace

extern "C" __attribute__((visibility("default"))) vst24::AEffect* VSTPluginMain(vst24::tHostCallback iHost)
{
    sHost = iHost;
    sRecord = vst24::AEffect{};
    sRecord.magic = vst24::kEffectMagic;
    sRecord.dispatcher = &dispatch;
    return &sRecord;
}
