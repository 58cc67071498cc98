#pragma once
// A small linear congruential generator (constants below), one state per thread, so that sequences
// (noise tables, sample-and-hold values) are the same on every platform and never shared between the
// audio and the message thread.
#include <cstdint>

namespace OmxRand
{

// Next value 0 .. 32767 of the calling thread's sequence: state = state * 214013 + 2531011
// (32-bit wrap), result bits 16 to 30. Each thread starts with seed 1.
int rand(); // [any]

// Sets the calling thread's state.
void srand(uint32_t iSeed); // [any]

} // namespace OmxRand
