#pragma once
// Standard MIDI files for the tests: bytes from spaced hexadecimal text, one-track files around a track
// body, reading and writing through the memory streams, and events at absolute ticks.
#include "midi/MidiParserStreams.h"
#include "midi/cMidiFile.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace midifiletest
{

using tBytes = std::vector<uint8_t>;

// Spaces are left out; every other pair of characters is one byte.
// The whole file; empty when it cannot be read.
inline tBytes readWhole(const std::string& iPath)
{
    std::ifstream in(iPath, std::ios::binary);
    return tBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline tBytes bytesFromHex(const std::string& iHex)
{
    std::string digits;
    for (char c : iHex)
        if (c != ' ')
            digits += c;
    tBytes bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string hexFromBytes(const tBytes& iBytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : iBytes)
    {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

inline void appendBigEndian(tBytes& ioBytes, uint32_t iValue, int iCount)
{
    for (int shift = 8 * (iCount - 1); shift >= 0; shift -= 8)
        ioBytes.push_back(static_cast<uint8_t>(iValue >> shift));
}

// A header of the given track count and division followed by one MTrk chunk per body.
inline tBytes smf(const std::vector<std::string>& iTrackBodies, uint16_t iDivision = 480, int iFormat = 1)
{
    tBytes bytes = bytesFromHex("4D546864 00000006");
    appendBigEndian(bytes, static_cast<uint32_t>(iFormat), 2);
    appendBigEndian(bytes, static_cast<uint32_t>(iTrackBodies.size()), 2);
    appendBigEndian(bytes, iDivision, 2);
    for (const std::string& body : iTrackBodies)
    {
        const tBytes track = bytesFromHex(body);
        const tBytes tag = bytesFromHex("4D54726B");
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        appendBigEndian(bytes, static_cast<uint32_t>(track.size()), 4);
        bytes.insert(bytes.end(), track.begin(), track.end());
    }
    return bytes;
}

inline int readInto(cMidiFile& oFile, const tBytes& iBytes)
{
    cMidiParserReadStreamMem in(static_cast<int>(iBytes.size()), iBytes.data());
    return oFile.ReadSMF(in);
}

inline int readInto(cMidiFile& oFile, const tBytes& iBytes, cMidiReadLiberties& oLiberties)
{
    cMidiParserReadStreamMem in(static_cast<int>(iBytes.size()), iBytes.data());
    return oFile.ReadSMF(in, oLiberties);
}

inline tBytes written(const cMidiFile& iFile, int iFlags = 0, const char* iName = nullptr)
{
    tBytes bytes;
    cMidiParserWriteStreamMem out(bytes);
    iFile.WriteSMF(&out, iFlags, iName);
    return bytes;
}

// (absolute tick, status, data1, data2) of every event of a track.
using tAbsolute = std::vector<std::tuple<int64_t, int, int, int>>;

inline tAbsolute absoluteEvents(const cMidiTrack& iTrack)
{
    tAbsolute events;
    int64_t time = 0;
    for (const cMidiEvent& event : iTrack.events)
    {
        time += event.fTime;
        events.emplace_back(time, event.fStatus, event.fData1, event.fData2);
    }
    return events;
}

} // namespace midifiletest
