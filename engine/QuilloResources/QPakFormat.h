#pragma once
// The fixed numbers of the packed resource file format, shared by the reader and the content tools.
#include <cstdint>

namespace QPakFormat
{

constexpr int32_t kMagic = 0x192CE3F7;
constexpr int32_t kMaxTableSize = 10000000;
constexpr int32_t kMaxNameLength = 10000;
// Attribute bit of an entry whose data is a nested packed file.
constexpr uint32_t kFolderAttribute = 0x10;
// Size of an entry's fixed fields before its name.
constexpr int kEntryHeaderSize = 56;

// The scrambling layer's key stream: state = state * multiplier + addend, the key byte is the top 8 bits.
constexpr uint32_t kScrambleSeed = 0x2545F491u;
constexpr uint32_t kScrambleMultiplier = 1664525u;
constexpr uint32_t kScrambleAddend = 1013904223u;

// Layer letters.
constexpr char kLayerCrcAtOpen = 'C';
constexpr char kLayerCrcWhileReading = 'c';
constexpr char kLayerScramble = 'x';

} // namespace QPakFormat
