#pragma once
// Writes pictures as opaque RGB PNGs; every tool that writes a picture goes through here and prints
// pngLine for it, so pictures can be compared by their CRC without opening them.
#include <cstdint>
#include <string>

// Writes width x height pixel words 0xAARRGGBB (alpha dropped) as an 8-bit RGB PNG. True on success;
// oCrc is the CRC-32 of the red, green and blue bytes row by row, as stored in the file. Else false, with
// "cannot write PATH: reason" in oError when given.
bool writeRgbPng(const std::string& iPath, const uint32_t* iPixels, int32_t iWidth, int32_t iHeight,
                 uint32_t& oCrc, std::string* oError = nullptr);

// The CRC-32 of the red, green and blue bytes of the pixel words, row by row: pngLine's.
uint32_t rgbCrc(const uint32_t* iPixels, int32_t iWidth, int32_t iHeight);

// The CRC-32 of the pixel words' bytes as an 8-bit PNG holds them, row by row: red, green, blue and, when
// iAlpha, alpha. Without alpha it is rgbCrc, so a picture read back gives the CRC its writer printed.
uint32_t pngBytesCrc(const uint32_t* iPixels, int32_t iWidth, int32_t iHeight, bool iAlpha);

// "png OUT W x H crc32 XXXXXXXX"
std::string pngLine(const std::string& iPath, int32_t iWidth, int32_t iHeight, uint32_t iCrc);
