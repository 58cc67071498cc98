#pragma once
// Layout constants of the compressed sample file: its two header variants and the cluster table.
#include <cstdint>

enum eOMACHeader
{
    eOMACHeader_BigEndian,    // 32 bytes, big-endian throughout; the data runs to the end of the file
    eOMACHeader_LittleEndian, // 296 bytes, little-endian throughout; the data size is stored
};

constexpr uint32_t kOMACMagicBigEndian = 0x3A5920B2;
constexpr uint32_t kOMACMagicLittleEndian = 0x3A5920B3;
constexpr int kOMACBigEndianHeaderBytes = 32;
constexpr int kOMACLittleEndianHeaderBytes = 296;
constexpr int kOMACLittleEndianFieldsAt = 256; // the first 256 bytes of that variant are not read
constexpr int kOMACClusterEntryBytes = 16;
constexpr int kOMACVersionMono = 1;
constexpr int kOMACVersionStereo = 2;
