// Standard MIDI files: the writer's own form, two tracks with running status, meta, sysex and system
// events, a drum track, a file cut short, and one file as hexadecimal text.
#include "fuzz/FuzzSeeds.h"

namespace
{

// Writes the low iBytes bytes of iValue, most significant first; 480 with 2 bytes gives 0x01 0xE0.
std::string bigEndian(uint32_t iValue, int iBytes)
{
    std::string bytes;
    for (int shift = 8 * (iBytes - 1); shift >= 0; shift -= 8)
        bytes += static_cast<char>((iValue >> shift) & 0xFF);
    return bytes;
}

// A format-1 header with the track count and a division of 480, then each track behind "MTrk" and
// its 4-byte length.
std::string smf(const std::vector<std::string>& iTracks)
{
    std::string bytes =
        qrvfuzz::literal("MThd\x00\x00\x00\x06\x00\x01") + bigEndian(iTracks.size(), 2) + bigEndian(480, 2);
    for (const std::string& track : iTracks)
        bytes += "MTrk" + bigEndian(static_cast<uint32_t>(track.size()), 4) + track;
    return bytes;
}

// Two upper-case digits per byte, high nibble first.
std::string hex(const std::string& iBytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : iBytes)
        text += {kDigits[byte >> 4], kDigits[byte & 15]};
    return text;
}

} // namespace

void qrvfuzz::writeSeeds()
{
    const std::string writerForm =
        smf({literal("\x00\xFF\x03\x04Kick\x00\xFF\x51\x03\x07\xA1\x20"
                     "\x00\xFF\x58\x04\x04\x02\x18\x08\x00\x99\x24\x64\x83\x60\x24\x00"
                     "\x00\xC0\x05\x00\xE0\x00\x40\x00\xFF\x2F\x00")});
    writeSeed("writer_form", writerForm);
    const std::string twoTracks = smf({literal("\x00\x90\x3C\x64\x0A\xFF\x01\x00\x00\x3E\x50\x14\xF0\x02\x01"
                                               "\x02\x1E\x80\x3C\x40\x60\xFF\x2F\x00"),
                                       literal("\x00\x99\x24\x64\x05\xF8\x00\x05\x91\x3E\x64\x00\xF2\x00\x00"
                                               "\x0A\x81\x3E\x40\x00\xFF\x2F\x00")});
    writeSeed("two_tracks", twoTracks);
    // Data bytes come before any status byte, followed by a four-byte delta time, the longest a
    // variable-length number can be.
    writeSeed("leading_data_byte",
              smf({literal("\x00\x3C\x64\x8F\xFF\xFF\xFF\x7F\x90\x3C\x64\x00\xFF\x2F\x00")}));
    // Dropping the last five bytes leaves the second track shorter than its declared length.
    writeSeed("cut_short", twoTracks.substr(0, twoTracks.size() - 5));
    // The same two-track file, as hexadecimal text.
    writeSeed("hex_text", hex(twoTracks));
}
