#pragma once
// Block decoder of the compressed sample format: one 64-frame block of both channels into left and right.
#include <cstdint>

// Decodes the codes of one block (source points just after the channel headers) into 64 frames of each
// output and returns the position after the codes. A type above 9 returns null and writes nothing.
// iFrames is always kOMACFramesPerBlock and is not consulted. // [audio]
const uint8_t* DecodeOMACBlock(const uint8_t* iSource, int iFrames, unsigned iType1, unsigned iType2,
                               float iStep1, float iStep2, float iStart1, float iStart2, float iSlope1,
                               float iSlope2, float* iLeft, float* iRight);

// Decodes iCount consecutive blocks of one cluster, each from its channel headers on (step index, start
// index per non-silent channel, then the codes), into 64 frames per block of each output: the same bits as
// DecodeOMACBlock block by block with step = step table x type factor, start from the start table and
// slopes 0. Blocks with a predictor run side by side, four or (with AVX2) eight at a time; with AVX2 a
// block without one runs eight frames at a time. It reads only the blocks' own bytes. Types above 9 return
// false and write nothing. Needs the tables built. [audio]
bool DecodeOMACBlocks(const uint8_t* iBlocks, int iCount, unsigned iType1, unsigned iType2, float* oLeft,
                      float* oRight);

// The most blocks DecodeOMACBlocks may run side by side: 4 (the baseline) or 8 (AVX2), held to what the
// processor has; the widest by default. Tests compare the widths. Returns the width now in effect. [any]
int SetOMACDecodeLanes(int iLanes);
