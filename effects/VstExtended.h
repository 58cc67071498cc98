#pragma once
// An extended effect with a tail countdown: how long it keeps sounding after its input went quiet.
#include "effects/ExtendedVst.h"

class VstExtended : public ExtendedVst
{
public:
    using ExtendedVst::ExtendedVst;

    // Sets the tail length and restarts the countdown. [audio]
    virtual void setTailLength(int32_t iFrames) = 0;
    virtual void restartTail() = 0;         // [audio]
    virtual int32_t getTailRemaining() = 0; // [audio]
};
