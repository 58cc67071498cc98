#include "tools/omac_common/ToolWav.h"

#include "platform/common/OmxAudioFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
constexpr uint16_t kFormatFloat = 3;

void PutLittle(std::vector<uint8_t>& ioBytes, uint32_t iValue, int iBytes)
{
    for (int i = 0; i < iBytes; ++i)
        ioBytes.push_back(static_cast<uint8_t>(iValue >> (8 * i)));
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
    try
    {
        OmxAudioFiles::MemoryByteReader source(bytes.data(), bytes.size());
        OmxAudioFiles::WAVReader reader(&source);
        const int channels = reader.getNumChannels();
        if (channels != 1 && channels != 2)
        {
            oError = iPath + ": only mono and stereo files, not " + std::to_string(channels) + " channels";
            return false;
        }
        const size_t frames = size_t(std::max(reader.getNumFrames(), 0));
        std::vector<float> interleaved(frames * size_t(channels));
        reader.readFloats(0, int(frames), interleaved.data());
        oWav.fSampleRate = static_cast<float>(reader.getSampleRate());
        oWav.fChannels.assign(size_t(channels), std::vector<float>(frames));
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < size_t(channels); ++c)
                oWav.fChannels[c][f] = interleaved[f * size_t(channels) + c];
    }
    catch (const OmxAudioFiles::Exception& e)
    {
        oError = iPath + ": " + e.what();
        return false;
    }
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
