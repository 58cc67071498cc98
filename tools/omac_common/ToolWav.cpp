#include "tools/omac_common/ToolWav.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

uint32_t Little(const uint8_t* p, int iBytes)
{
    uint32_t value = 0;
    for (int i = iBytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

void PutLittle(std::vector<uint8_t>& ioBytes, uint32_t iValue, int iBytes)
{
    for (int i = 0; i < iBytes; ++i)
        ioBytes.push_back(static_cast<uint8_t>(iValue >> (8 * i)));
}

float Sample(const uint8_t* p, uint16_t iFormat, int iBits)
{
    if (iFormat == kFormatFloat)
    {
        if (iBits == 32)
        {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        double d;
        std::memcpy(&d, p, 8);
        return static_cast<float>(d);
    }
    if (iBits == 8)
        return (static_cast<int>(p[0]) - 128) / 128.0f;
    const int bytes = iBits / 8;
    const uint32_t raw = Little(p, bytes) << (32 - iBits);
    return static_cast<float>(static_cast<double>(static_cast<int32_t>(raw)) / 2147483648.0);
}
} // namespace

bool ReadToolWav(const std::string& iPath, cToolWav& oWav, std::string& oError)
{
    std::ifstream in(iPath, std::ios::binary);
    if (!in)
    {
        oError = "cannot open " + iPath;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(&bytes[8], "WAVE", 4) != 0)
    {
        oError = iPath + " is not a RIFF WAVE file";
        return false;
    }
    uint16_t format = 0;
    int channels = 0;
    int bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t dataBytes = 0;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const uint8_t* chunk = &bytes[at];
        const size_t size = std::min<size_t>(Little(chunk + 4, 4), bytes.size() - at - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16)
        {
            format = static_cast<uint16_t>(Little(chunk + 8, 2));
            channels = static_cast<int>(Little(chunk + 10, 2));
            rate = Little(chunk + 12, 4);
            bits = static_cast<int>(Little(chunk + 22, 2));
            if (format == kFormatExtensible && size >= 26)
                format = static_cast<uint16_t>(Little(chunk + 32, 2)); // the sub-format GUID starts with it
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            data = chunk + 8;
            dataBytes = size;
        }
        at += 8 + size + (size & 1);
    }
    const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool ieee = format == kFormatFloat && (bits == 32 || bits == 64);
    if (!pcm && !ieee)
    {
        oError = iPath + ": unsupported sample format " + std::to_string(format) + " with " +
                 std::to_string(bits) + " bits";
        return false;
    }
    if (channels != 1 && channels != 2)
    {
        oError = iPath + ": only mono and stereo files, not " + std::to_string(channels) + " channels";
        return false;
    }
    if (data == nullptr || rate == 0)
    {
        oError = iPath + ": no sample data";
        return false;
    }
    const size_t frameBytes = size_t(channels) * size_t(bits / 8);
    const size_t frames = dataBytes / frameBytes;
    oWav.fSampleRate = static_cast<float>(rate);
    oWav.fChannels.assign(size_t(channels), std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            oWav.fChannels[size_t(c)][f] =
                Sample(data + f * frameBytes + size_t(c) * (bits / 8), format, bits);
    return true;
}

bool WriteToolWav(const std::string& iPath, const cToolWav& iWav, std::string& oError)
{
    const uint32_t channels = static_cast<uint32_t>(iWav.fChannels.size());
    const size_t frames = channels == 0 ? 0 : iWav.fChannels[0].size();
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 4);
    std::vector<uint8_t> bytes;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    PutLittle(bytes, 36 + dataBytes, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLittle(bytes, 16, 4);
    PutLittle(bytes, kFormatFloat, 2);
    PutLittle(bytes, channels, 2);
    const uint32_t rate = static_cast<uint32_t>(iWav.fSampleRate + 0.5f);
    PutLittle(bytes, rate, 4);
    PutLittle(bytes, rate * channels * 4, 4);
    PutLittle(bytes, channels * 4, 2);
    PutLittle(bytes, 32, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    PutLittle(bytes, dataBytes, 4);
    for (size_t f = 0; f < frames; ++f)
        for (const auto& channel : iWav.fChannels)
        {
            uint32_t bits;
            std::memcpy(&bits, &channel[f], 4);
            PutLittle(bytes, bits, 4);
        }
    std::ofstream out(iPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
    {
        oError = "cannot write " + iPath;
        return false;
    }
    return true;
}
