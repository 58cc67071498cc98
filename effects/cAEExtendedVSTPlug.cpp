/*
 * Hosts one compiled-in VST effect as a plug. attach builds the effect through a factory while a
 * construction-scope host object is alive, then hands its record to fHosted, opens it and maps
 * each parameter name to its index. Process turns the plug's bypass and silence flags into the
 * effect's bypass, mains and silent-input calls. It counts quiet frames against the effect's tail
 * and clears the buffers when the effect reports zeros. Calls back from the effect arrive in
 * hostCallback, which answers a fixed set of opcodes from the prepared rate and block size.
 */
#include "effects/cAEExtendedVSTPlug.h"

#include "effects/TapeSatPlugIn.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZRExceptions.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// Far more room than any text of the interface needs, for effects that write past it.
constexpr size_t kTextRoom = 1024;

// Zeroes both channels; when mono passes one buffer for both, it is cleared once.
void clear(float* ioLeft, float* ioRight, int iFrames)
{
    std::memset(ioLeft, 0, sizeof(float) * static_cast<size_t>(iFrames));
    if (ioRight != ioLeft)
        std::memset(ioRight, 0, sizeof(float) * static_cast<size_t>(iFrames));
}

bool allZero(const float* iBuffer, int iFrames)
{
    for (int i = 0; i < iFrames; ++i)
        if (iBuffer[i] != 0.0f)
            return false;
    return true;
}
} // namespace

cAEExtendedVSTPlug::cAEExtendedVSTPlug(std::string iName) : fName(std::move(iName)) {}

cAEExtendedVSTPlug::~cAEExtendedVSTPlug() = default;

void cAEExtendedVSTPlug::attach(const tMakeEffect& iMake)
{
    {
        vst24::cHostUnderConstruction underConstruction(*this);
        // The effect is made while underConstruction lives, with that object's callback; the scope
        // ends before the record is checked.
        fEffect = iMake(vst24::cHostUnderConstruction::callback());
    }
    // A missing effect, or a record fHosted does not accept, throws before anything is opened.
    if (!fEffect || !fHosted.attach(fEffect->getAeffect(), this))
        throw xZRException("VST plug-in main() did not return valid AEffect* for " + fName);
    fHosted.open();
    for (int index = 0; index < fHosted.numParams(); ++index)
    {
        // The buffer is primed and its last byte is forced to 0 after the call, so even a name
        // that fills it is terminated. A repeated name keeps its first index, because emplace does
        // not overwrite.
        char name[kTextRoom] = "$";
        fHosted.dispatch(vst24::eEff_GetParamName, index, 0, name);
        name[kTextRoom - 1] = 0;
        fParamIndex.emplace(name, index);
    }
}

bool cAEExtendedVSTPlug::IsStereo()
{
    return fHosted.numInputs() >= 2 && fHosted.numOutputs() >= 2;
}

int cAEExtendedVSTPlug::GetParamIndex(const std::string& iName)
{
    const auto found = fParamIndex.find(iName);
    // -1 for a name the effect did not report.
    return found == fParamIndex.end() ? -1 : found->second;
}

bool cAEExtendedVSTPlug::ParamValueToText(int iIndex, float iValue, std::string& oText)
{
    char text[kTextRoom] = "$";
    fEffect->parameterToText(iIndex, text, iValue);
    text[kTextRoom - 1] = 0;
    oText = text;
    return true;
}

bool cAEExtendedVSTPlug::ParamTextToValue(int iIndex, const std::string& iText, float& oValue)
{
    oValue = fEffect->textToParameter(iIndex, iText.c_str());
    return true;
}

void cAEExtendedVSTPlug::suspendEffect()
{
    QRV_TRACE("Suspending %s", fName.c_str());
    fHosted.setMains(false);
    fResumed = false;
}

void cAEExtendedVSTPlug::Prepare(float iSampleRate, int iBlockSize, bool)
{
    // A running effect is suspended first so the rate and block size change while it is suspended;
    // the next Process resumes it.
    if (fResumed)
        suspendEffect();
    fSampleRate = iSampleRate;
    fBlockSize = iBlockSize;
    fHosted.setSampleRate(iSampleRate);
    fHosted.setBlockSize(iBlockSize);
}

void cAEExtendedVSTPlug::Settle()
{
    if (fResumed)
        fEffect->settle();
}

void cAEExtendedVSTPlug::SetParam(int iIndex, float iValue)
{
    // Clamped to 0..1, with NaN treated as 0.
    const float value = std::isnan(iValue) || iValue < 0.0f ? 0.0f : iValue > 1.0f ? 1.0f : iValue;
    fHosted.setParameter(iIndex, value);
}

float cAEExtendedVSTPlug::GetFeedback(int)
{
    // Meter value in decibels: 0.5 gives about -6.02.
    return 20.0f * std::log10(fEffect->getMeterValue());
}

