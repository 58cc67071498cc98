#pragma once
// A phase in bars that runs with the host's tempo and follows its bar position, for tempo-synced
// modulation. The store type is a parameter so this foundation header needs nothing of the
// model layer: effect blocks use cAETempoSyncedPhase<Model::iStore>. The store must offer
// lookupId(const char*) -> int (-1 when absent) and getFloat(int) -> float.
#include <cmath>
#include <memory>
#include <utility>

template <class tStore> class cAETempoSyncedPhase
{
public:
    // Resolves the transport parameters by name (looked up only, never created).
    explicit cAETempoSyncedPhase(std::shared_ptr<tStore> iStore)
        : fStore(std::move(iStore)), fHostTempoId(fStore->lookupId("HostTempo")),
          fHostPositionBeatId(fStore->lookupId("HostPositionBeat")),
          fHostPositionFracId(fStore->lookupId("HostPositionFrac"))
    {
    }

    // Returns the phase in bars before advancing it by iNumSamples. A host position 0.025 bars
    // or more away from the running phase resynchronises it; smaller differences are ignored so
    // the modulation runs smoothly. The phase is not wrapped: users take its fractional part.
    double Advance(int iNumSamples) // [audio]
    {
        const double position = (static_cast<double>(read(fHostPositionBeatId)) +
                                 static_cast<double>(read(fHostPositionFracId))) *
                                0.25;
        // A position that is not finite counts as unchanged: taken, it would stick in the phase.
        if (std::isfinite(position) && position != fLastHostPosition)
        {
            if (std::fabs(position - fPhase) >= 0.025)
                fPhase = position;
            fLastHostPosition = position;
        }
        const double result = fPhase;
        const double tempo = static_cast<double>(read(fHostTempoId));
        fBarsPerSecond = std::isfinite(tempo) ? tempo * (1.0 / 240.0) : 0.0;
        fPhase = fPhase + iNumSamples * fSecondsPerSample * fBarsPerSecond;
        return result;
    }

    std::shared_ptr<tStore> fStore;
    int fHostTempoId;
    int fHostPositionBeatId;
    int fHostPositionFracId;
    double fSecondsPerSample = 1.0 / 44100.0; // set to 1 / sample rate by the owner's prepare
    double fLastHostPosition = -1.0;
    double fPhase = 0.0;
    double fBarsPerSecond = 2.0;

private:
    // A transport parameter the engine has not created reads as 0 instead of reaching into the
    // store with the absent id.
    float read(int iId) const { return iId < 0 ? 0.0f : fStore->getFloat(iId); }
};
