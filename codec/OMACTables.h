#pragma once
// Constants and dequantisation tables of the compressed sample format, shared by the decoder and its callers.
#include <cstdint>

constexpr int kOMACFramesPerBlock = 64;
constexpr int kOMACFramesPerCluster = 2048;
constexpr int kOMACBlocksPerCluster = kOMACFramesPerCluster / kOMACFramesPerBlock;
constexpr int kOMACGroupsPerBlock = kOMACFramesPerBlock / 4;
constexpr unsigned kOMACNumTypes = 10; // coding types 0 (silent) to 9

// Per-type step factor 2^-bits, in type order.
extern const float kOMACTypeFactor[kOMACNumTypes];

// Read-only views; the entries are valid once BuildOMACTables has run.
extern const float (&kOMACStepTable)[256];
extern const float (&kOMACStartTable)[256];

// Builds both tables once per process; later calls return at once. // [any]
void BuildOMACTables();

// Prediction order 0, 1 or 2 of a non-silent type (1..9).
constexpr int OMACOrder(unsigned iType)
{
    return static_cast<int>((iType - 1) / 3);
}

// Code width 4, 6 or 8 bits of a non-silent type (1..9).
constexpr int OMACCodeBits(unsigned iType)
{
    return 4 + 2 * static_cast<int>((iType - 1) % 3);
}

// Bytes one channel adds to a group of four frames: 0 for a silent type, 2, 3 or 4 otherwise.
constexpr int OMACGroupBytes(unsigned iType)
{
    return iType == 0 ? 0 : OMACCodeBits(iType) / 2;
}

// Bytes of a whole block of the type pair: the channel headers and the codes.
constexpr int OMACBlockBytes(unsigned iType1, unsigned iType2)
{
    return 2 * (iType1 != 0) + 2 * (iType2 != 0) +
           kOMACGroupsPerBlock * (OMACGroupBytes(iType1) + OMACGroupBytes(iType2));
}
