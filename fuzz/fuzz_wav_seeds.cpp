// Small WAV files of every sample format the reader takes, and a few oddities (odd chunk, extensible
// format, truncated data).
#include "fuzz/FuzzSeeds.h"

namespace
{
using qrvfuzz::appendLE;

// A chunk is the four id bytes, a 4-byte length field written by appendLE, the body, and one zero
// pad byte after an odd body so the next chunk starts at an even offset. The length keeps the
// unpadded size, so chunk("LIST", "abc") is 4 + 4 + 3 + 1 = 12 bytes.
std::string chunk(const char* iId, const std::string& iBody)
{
    std::string bytes(iId, 4);
    appendLE(bytes, iBody.size(), 4);
    bytes += iBody;
    if (iBody.size() % 2)
        bytes += '\0';
    return bytes;
}

std::string format(int iTag, int iChannels, int iRate, int iBits, bool iExtensible)
{
    std::string body;
    // Bytes per frame, with each sample rounded up to whole bytes: 12-bit stereo gives 2 * 2 = 4,
    // and 20-bit gives 3 bytes per sample.
    const int align = iChannels * ((iBits + 7) / 8);
    appendLE(body, iExtensible ? 0xFFFE : iTag, 2);
    appendLE(body, iChannels, 2);
    appendLE(body, iRate, 4);
    // Byte rate, widened to 64 bits before multiplying: 44100 Hz 24-bit stereo gives 44100 * 6 =
    // 264600.
    appendLE(body, uint64_t(iRate) * align, 4);
    appendLE(body, align, 2);
    appendLE(body, iBits, 2);
    if (iExtensible)
    {
        // The extension size 22 counts what follows: valid bits (2), a channel mask of 3 for two
        // channels or 4 otherwise (4), and a 16-byte sub-format made of the tag plus the 14-byte
        // literal.
        appendLE(body, 22, 2);
        appendLE(body, iBits, 2);
        appendLE(body, iChannels == 2 ? 3 : 4, 4);
        appendLE(body, iTag, 2); // the sub-format GUID starts with the tag
        body += qrvfuzz::literal("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71");
    }
    return chunk("fmt ", body);
}

std::string wav(int iTag, int iChannels, int iBits, int iFrames, bool iExtensible = false,
                const std::string& iExtra = "")
{
    std::string samples;
    const int bytes = (iBits + 7) / 8;
    // Each sample is the low bytes of i * 2654435761, wrapped to 32 bits, so neighbouring samples
    // differ widely.
    for (int i = 0; i < iFrames * iChannels; ++i)
        appendLE(samples, uint64_t(i * 2654435761u), bytes);
    // iExtra goes ahead of the fmt chunk, so odd_chunk_first puts a padded odd-length LIST chunk
    // before the format.
    const std::string chunks =
        iExtra + format(iTag, iChannels, 44100, iBits, iExtensible) + chunk("data", samples);
    std::string file = "RIFF";
    // The RIFF size counts the "WAVE" tag as well as all chunks, hence the + 4.
    appendLE(file, chunks.size() + 4, 4);
    return file + "WAVE" + chunks;
}
} // namespace

void qrvfuzz::writeSeeds()
{
    for (int bits : {8, 12, 16, 20, 24, 32})
        writeSeed("pcm" + std::to_string(bits), wav(1, 2, bits, 9));
    writeSeed("float32", wav(3, 1, 32, 9));
    writeSeed("extensible24", wav(1, 2, 24, 5, true));
    writeSeed("odd_chunk_first", wav(1, 1, 16, 4, false, chunk("LIST", "abc")));
    // 64 stereo 16-bit frames make 256 data bytes. The data chunk comes last, so cutting 33 bytes
    // leaves 223 bytes, short of the declared length and ending mid-frame (223 mod 4 = 3).
    std::string truncated = wav(1, 2, 16, 64);
    truncated.resize(truncated.size() - 33);
    writeSeed("truncated", truncated);
    writeSeed("six_channels", wav(1, 6, 16, 3));
}
