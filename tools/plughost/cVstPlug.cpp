#include "tools/plughost/cVstPlug.h"

#include "platform/PlugWrap/StateChunk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace
{
// What the callback answers; the offline host loads one plug at a time.
double sSampleRate = 48000.0;
int sBlockSize = 512;
vst24::VstTimeInfo* sTime = nullptr;
std::atomic<intptr_t> sProcessLevel{vst24::kProcessLevelRealtime};
std::atomic<int> sProcessLevelQueries{0};
} // namespace

void cVstPlug::setNonRealtime(bool iNonRealtime)
{
    sProcessLevel = iNonRealtime ? vst24::kProcessLevelOffline : vst24::kProcessLevelRealtime;
}

int cVstPlug::processLevelQueries()
{
    return sProcessLevelQueries.load();
}

intptr_t cVstPlug::hostCallback(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        return vst24::kVstVersion;
    case vst24::eHost_GetSampleRate:
        return static_cast<intptr_t>(sSampleRate);
    case vst24::eHost_GetBlockSize:
        return sBlockSize;
    case vst24::eHost_GetTime:
        return reinterpret_cast<intptr_t>(sTime);
    case vst24::eHost_GetCurrentProcessLevel:
        sProcessLevelQueries.fetch_add(1);
        return sProcessLevel.load();
    default:
        return 0;
    }
}

cVstPlug::cVstPlug(const std::string& iPath)
{
    // dlopen looks a name without a slash up on the library path; the user names the file here.
    const std::string file = iPath.find('/') == std::string::npos ? "./" + iPath : iPath;
    fLibrary = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (fLibrary == nullptr)
        throw std::runtime_error(std::string("cannot load ") + iPath + ": " + dlerror());
    auto entry = reinterpret_cast<vst24::tPluginMain>(dlsym(fLibrary, "VSTPluginMain"));
    if (entry == nullptr)
    {
        dlclose(fLibrary);
        throw std::runtime_error("no VSTPluginMain in " + iPath);
    }
    sTime = &fTime;
    fEffect = entry(&cVstPlug::hostCallback);
    if (fEffect == nullptr || fEffect->magic != vst24::kEffectMagic)
    {
        dlclose(fLibrary);
        throw std::runtime_error("VSTPluginMain made no effect in " + iPath);
    }
    dispatch(vst24::eEff_Open);
    fMidiEvents.reserve(4096);
}

cVstPlug::~cVstPlug()
{
    if (fResumed)
        dispatch(vst24::eEff_MainsChanged, 0, 0);
    dispatch(vst24::eEff_Close);
    dlclose(fLibrary);
    sTime = nullptr;
}

intptr_t cVstPlug::dispatch(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr, float iOpt)
{
    return fEffect->dispatcher(fEffect, iOpcode, iIndex, iValue, iPtr, iOpt);
}

std::string cVstPlug::text(int32_t iOpcode, int32_t iIndex, size_t iCapacity)
{
    std::vector<char> buffer(std::max<size_t>(iCapacity, 256), 0);
    dispatch(iOpcode, iIndex, 0, buffer.data());
    return std::string(buffer.data(), strnlen(buffer.data(), iCapacity));
}

std::string cVstPlug::infoText()
{
    char flags[32];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(fEffect->flags));
    char id[32];
    std::snprintf(id, sizeof id, "0x%08x", static_cast<unsigned>(fEffect->uniqueID));
    std::string out;
    auto line = [&](const char* iKey, const std::string& iValue)
    { out += std::string(iKey) + ": " + iValue + "\n"; };
    line("name", text(vst24::eEff_GetEffectName, 0, vst24::kMaxNameLength));
    line("vendor", text(vst24::eEff_GetVendorString, 0, vst24::kMaxProductLength));
    line("product", text(vst24::eEff_GetProductString, 0, vst24::kMaxProductLength));
    line("unique id", id);
    line("version", std::to_string(fEffect->version));
    line("vst version", std::to_string(dispatch(vst24::eEff_GetVstVersion)));
    line("category", std::to_string(dispatch(vst24::eEff_GetPlugCategory)));
    line("flags", flags);
    line("inputs", std::to_string(fEffect->numInputs));
    line("outputs", std::to_string(fEffect->numOutputs));
    line("initial delay", std::to_string(fEffect->initialDelay));
    line("parameters", std::to_string(fEffect->numParams));
    return out;
}

