#pragma once
// How make_kit shapes each sample before it encodes it: the lead-in before the hit trimmed, a sound cut off
// while still audible faded out, and the velocity layers of a stroke levelled against each other so that
// the sampler's layer gain (which lifts a layer by the dynamic range above it) plays every layer as loud
// as the loudest, leaving the dynamics to the slot's velocity curve.
#include <cstddef>
#include <vector>

// Planar channels of equal length.
using tKitChannels = std::vector<std::vector<float>>;

// Trims what comes before the hit: the near-silent lead-in (under -40 dB of the peak), and beyond it
// whatever lies more than 6 ms before the hit first comes within 8 dB of its peak. Half a millisecond
// before the sound starts is kept; what is kept fades in, so the cut adds no step. Returns the frames
// trimmed.
size_t TrimKitLeadIn(tKitChannels& ioChannels, double iRate);

// A sample still louder than 60 dB under its peak in its last 5 ms ends in a 5 ms fade that closes where
// it last was that loud; what followed is dropped. Returns whether it was faded.
bool FadeOutKitEnd(tKitChannels& ioChannels, double iRate);

// The level layers are matched by: RMS in dB over the first 150 ms (missing frames count as silence).
double KitLoudnessDb(const tKitChannels& iChannels, double iRate);

// Dynamic-range column and gains of a stroke's layers, softest first, from their loudness: every layer
// gets the same range, the mean step from the softest to the loudest (at least 1 dB, 6 dB for a single
// layer), so the layers share the velocities evenly; each gain brings its layer to the loudest one's
// loudness less the ranges above it, which the sampler gives back.
struct cKitLayerLevels
{
    std::vector<double> fRangeDb; // as written, to 0.01 dB
    std::vector<double> fGainDb;  // the loudest layer's is 0
};
cKitLayerLevels MatchKitLayers(const std::vector<double>& iLoudnessDb);

void ApplyKitGainDb(tKitChannels& ioChannels, double iGainDb);
