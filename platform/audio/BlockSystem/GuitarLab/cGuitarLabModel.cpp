/*
 * Binds the guitar's parameters to a model store. The constructor looks each name up under the
 * block's prefix, listens to it with its enum index as user id, caches its value and can add it to
 * the "State" set and to the prefix's set. Changes reach objectChanged through the model's own
 * handle when deliver runs. objectChanged recaches the value, held to its range, then runs the
 * change rule for MakroMode, Detune or Intonation once attach has supplied the data.
 */
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"

#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabData.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Block::GuitarLab
{

namespace
{

struct cParamInfo
{
    const char* fName;
    // The working range each value is held to where the model uses it.
    float fMin;
    float fMax;
};

// Marks parameters whose values pass through in practice unclamped.
constexpr float kAny = 1e9f;

// Entries must stay in eParam order, since each is found by its enumerator.
constexpr cParamInfo kParams[eParam_Count] = {
    {"Enable", -kAny, kAny},
    {"MakroMode", -kAny, kAny},
    {"Detune", -12.0f, 12.0f},
    {"Intonation", 0.0f, 1.0f},
    {"ChordVoicing", -kAny, kAny},
    {"StrumSpeed", 0.0f, 1.0f},
    {"StrumAngle", 0.0f, 1.0f},
    {"StrumOnNoteOff", 0.0f, 1.0f},
    {"StrumTiming", 0.0f, 1.0f},
    {"StrumChaos1", 0.0f, 1.0f},
    {"StrumSloppy", 0.0f, 1.0f},
    {"StrumChaosAngle", 0.0f, 1.0f},
    {"StrumUpDown", -kAny, kAny},
    {"StrumUpDownAngle", -1.0f, 1.0f},
    {"StrumUpDownVel", 0.0f, 1.0f},
    {"DampNoiseVolume", 0.0f, 4.0f},
    {"FretNoiseVolume", 0.0f, 4.0f},
    {"OffNoiseVolume", 0.0f, 4.0f},
    {"OffNoiseFadeTime", 0.0f, 100.0f},
    {"TEnvelopeSpeed", 0.0f, 1.0f},
    {"TEnvelopeCenter", 0.0f, 1.0f},
    {"TEnvelopePitch", -10.0f, 10.0f},
    {"TEnvelopeAmp", -10.0f, 10.0f},
    {"VelFilterAmount", 0.0f, 1.0f},
    {"DampFilterEnable", -kAny, kAny},
    {"UseDebugSet", -kAny, kAny},
    {"EnergyTransferredWhenStruck", 0.0f, 100.0f},
    {"StaticNoiseVolume", 0.0f, 4.0f},
    {"StaticNoise50HzVolume", 0.0f, 4.0f},
};

} // namespace

const char* paramName(int iParam)
{
    // Not range-checked: iParam must be from 0 to eParam_Count - 1.
    return kParams[iParam].fName;
}

cGuitarLabModel::cGuitarLabModel(const cBlockSpec& iSpec)
    : fStore(iSpec.fStore), fHandle(fStore->createObserverHandle(this, false))
{
    const std::string& prefix = iSpec.fParamPrefix;
    // The prefix minus its last character names the set, e.g. "Guitar." gives "Guitar"; an empty
    // prefix gives an empty set name.
    const std::string setName = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
    for (int p = 0; p < eParam_Count; ++p)
    {
        const std::string name = prefix + kParams[p].fName;
        const int id = fStore->lookupId(name.c_str());
        if (id < 0)
        {
            // The listeners of earlier parameters are removed before throwing, since the
            // destructor does not run for a half-built object.
            for (int q = 0; q < p; ++q)
                fStore->removeListenerOf(fHandle, fIds[static_cast<size_t>(q)], q, this);
            throw std::runtime_error("cGuitarLab: parameter not found: " + name);
        }
        fIds[static_cast<size_t>(p)] = id;
        fStore->addListener(fHandle, id, p, this);
        cache(p);
        if (iSpec.fRegisterInSets)
        {
            addParamToSet(fStore, "State", name.c_str());
            addParamToSet(fStore, setName, name.c_str());
        }
        // Every parameter ends up with a "Default" float child, given 0.5 when it is created.
        Model::findOrCreateFloatChild(fStore, name, "Default", 0.5f);
    }
}

cGuitarLabModel::~cGuitarLabModel()
{
    for (int p = 0; p < eParam_Count; ++p)
        fStore->removeListenerOf(fHandle, fIds[static_cast<size_t>(p)], p, this);
}

void cGuitarLabModel::hold(int iParam, float iValue)
{
    const cParamInfo& info = kParams[iParam];
    // iValue == iValue is false only for NaN, which becomes 0; otherwise e.g. a Detune of 20 is
    // held as 12 and an Intonation of -0.3 as 0.
    fValues[static_cast<size_t>(iParam)] = iValue == iValue ? std::clamp(iValue, info.fMin, info.fMax) : 0.0f;
}

void cGuitarLabModel::cache(int iParam)
{
    hold(iParam, fStore->getFloat(fIds[static_cast<size_t>(iParam)]));
}

void cGuitarLabModel::setCached(int iParam, float iValue)
{
    hold(iParam, iValue);
    applyRule(iParam);
}

void cGuitarLabModel::objectChanged(int, int iUserId)
{
    // User ids are the parameter indices given to addListener; any other id is ignored.
    if (iUserId < 0 || iUserId >= eParam_Count)
        return;
    cache(iUserId);
    applyRule(iUserId);
}

void cGuitarLabModel::applyRule(int iParam)
{
    // Before attach there is no data, so changes only update the cache.
    if (!fData)
        return;
    if (iParam == eParam_MakroMode)
        fData->applyMakroMode();
    else if (iParam == eParam_Detune)
        fData->applyDetune();
    else if (iParam == eParam_Intonation)
        fData->applyIntonation();
}

void cGuitarLabModel::attach(cGuitarLabData* iData)
{
    fData = iData;
    // Runs the three rules once so the data starts in step with the cached values.
    applyRule(eParam_MakroMode);
    applyRule(eParam_Detune);
    applyRule(eParam_Intonation);
}

void cGuitarLabModel::deliver()
{
    fStore->dispatchNotifications(fHandle);
}

} // namespace Block::GuitarLab
