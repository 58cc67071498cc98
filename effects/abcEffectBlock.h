#pragma once
// The base of the effect blocks: an audio filter whose parameters are read lock-free from the store
// when it processes (no listeners, no caches in the wraps), with the enable and silent-input tail
// patterns every block follows.
#include "effects/EffectDsp.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/cFloatWrap.h"

#include <memory>

namespace Block
{

// A block parameter with its default: a value that is not finite (from a script, a state or the host)
// reads as the default.
struct cEffectParam
{
    Model::cFloatWrap fWrap;
    float fDefault = 0.0f;

    float get() const; // [audio]
};

class abcEffectBlock : public abcFilter
{
public:
    // Binds prefix + "Enable" (default 0), every block's first parameter.
    explicit abcEffectBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;

protected:
    // Binds prefix + iName, created with the default when absent and registered in the record's sets.
    void bindEffectParam(cEffectParam& oParam, const char* iName, float iDefault);
    // An unprefixed parameter shared by the blocks, created with the default when absent.
    int findOrCreateShared(const char* iName, float iDefault);
    // The shared value, or the default when the parameter is absent (-1) or not finite.
    float readShared(int iId, float iDefault) const; // [audio]
    // Finds "XMod", the cross-modulation source, creating it with 0 when absent.
    void findOrCreateXMod();
    // A parameter N modulated by "XMod" through its companion "XMod2" + N (0.5: none).
    float crossModulated(const cEffectParam& iValue, const cEffectParam& iAmount) const; // [audio]

    // The enable step: false below 0.5 (the flag is cleared; the input passes untouched). The first
    // enabled block after the flag was clear runs onReenable.
    bool enableStep();           // [audio]
    virtual void onReenable() {} // [audio]

    // The silent-input step. With input the tail counter stops (-1). On a silent input the counter is
    // computed by computeTail when not running (or when iRenew asks for it); false when it is over (the
    // block returns and the output stays silent), else the buffers are cleared and the level set to 1.
    bool tailStep(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel,
                  bool iRenew);             // [audio]
    virtual int computeTail() { return 0; } // [audio]

    // At most the two channels the blocks keep state for.
    static int effectChannels(int iNumChannels)
    {
        return iNumChannels < 0 ? 0 : iNumChannels > 2 ? 2 : iNumChannels;
    }

    std::shared_ptr<Model::iStore> fStore;
    cEffectParam fEnable;
    double fSampleRate = 44100.0;
    bool fEnabled = false;
    int fTailCounter = -1;
    int fXModId = -1;
};

// The create functions: a trace scope named after the function around the construction.
template <class tBlock>
std::shared_ptr<iBlock> createEffectBlock(const char* iFunctionName, const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE(iFunctionName);
    return std::make_shared<tBlock>(iSpec);
}

// A count in frames from a double, saturated to 0 .. INT_MAX (not a number gives 0).
int saturateFrames(double iFrames); // [any]

} // namespace Block
