/*
 * Implements the helpers shared by the effect blocks. Parameters are bound to the store with a
 * default that stands in for values that are not finite. Unprefixed shared floats such as XMod are
 * found or created by name. Two per-block gates come last: enableStep tracks the enabled flag so
 * onReenable fires once at each off-to-on change, and tailStep handles silent input by counting
 * down a tail from computeTail while passing cleared buffers on as sound.
 */
#include "effects/abcEffectBlock.h"

#include "platform/common/DspModulation.h"
#include "platform/common/Model/ModelUtils.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace Block
{

float cEffectParam::get() const
{
    const float value = fWrap.get();
    return std::isfinite(value) ? value : fDefault;
}

abcEffectBlock::abcEffectBlock(const cBlockSpec& iSpec) : abcFilter(iSpec), fStore(iSpec.fStore)
{
    bindEffectParam(fEnable, "Enable", 0.0f);
}

void abcEffectBlock::prepare(double iSampleRate, int)
{
    fSampleRate = iSampleRate;
}

void abcEffectBlock::bindEffectParam(cEffectParam& oParam, const char* iName, float iDefault)
{
    oParam.fDefault = iDefault;
    bindParam(oParam.fWrap, fSpec, iName, iDefault, nullptr);
}

int abcEffectBlock::findOrCreateShared(const char* iName, float iDefault)
{
    return Model::findOrCreateFloatObject(fStore, iName, iDefault);
}

float abcEffectBlock::readShared(int iId, float iDefault) const
{
    if (iId < 0)
        return iDefault;
    const float value = fStore->getFloat(iId);
    return std::isfinite(value) ? value : iDefault;
}

void abcEffectBlock::findOrCreateXMod()
{
    fXModId = findOrCreateShared("XMod", 0.0f);
}

float abcEffectBlock::crossModulated(const cEffectParam& iValue, const cEffectParam& iAmount) const
{
    return ApplyBipolarDepth(iValue.get(), readShared(fXModId, 0.0f), iAmount.get());
}

bool abcEffectBlock::enableStep()
{
    if (!(fEnable.get() >= 0.5f))
    {
        fEnabled = false;
        return false;
    }
    if (!fEnabled)
    {
        fEnabled = true;
        onReenable();
    }
    return true;
}

bool abcEffectBlock::tailStep(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel,
                              bool iRenew)
{
    // Any nonzero level means input is present. Setting -1 marks the counter as idle, so the next
    // silence computes the counter anew.
    if (*ioLevel != 0.0f)
    {
        fTailCounter = -1;
        return true;
    }
    if (fTailCounter < 0 || iRenew)
        fTailCounter = computeTail();
    if (fTailCounter == 0)
        return false;
    // Counts down by the block size without going below 0. A tail of 1000 frames in blocks of 256
    // goes 744, 488, 232, 0 over four blocks, and the fifth silent block returns false.
    fTailCounter = iNumFrames >= fTailCounter ? 0 : fTailCounter - iNumFrames;
    for (int c = 0; c < iNumChannels; ++c)
        std::memset(ioBuffers[c], 0, static_cast<size_t>(iNumFrames > 0 ? iNumFrames : 0) * sizeof(float));
    *ioLevel = 1.0f;
    return true;
}

int saturateFrames(double iFrames)
{
    // The negated test also sends NaN and negative counts to 0. The cast drops fractions, so 1.9
    // frames gives 1.
    if (!(iFrames > 0.0))
        return 0;
    return iFrames >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(iFrames);
}

} // namespace Block
