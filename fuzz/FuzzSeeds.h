#pragma once
// Seed programs: each defines writeSeeds(), which calls writeSeed for every file of its target's corpus;
// FuzzSeedsMain.cpp runs it with the corpus folder given on the command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qrvfuzz
{

void writeSeeds();

// Writes one seed file into the corpus folder; a failure ends the program with an error.
void writeSeed(const std::string& iName, const std::string& iBytes);
void writeSeed(const std::string& iName, const std::vector<uint8_t>& iBytes);

// A string literal with its embedded zero bytes (without the terminating one).
template <size_t tSize> std::string literal(const char (&iText)[tSize])
{
    return std::string(iText, tSize - 1);
}

// Little-endian integers, for seeds that build binary formats.
void appendLE(std::string& ioBytes, uint64_t iValue, int iBytes);

} // namespace qrvfuzz
