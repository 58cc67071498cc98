#pragma once
// Generated groove files for the beats database's tests and benchmarks: one-bar-or-more drum patterns
// with marker names (groups, variants, categories, fills), tempos 60 to 180, straight or swung hats,
// ride or hi-hat, snare or side-stick and varied kicks, every one with note-ons in its first bar.
#include <cstdint>
#include <string>
#include <vector>

struct cGeneratedGroove
{
    std::string fName; // "<group>[_V_<variant>]_C_<category>[_F_].mid"
    std::vector<uint8_t> fBytes;
};

// The same seed gives the same grooves.
std::vector<cGeneratedGroove> MakeGeneratedGrooves(int iCount, uint32_t iSeed);
