#pragma once
// One effect record driven as a host drives it: open and close, rate and block size, mains, processing
// through pointer arrays and event lists sized at prepare, parameters, texts, chunks and the identity
// queries. The record's data is outside input: counts are bounded, texts cut and terminated, chunks
// copied at once. Whoever made the record frees it; this object only drives it.
#include "platform/common/cMidiEvent.h"
#include "platform/vst24/iHostCallbacks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vst24
{
class cHostedEffect
{
public:
    // Input and output counts beyond this are refused as no channels at all.
    static constexpr int kMaxChannels = 64;
    // A state chunk larger than this is refused as none: the effect names the size, and a wrong one
    // would read past its data.
    static constexpr size_t kMaxChunkBytes = size_t(64) << 20;

    cHostedEffect() = default;
    cHostedEffect(const cHostedEffect&) = delete;
    cHostedEffect& operator=(const cHostedEffect&) = delete;

    // Takes a record and writes the host into it; false, with nothing kept, for a null record or one
    // without the magic.
    bool attach(AEffect* iEffect, iHostCallbacks* iHost);
    AEffect* record() const { return fEffect; }

    intptr_t dispatch(int32_t iOpcode, int32_t iIndex = 0, intptr_t iValue = 0, void* iPtr = nullptr,
                      float iOpt = 0.0f) const; // [any]

    void open() const { dispatch(eEff_Open); }
    void close() const { dispatch(eEff_Close); }
    void setSampleRate(float iRate) const { dispatch(eEff_SetSampleRate, 0, 0, nullptr, iRate); }
    void setBlockSize(int iFrames) const { dispatch(eEff_SetBlockSize, 0, iFrames); }
    // Resume (true) or suspend (false). [audio]
    void setMains(bool iOn) const { dispatch(eEff_MainsChanged, 0, iOn ? 1 : 0); }
    // The effect's answer: true when it bypasses itself. [audio]
    bool setBypass(bool iBypass) const { return dispatch(eEff_SetBypass, 0, iBypass ? 1 : 0) != 0; }
    intptr_t tailSize() const { return dispatch(eEff_GetTailSize); } // [audio]
    int32_t category() const { return static_cast<int32_t>(dispatch(eEff_GetPlugCategory)); }
    bool canDo(const char* iWhat) const;

    int numInputs() const { return bounded(fEffect->numInputs); }   // [any]
    int numOutputs() const { return bounded(fEffect->numOutputs); } // [any]
    int numParams() const { return fEffect->numParams > 0 ? fEffect->numParams : 0; }
    int numPrograms() const { return fEffect->numPrograms > 0 ? fEffect->numPrograms : 0; }
    int32_t flags() const { return fEffect->flags; }
    int32_t initialDelay() const { return fEffect->initialDelay > 0 ? fEffect->initialDelay : 0; }
    int32_t uniqueId() const { return fEffect->uniqueID; }
    int32_t version() const { return fEffect->version; }

    float getParameter(int iIndex) const;              // [any]
    void setParameter(int iIndex, float iValue) const; // [any]
    std::string paramName(int iIndex) const { return text(eEff_GetParamName, iIndex); }
    std::string paramLabel(int iIndex) const { return text(eEff_GetParamLabel, iIndex); }
    std::string paramDisplay(int iIndex) const { return text(eEff_GetParamDisplay, iIndex); }
    std::string programName() const { return text(eEff_GetProgramName, 0); }
    std::string effectName() const { return text(eEff_GetEffectName, 0); }
    std::string vendorString() const { return text(eEff_GetVendorString, 0); }
    std::string productString() const { return text(eEff_GetProductString, 0); }
    // False when the effect has no such pin.
    bool pinProperties(bool iInput, int iIndex, VstPinProperties& oProperties) const;

    // The editor, on the host's GUI thread: its size (false when the effect gives no usable rectangle),
    // opened as a child of a host window (an X11 window id; false when it did not open), idled from the
    // host's GUI timer, closed.
    bool hasEditor() const { return (fEffect->flags & eFlag_HasEditor) != 0; }
    bool editGetRect(int& oWidth, int& oHeight) const;
    bool editOpen(uintptr_t iWindow) const
    {
        return dispatch(eEff_EditOpen, 0, 0, reinterpret_cast<void*>(iWindow)) != 0;
    }
    void editIdle() const { dispatch(eEff_EditIdle); }
    void editClose() const { dispatch(eEff_EditClose); }

    // The effect's state chunk (program chunks only when the flag says so); empty when it gives none or
    // one beyond kMaxChunkBytes.
    std::vector<uint8_t> getChunk(bool iProgramOnly = false) const;
    bool setChunk(const std::vector<uint8_t>& iChunk, bool iProgramOnly = false) const;

    // Sizes the event list for iMaxEvents per block.
    void prepare(int iMaxEvents);
    // Hands the events to the effect, as many as the list holds. [audio]
    void processEvents(const cMidiEvent* iEvents, int iCount);
    // processReplacing with the caller's arrays. [audio]
    void process(float** iInputs, float** oOutputs, int iFrames) const;
    // processReplacing over one or two buffers: even pins get the left, odd pins the right. [audio]
    void processStereo(float* ioLeft, float* ioRight, int iFrames);

private:
    static int bounded(int32_t iCount) { return iCount >= 0 && iCount <= kMaxChannels ? iCount : 0; }
    std::string text(int32_t iOpcode, int32_t iIndex) const;

    AEffect* fEffect = nullptr;
    std::array<float*, kMaxChannels> fInputs{};
    std::array<float*, kMaxChannels> fOutputs{};
    std::vector<VstMidiEvent> fEvents;
    // A VstEvents record: its count and reserved words, then one pointer per event.
    std::vector<intptr_t> fEventList;
};
} // namespace vst24
