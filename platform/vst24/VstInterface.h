#pragma once
// The VST 2.4 binary interface as hosts on Linux x86-64 (LP64) expect it: the plug-in record, the
// dispatcher and host callback, the opcodes, flags, events, time info and pin properties. Written from
// the binary layout alone; every offset the hosts rely on is pinned below.
#include <cstddef>
#include <cstdint>

namespace vst24
{
struct AEffect;

using tDispatcher = intptr_t (*)(AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue,
                                 void* iPtr, float iOpt);
using tHostCallback = tDispatcher;
using tProcess = void (*)(AEffect* iEffect, float** iInputs, float** oOutputs, int32_t iFrames);
using tProcessDouble = void (*)(AEffect* iEffect, double** iInputs, double** oOutputs, int32_t iFrames);
using tSetParameter = void (*)(AEffect* iEffect, int32_t iIndex, float iValue);
using tGetParameter = float (*)(AEffect* iEffect, int32_t iIndex);
// The library's single entry point, exported as "VSTPluginMain".
using tPluginMain = AEffect* (*)(tHostCallback iHost);

constexpr int32_t kEffectMagic = 0x56737450; // 'VstP'
constexpr int32_t kVstVersion = 2400;

struct AEffect
{
    int32_t magic;
    tDispatcher dispatcher;
    tProcess process; // the accumulating form; unused since 2.4
    tSetParameter setParameter;
    tGetParameter getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    tProcess processReplacing;
    tProcessDouble processDoubleReplacing;
    char future[56];
};

enum EffectFlags : int32_t
{
    eFlag_HasEditor = 1,
    eFlag_CanMono = 8,
    eFlag_CanReplacing = 16,
    eFlag_ProgramChunks = 32,
    eFlag_IsSynth = 256,
    eFlag_NoSoundInStop = 0x200,
};

// Dispatcher opcodes (host to plug-in).
enum EffectOpcode : int32_t
{
    eEff_Open = 0,
    eEff_Close = 1,
    eEff_SetProgram = 2,
    eEff_GetProgram = 3,
    eEff_SetProgramName = 4,
    eEff_GetProgramName = 5,
    eEff_GetParamLabel = 6,
    eEff_GetParamDisplay = 7,
    eEff_GetParamName = 8,
    eEff_SetSampleRate = 10, // the rate in opt
    eEff_SetBlockSize = 11,
    eEff_MainsChanged = 12,
    eEff_EditGetRect = 13, // ptr: ERect** out
    eEff_EditOpen = 14,    // ptr: the host's window (an X11 window id)
    eEff_EditClose = 15,
    eEff_EditIdle = 19,
    eEff_GetChunk = 23, // ptr: void** out; returns the size
    eEff_SetChunk = 24, // value: the size
    eEff_ProcessEvents = 25,
    eEff_CanBeAutomated = 26,
    eEff_GetProgramNameIndexed = 29,
    eEff_GetInputProperties = 33,
    eEff_GetOutputProperties = 34,
    eEff_GetPlugCategory = 35,
    eEff_SetSpeakerArrangement = 42, // value: input arrangement, ptr: output arrangement
    eEff_SetBypass = 44,
    eEff_GetEffectName = 45,
    eEff_GetVendorString = 47,
    eEff_GetProductString = 48,
    eEff_GetVendorVersion = 49,
    eEff_CanDo = 51,
    eEff_GetTailSize = 52,
    eEff_GetParameterProperties = 56,
    eEff_GetVstVersion = 58,
    eEff_StartProcess = 71, // processing is about to start
    eEff_StopProcess = 72,
};

// Host callback opcodes (plug-in to host).
enum HostOpcode : int32_t
{
    eHost_Automate = 0,
    eHost_Version = 1,
    eHost_CurrentId = 2, // the unique id of the effect being loaded
    eHost_GetTime = 7,   // value: the wanted flags; returns a VstTimeInfo* or 0
    eHost_IOChanged = 13,
    eHost_NeedIdle = 14,
    eHost_GetSampleRate = 16,
    eHost_GetBlockSize = 17,
    eHost_GetCurrentProcessLevel = 23, // returns one of the process levels below
    eHost_GetVendorString = 32,        // ptr: a buffer of kMaxVendorLength bytes
    eHost_GetProductString = 33,       // ptr: a buffer of kMaxProductLength bytes
    eHost_GetVendorVersion = 34,
    eHost_CanDo = 37,
    eHost_BeginEdit = 43,
    eHost_EndEdit = 44,
};

constexpr int32_t kPlugCategorySynth = 2;
// What the host's current process level answers: its real-time audio thread, or an offline render.
constexpr intptr_t kProcessLevelRealtime = 2;
constexpr intptr_t kProcessLevelOffline = 4;
// Text lengths including the terminating zero.
constexpr size_t kMaxNameLength = 32;
constexpr size_t kMaxVendorLength = 64;
constexpr size_t kMaxProductLength = 64;
constexpr size_t kMaxParamTextLength = 8;
// What hosts give room for in a parameter's name, label and display, beyond the nominal 8: 32 characters
// and the terminator.
constexpr size_t kParamTextRoom = 33;

constexpr size_t kMaxProgramNameLength = 24;

enum EventType : int32_t
{
    eEvent_Midi = 1,
};

struct VstEvent
{
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct VstMidiEvent
{
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstEvents
{
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2]; // as many as numEvents
};

enum TimeInfoFlags : int32_t
{
    eTime_Changed = 1,
    eTime_Playing = 2,
    eTime_CycleActive = 4,
    eTime_PpqValid = 1 << 9,
    eTime_TempoValid = 1 << 10,
    eTime_BarsValid = 1 << 11,
    eTime_CycleValid = 1 << 12,
    eTime_TimeSigValid = 1 << 13,
};

struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

enum PinFlags : int32_t
{
    ePin_IsActive = 1,
    ePin_IsStereo = 2,
};

struct VstPinProperties
{
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};

// The editor's rectangle, answered to EditGetRect through a pointer the plug-in keeps.
struct ERect
{
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

enum ParameterFlags : int32_t
{
    eParam_IsSwitch = 1,
    eParam_UsesFloatStep = 4,
};

struct VstParameterProperties
{
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    int32_t flags;
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[8];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[24];
    char future[16];
};

// The head of a speaker arrangement record; the host owns the rest.
struct VstSpeakerArrangementHead
{
    int32_t type;
    int32_t numChannels;
};

static_assert(sizeof(void*) == 8, "the layout below is the LP64 one");
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, reserved1) == 64);
static_assert(offsetof(AEffect, reserved2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, realQualities) == 84);
static_assert(offsetof(AEffect, offQualities) == 88);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(offsetof(VstEvents, numEvents) == 0);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(sizeof(VstEvent) == 32);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstTimeInfo, samplePos) == 0);
static_assert(offsetof(VstTimeInfo, sampleRate) == 8);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(ERect) == 8);
static_assert(offsetof(ERect, top) == 0);
static_assert(offsetof(ERect, left) == 2);
static_assert(offsetof(ERect, bottom) == 4);
static_assert(offsetof(ERect, right) == 6);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, arrangementType) == 68);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstSpeakerArrangementHead, numChannels) == 4);

// Copies iText into a host buffer of iCapacity bytes, cut to fit and always zero-terminated.
void copyString(char* oBuffer, const char* iText, size_t iCapacity);
} // namespace vst24
