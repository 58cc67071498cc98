#pragma once
// The effect side of our VST 2.4 interface, for effects compiled into the library: an object that owns
// its record and turns the dispatcher's opcodes into virtual calls. The host drives it through the record
// alone, as it drives a loaded library.
#include "platform/vst24/VstInterface.h"

namespace vst24
{
class AudioEffect
{
public:
    AudioEffect(tHostCallback iHost, int32_t iNumPrograms, int32_t iNumParams);
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &fRecord; }

    virtual intptr_t dispatcher(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr, float iOpt);
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {} // [audio]
    virtual void resume() {}  // [audio]
    virtual void setSampleRate(float iRate) { fSampleRate = iRate; }
    virtual void setBlockSize(int32_t iFrames) { fBlockSize = iFrames; }
    virtual void processReplacing(float** iInputs, float** oOutputs, int32_t iFrames) = 0; // [audio]
    virtual void setParameter(int32_t, float) {}                                           // [any]
    virtual float getParameter(int32_t) { return 0.0f; }                                   // [any]
    virtual void setProgram(int32_t iProgram) { fCurProgram = iProgram; }
    virtual int32_t getProgram() { return fCurProgram; }
    virtual void setProgramName(char*) {}
    virtual void getProgramName(char* oName) { oName[0] = 0; }
    virtual void getParameterLabel(int32_t, char* oLabel) { oLabel[0] = 0; }
    virtual void getParameterDisplay(int32_t, char* oText) { oText[0] = 0; }
    virtual void getParameterName(int32_t, char*) {}
    virtual int32_t getChunk(void**, bool) { return 0; }
    virtual int32_t setChunk(void*, int32_t, bool) { return 0; }

    float getSampleRate() const { return fSampleRate; }
    int32_t getBlockSize() const { return fBlockSize; }

protected:
    void setNumInputs(int32_t iCount) { fRecord.numInputs = iCount; }
    void setNumOutputs(int32_t iCount) { fRecord.numOutputs = iCount; }
    void setUniqueID(int32_t iId) { fRecord.uniqueID = iId; }
    void setInitialDelay(int32_t iFrames) { fRecord.initialDelay = iFrames; }
    void canProcessReplacing() { fRecord.flags |= eFlag_CanReplacing; }
    void canMono() { fRecord.flags |= eFlag_CanMono; }
    void programsAreChunks() { fRecord.flags |= eFlag_ProgramChunks; }
    // A call to the host; 0 without one. [any]
    intptr_t callHost(int32_t iOpcode, int32_t iIndex = 0, intptr_t iValue = 0, void* iPtr = nullptr,
                      float iOpt = 0.0f);

    float fSampleRate = 44100.0f;
    int32_t fBlockSize = 1024;
    int32_t fCurProgram = 0;
    tHostCallback fHost;

private:
    AEffect fRecord{};
};

// The 2.x extensions an effect answers: names, vendor, canDo, tail, bypass, pins, parameter properties.
class AudioEffectX : public AudioEffect
{
public:
    using AudioEffect::AudioEffect;

    intptr_t dispatcher(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr, float iOpt) override;
    virtual bool getEffectName(char*) { return false; }
    virtual bool getVendorString(char*) { return false; }
    virtual bool getProductString(char*) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    // 1 yes, -1 no, 0 unknown.
    virtual int32_t canDo(char*) { return 0; }
    virtual int32_t getGetTailSize() { return 0; }
    virtual bool setBypass(bool) { return false; } // [audio]
    virtual bool getInputProperties(int32_t, VstPinProperties*) { return false; }
    virtual bool getOutputProperties(int32_t, VstPinProperties*) { return false; }
    virtual bool getParameterProperties(int32_t, VstParameterProperties*) { return false; }
    virtual bool getProgramNameIndexed(int32_t, int32_t, char*) { return false; }
    virtual int32_t getPlugCategory() { return 0; }
    virtual int32_t processEvents(VstEvents*) { return 0; } // [audio]
};
} // namespace vst24
