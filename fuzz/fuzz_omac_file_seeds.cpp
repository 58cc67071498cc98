// Files written by the encoder: mono and stereo, both header variants, each code width.
#include "fuzz/FuzzSeeds.h"
#include "tools/omac_common/cOMACEncoder.h"

#include <cmath>

void qrvfuzz::writeSeeds()
{
    // Two whole clusters plus 100 frames, so the sound does not end on a cluster boundary.
    const int frames = 2 * kOMACFramesPerCluster + 100;
    std::vector<float> tone(frames);
    std::vector<float> noise(frames);
    uint32_t seed = 1;
    for (int i = 0; i < frames; ++i)
    {
        // A sine of amplitude 0.5 that decays by a factor of e every 1500 frames.
        tone[i] = 0.5f * std::sin(0.05f * float(i)) * std::exp(-float(i) / 1500.0f);
        // A fixed linear congruential step from seed 1, wrapping modulo 2^32, so every run writes
        // the same noise.
        seed = seed * 214013u + 2531011u;
        // Bits 16 to 30 give 0 to 32767, and 16384 maps to 0, so the noise spans -0.3 to just
        // under 0.3.
        noise[i] = (float((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f) * 0.3f;
    }
    for (eOMACHeader header : {eOMACHeader_BigEndian, eOMACHeader_LittleEndian})
        for (int bits : {4, 6, 8})
        {
            cOMACEncoderSettings settings;
            settings.fHeader = header;
            settings.fCodeBits = bits;
            const std::string name = (header == eOMACHeader_BigEndian ? "be" : "le") + std::to_string(bits);
            writeSeed(name + "_mono", cOMACEncoder(settings).Encode({tone}, 44100.0f).fFile);
            writeSeed(name + "_stereo", cOMACEncoder(settings).Encode({tone, noise}, 48000.0f).fFile);
        }
    writeSeed("silent",
              cOMACEncoder(cOMACEncoderSettings()).Encode({std::vector<float>(300, 0.0f)}, 44100.0f).fFile);
}