void cAEExtendedVSTPlug::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    if (iNumFrames <= 0)
        return;
    // The effect is asked only when the requested bypass differs from its last answer, so a
    // refusal is not asked again every block.
    if (iBypass != fBypassAnswer)
    {
        fBypassAnswer = fHosted.setBypass(iBypass);
        // An effect that refuses the bypass is suspended, and the buffers pass through unchanged
        // below.
        if (iBypass && !fBypassAnswer && fResumed)
            suspendEffect();
    }
    // An effect that accepts the bypass keeps being processed and bypasses itself.
    if (iBypass && !fBypassAnswer)
        return;
    if (!fResumed)
    {
        QRV_TRACE("Resuming %s", fName.c_str());
        fHosted.setMains(true);
        fResumed = true;
    }
    if (*ioSilent)
    {
        // Effects that flag no sound in stop are not run on silent input at all.
        if ((fHosted.flags() & vst24::eFlag_NoSoundInStop) != 0)
            return;
        // Unsigned: a tail of 0 never stops the processing, a tail of 1 stops it at once.
        const auto tail = static_cast<uintptr_t>(fHosted.tailSize());
        // With a tail of 4096 and 64-frame blocks, 64 silent blocks run; the count then reaches
        // 4096 and the next block is skipped.
        if (static_cast<uintptr_t>(fQuietFrames) >= tail - 1)
            return;
        clear(ioLeft, ioRight, iNumFrames);
        // Saturating add, so a long silence cannot overflow the count.
        fQuietFrames = fQuietFrames > INT_MAX - iNumFrames ? INT_MAX : fQuietFrames + iNumFrames;
        fEffect->setInputSilent(true);
    }
    else
    {
        // Any sound restarts the tail count.
        fQuietFrames = 0;
        fEffect->setInputSilent(false);
    }
    fHosted.processStereo(ioLeft, ioRight, iNumFrames);
    *ioSilent = fEffect->getZerosOnOutput();
    // Zeros reported by the effect are written to the buffers so they match the silent flag. The
    // scan for unreported zeros costs a pass over both channels, so it runs only while tracing.
    if (*ioSilent)
        clear(ioLeft, ioRight, iNumFrames);
    else if (IsTraceEnabled() && allZero(ioLeft, iNumFrames) && allZero(ioRight, iNumFrames))
        QRV_TRACE(
            "Optimization warning: getZerosOnOutput() didn't return true although buffer is silent for %s",
            fName.c_str());
}

intptr_t cAEExtendedVSTPlug::Extension(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                                       float iOpt)
{
    return fHosted.dispatch(iOpcode, iIndex, iValue, iPtr, iOpt);
}

void cAEExtendedVSTPlug::GetHostVendorString(char* oText)
{
    vst24::copyString(oText, "Pellmark Development", vst24::kMaxVendorLength);
}

void cAEExtendedVSTPlug::GetHostProductString(char* oText)
{
    vst24::copyString(oText, "ZRDrums", vst24::kMaxProductLength);
}

intptr_t cAEExtendedVSTPlug::hostCallback(vst24::AEffect* iEffect, int32_t iOpcode, int32_t, intptr_t,
                                          void* iPtr, float)
{
    try
    {
        // Any exception is traced and answered with 0 rather than thrown back through the effect's
        // call.
        return answer(iEffect, iOpcode, iPtr);
    }
    catch (...)
    {
        QRV_TRACE("Caught exception in VST audio master callback from %s", fName.c_str());
        return 0;
    }
}

intptr_t cAEExtendedVSTPlug::answer(vst24::AEffect* iEffect, int32_t iOpcode, void* iPtr)
{
    const char* name = fName.c_str();
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        QRV_TRACE("audioMasterVersion called from %s", name);
        return 2300;
    case vst24::eHost_CurrentId:
        QRV_TRACE("audioMasterCurrentId called from %s", name);
        // The id of the calling record, or 0 when the call comes without one.
        return iEffect ? iEffect->uniqueID : 0;
    case vst24::eHost_GetTime:
        QRV_TRACE("audioMasterGetTime called from %s", name);
        return reinterpret_cast<intptr_t>(GetHostTime());
    case vst24::eHost_NeedIdle:
        QRV_TRACE("audioMasterNeedIdle called from %s", name);
        return 1;
    case vst24::eHost_GetSampleRate:
    {
        QRV_TRACE("audioMasterGetSampleRate called from %s", name);
        // Rounded half up, and held inside the answer's range rather than converted out of it.
        const double rate = std::trunc(static_cast<double>(fSampleRate) + 0.5);
        // 44099.6 Hz answers 44100, and a rate of zero or below answers 0.
        return rate >= static_cast<double>(INT32_MAX) ? INT32_MAX
               : rate > 0.0                           ? static_cast<intptr_t>(rate)
                                                      : 0;
    }
    case vst24::eHost_GetBlockSize:
        QRV_TRACE("audioMasterGetBlockSize called from %s", name);
        return fBlockSize;
    case vst24::eHost_GetVendorString:
        QRV_TRACE("audioMasterGetVendorString called from %s", name);
        // The text is written only when a buffer is given; the answer is 1 either way.
        if (iPtr)
            GetHostVendorString(static_cast<char*>(iPtr));
        return 1;
    case vst24::eHost_GetProductString:
        QRV_TRACE("audioMasterGetProductString called from %s", name);
        if (iPtr)
            GetHostProductString(static_cast<char*>(iPtr));
        return 1;
    case vst24::eHost_GetVendorVersion:
        QRV_TRACE("audioMasterGetVendorVersion called from %s", name);
        return GetHostVendorVersion();
    // Every other opcode is traced and answered with 0.
    default:
        QRV_TRACE("Unknown VST callback opcode in %s: %d", name, iOpcode);
        return 0;
    }
}

std::shared_ptr<iAEPlug> MakeTapeSatPlug()
{
    auto plug = std::make_shared<cAEExtendedVSTPlug>("tapeSat");
    // attach throws xZRException when the effect's record is not accepted, so no plug is returned
    // in that case.
    plug->attach([](vst24::tHostCallback iHost) { return std::make_unique<TapeSatPlugIn>(iHost); });
    return plug;
}