void cVstPlug::prepare(int, int, double iSampleRate, int iBlockSize)
{
    sSampleRate = iSampleRate;
    sBlockSize = iBlockSize;
    fTime.sampleRate = iSampleRate;
    if (fResumed)
        dispatch(vst24::eEff_MainsChanged, 0, 0);
    dispatch(vst24::eEff_SetSampleRate, 0, 0, nullptr, static_cast<float>(iSampleRate));
    dispatch(vst24::eEff_SetBlockSize, 0, iBlockSize);
    dispatch(vst24::eEff_MainsChanged, 0, 1);
    fResumed = true;
}

void cVstPlug::process(int iNumFrames, int, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                       cMidiEvent* iMidi, const PlugWrap::cTransport* iTransport)
{
    // The library reads the position back through the time-info callback.
    if (iTransport)
    {
        fTime.tempo = iTransport->fBpm;
        fTime.ppqPos = iTransport->fPpqPosition;
        fTime.timeSigNumerator = 4;
        fTime.timeSigDenominator = 4;
        fTime.flags = vst24::eTime_TempoValid | vst24::eTime_PpqValid | vst24::eTime_TimeSigValid |
                      (iTransport->fIsPlaying ? vst24::eTime_Playing : 0);
    }
    fMidiEvents.clear();
    for (int i = 0; i < iMidiCount; ++i)
    {
        vst24::VstMidiEvent event{};
        event.type = vst24::eEvent_Midi;
        event.byteSize = sizeof(event);
        event.deltaFrames = iMidi[i].fTime;
        event.midiData[0] = static_cast<char>(iMidi[i].fStatus);
        event.midiData[1] = static_cast<char>(iMidi[i].fData1);
        event.midiData[2] = static_cast<char>(iMidi[i].fData2);
        fMidiEvents.push_back(event);
    }
    if (!fMidiEvents.empty())
    {
        const size_t bytes = offsetof(vst24::VstEvents, events) + sizeof(void*) * fMidiEvents.size();
        fEventList.assign(std::max(bytes, sizeof(vst24::VstEvents)), 0);
        auto* list = reinterpret_cast<vst24::VstEvents*>(fEventList.data());
        list->numEvents = static_cast<int32_t>(fMidiEvents.size());
        // The pointer list runs on past the record's two declared slots.
        auto** slots =
            reinterpret_cast<vst24::VstEvent**>(fEventList.data() + offsetof(vst24::VstEvents, events));
        for (size_t i = 0; i < fMidiEvents.size(); ++i)
            slots[i] = reinterpret_cast<vst24::VstEvent*>(&fMidiEvents[i]);
        dispatch(vst24::eEff_ProcessEvents, 0, 0, list);
    }
    fOutPointers.assign(oOut, oOut + iNumOut);
    fEffect->processReplacing(fEffect, iIn, fOutPointers.data(), iNumFrames);
    fTime.samplePos += iNumFrames;
}

void cVstPlug::getState(PlugWrap::tStateMap& oState)
{
    void* data = nullptr;
    const intptr_t size = dispatch(vst24::eEff_GetChunk, 0, 0, &data);
    if (data != nullptr && size > 0)
        PlugWrap::readStateChunk(data, static_cast<size_t>(size), oState);
}

void cVstPlug::setState(const PlugWrap::tStateMap& iState)
{
    std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(iState);
    dispatch(vst24::eEff_SetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data());
}
