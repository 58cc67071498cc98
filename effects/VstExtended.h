#pragma once
// An extended effect with a tail countdown: how long it keeps sounding after its input went quiet.
#include "effects/ExtendedVst.h"

class VstExtended : public ExtendedVst
{
public:
    using ExtendedVst::ExtendedVst;

    // Sets the tail length and restarts the countdown; the defaults keep no tail. [audio]
    virtual void setTailLength(int32_t) {}
    virtual void restartTail() {}                    // [audio]
    virtual int32_t getTailRemaining() { return 0; } // [audio]
};
