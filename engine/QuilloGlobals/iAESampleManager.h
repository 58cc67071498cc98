#pragma once
// The process's sample manager as the globals see it: a scan hands it every sound file, and after the
// stacks are registered its worker thread loads on its own. The sampler library implements it and
// installs its maker through setSamplerMakers (SamplerMakers.h).
class iAESampleManager
{
public:
    // Starts the worker thread; called once, after every stack is registered.
    virtual void Start() = 0;
    virtual ~iAESampleManager() = default;
};
