#pragma once
// One sample stack of a kit piece as the globals register it per stroke type and hand it out through
// findStack; the sampler library implements it.
class iMultiSample
{
public:
    virtual double GetPitchRatio() = 0; // [any]
    virtual void SetPitchRatio(double iRatio) = 0;
    virtual ~iMultiSample() = default;
};
