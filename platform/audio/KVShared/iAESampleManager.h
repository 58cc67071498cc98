#pragma once
// The process-wide owner of the sample suppliers and the single background loader of sample data. The
// globals make it through the seam of SamplerMakers.h before their second scan of "sound" and start it
// after every stack is registered; the sampler library implements it.
#include "platform/audio/KVShared/iAESampleDataSupplier.h"

#include <string>

class iAESampleManager
{
public:
    // Null when no supplier has that name.
    virtual iAESampleDataSupplier* FindSample(const std::string& iName) = 0;
    // Shared by name: the first splice of a pair wins.
    virtual iAESampleDataSupplier* GetSplicedSample(iAESampleDataSupplier* iFirst, int iSplicePosition,
                                                    iAESampleDataSupplier* iSecond, int iSecondOffset) = 0;
    virtual iAESampleDataSupplier* GetLoopedSample(iAESampleDataSupplier* iInner, int iLoopStart,
                                                   int iLoopEnd) = 0;
    // Returns once every job is in the job ring (waits while the ring is full); on a real-time thread
    // it never waits: what does not go in at once is dropped and counted. // [any]
    virtual void PushLoadJobs(int iCount, const cAESampleLoadJob* iJobs) = 0;
    // Queues the supplier for an unload check; false after Stop or when the ring is full (or, on a
    // real-time thread, busy). // [any]
    virtual bool RegisterForUnload(iAESampleDataSupplier* iSupplier, int* oUnloadId) = 0;
    // The worker yields once before its next load step. // [audio]
    virtual void RequestYield() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // No job queued or waiting in the worker and the worker not serving. // [any]
    virtual bool IsIdle() = 0;
    // Makes the pages of the rings that the audio thread pushes into present; called where processing is
    // prepared, since a boot leaves them to their first use. // [any]
    virtual void PrefaultRings() {}
    virtual ~iAESampleManager() = default;
};
