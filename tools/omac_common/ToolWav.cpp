#include "tools/omac_common/ToolWav.h"

#include "platform/common/DspCpu.h"
#include "platform/common/DspPeak.h"
#include "platform/common/OmxAudioFiles.h"
#include "tools/tool_common/ToolCommon.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#if QRV_DSP_HAS_AVX
#include <immintrin.h>
#endif

namespace
{
constexpr uint16_t kFormatFloat = 3;
// The writer's chunk: a render of minutes reaches the file in a few hundred system calls, and the chunk
// goes to the file from the core's own caches rather than through a second copy.
constexpr size_t kChunkFloats = 64 * 1024;

void PutLittle(std::vector<uint8_t>& ioBytes, uint32_t iValue, int iBytes)
{
    for (int i = 0; i < iBytes; ++i)
        ioBytes.push_back(static_cast<uint8_t>(iValue >> (8 * i)));
}

// The frames of a pair side by side (L R L R ...), four at a time: a render's main pair, hundreds of
// megabytes, passes here. Bits are moved, never computed.
void InterleavePairSse2(const float* iLeft, const float* iRight, int iFrames, float* oOut)
{
    int f = 0;
    for (; f + 4 <= iFrames; f += 4)
    {
        const __m128 left = _mm_loadu_ps(iLeft + f);
        const __m128 right = _mm_loadu_ps(iRight + f);
        _mm_storeu_ps(oOut + 2 * f, _mm_unpacklo_ps(left, right));
        _mm_storeu_ps(oOut + 2 * f + 4, _mm_unpackhi_ps(left, right));
    }
    for (; f < iFrames; ++f)
    {
        oOut[2 * f] = iLeft[f];
        oOut[2 * f + 1] = iRight[f];
    }
}

#if QRV_DSP_HAS_AVX
// Eight frames a step: the unpacks pair frames within each half, the permutes put the halves in order.
__attribute__((target("avx"))) void InterleavePairAvx(const float* iLeft, const float* iRight, int iFrames,
                                                      float* oOut)
{
    int f = 0;
    for (; f + 8 <= iFrames; f += 8)
    {
        const __m256 left = _mm256_loadu_ps(iLeft + f);
        const __m256 right = _mm256_loadu_ps(iRight + f);
        const __m256 low = _mm256_unpacklo_ps(left, right);  // L0 R0 L1 R1 | L4 R4 L5 R5
        const __m256 high = _mm256_unpackhi_ps(left, right); // L2 R2 L3 R3 | L6 R6 L7 R7
        _mm256_storeu_ps(oOut + 2 * f, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(oOut + 2 * f + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    // The compiler leaves the upper halves dirty here; every SSE instruction after would pay for them.
    _mm256_zeroupper();
    InterleavePairSse2(iLeft + f, iRight + f, iFrames - f, oOut + 2 * f);
}
#endif

#if QRV_DSP_HAS_AVX
// InterleavePairAvx with both channels' peak magnitude folded into iPeak, as OmxDsp::PeakMagnitudeAvx at a
// level of 1 makes it: the same candidates (bare over the whole 16-frame steps, times 1 after them), each
// kept by the same comparison, so the lanes meet at the same value.
__attribute__((target("avx"))) float InterleavePairPeakAvx(const float* iLeft, const float* iRight,
                                                           int iFrames, float* oOut, float iPeak)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 peaks[2] = {_mm256_set1_ps(iPeak), _mm256_set1_ps(iPeak)};
    int f = 0;
    for (; f + 16 <= iFrames; f += 16)
        for (int k = 0; k < 2; ++k)
        {
            const __m256 left = _mm256_loadu_ps(iLeft + f + 8 * k);
            const __m256 right = _mm256_loadu_ps(iRight + f + 8 * k);
            peaks[0] = _mm256_max_ps(_mm256_and_ps(left, magnitude), peaks[0]);
            peaks[1] = _mm256_max_ps(_mm256_and_ps(right, magnitude), peaks[1]);
            const __m256 low = _mm256_unpacklo_ps(left, right);
            const __m256 high = _mm256_unpackhi_ps(left, right);
            _mm256_storeu_ps(oOut + 2 * (f + 8 * k), _mm256_permute2f128_ps(low, high, 0x20));
            _mm256_storeu_ps(oOut + 2 * (f + 8 * k) + 8, _mm256_permute2f128_ps(low, high, 0x31));
        }
    const __m256 wide = _mm256_max_ps(peaks[0], peaks[1]);
    __m128 peak = _mm_max_ps(_mm256_castps256_ps128(wide), _mm256_extractf128_ps(wide, 1));
    peak = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
    peak = _mm_max_ss(peak, _mm_shuffle_ps(peak, peak, 1));
    float result = _mm_cvtss_f32(peak);
    _mm256_zeroupper(); // as in InterleavePairAvx
    InterleavePairSse2(iLeft + f, iRight + f, iFrames - f, oOut + 2 * f);
    result = OmxDsp::PeakMagnitudeTail(iLeft, f, iFrames, 1.0f, result);
    return OmxDsp::PeakMagnitudeTail(iRight, f, iFrames, 1.0f, result);
}
#endif

void InterleavePair(const float* iLeft, const float* iRight, int iFrames, float* oOut)
{
#if QRV_DSP_HAS_AVX
    if (OmxDsp::kCpuHasAvx)
        return InterleavePairAvx(iLeft, iRight, iFrames, oOut);
#endif
    InterleavePairSse2(iLeft, iRight, iFrames, oOut);
}

// InterleavePair with both channels' peak magnitude folded into iPeak, as OmxDsp::PeakMagnitude at a level
// of 1 makes it.
float InterleavePairPeak(const float* iLeft, const float* iRight, int iFrames, float* oOut, float iPeak)
{
#if QRV_DSP_HAS_AVX
    if (OmxDsp::kCpuHasAvx)
        return InterleavePairPeakAvx(iLeft, iRight, iFrames, oOut, iPeak);
#endif
    InterleavePairSse2(iLeft, iRight, iFrames, oOut);
    return OmxDsp::PeakMagnitude(iRight, iFrames, 1.0f, OmxDsp::PeakMagnitude(iLeft, iFrames, 1.0f, iPeak));
}

uint32_t GetLittle(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0]) | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]) << 16 |
           uint32_t(iBytes[3]) << 24;
}

// The size the data chunk states, or -1 without one (the reader tells what is wrong then).
int64_t StatedDataBytes(const std::vector<uint8_t>& iBytes)
{
    for (size_t at = 12; at + 8 <= iBytes.size();)
    {
        const uint32_t size = GetLittle(&iBytes[at + 4]);
        if (std::memcmp(&iBytes[at], "data", 4) == 0)
            return size;
        at += 8 + size_t(size) + (size & 1);
    }
    return -1;
}

} // namespace

bool ReadToolWav(const std::string& iPath, cToolWav& oWav, std::string& oError)
{
    std::vector<uint8_t> bytes;
    if (!ReadToolFile(iPath, bytes, oError))
        return false;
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
        // The foundation's reader plays a cut file's missing end as silence; a tool would quietly work
        // on less than the file says it holds.
        const int64_t stated = StatedDataBytes(bytes);
        const int64_t frameBytes = int64_t(channels) * reader.getBitsPerSample() / 8;
        if (frameBytes > 0 && stated / frameBytes > int64_t(frames))
        {
            oError = iPath + ": truncated: its data chunk states " + std::to_string(stated / frameBytes) +
                     " frames, the file holds " + std::to_string(frames);
            return false;
        }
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
    cToolWavWriter writer;
    if (!writer.open(iPath, iWav.fSampleRate, static_cast<int>(iWav.fChannels.size()), oError))
        return false;
    std::vector<const float*> channels;
    for (const auto& channel : iWav.fChannels)
        channels.push_back(channel.data());
    const size_t frames = iWav.fChannels.empty() ? 0 : iWav.fChannels[0].size();
    writer.write(channels.data(), static_cast<int>(frames));
    return writer.close(oError);
}

cToolWavWriter::~cToolWavWriter() = default;

bool cToolWavWriter::open(const std::string& iPath, float iSampleRate, int iNumChannels, std::string& oError)
{
    fPath = iPath;
    fNumChannels = std::max(iNumChannels, 0);
    fFrames = 0;
    fFailed = fTooLong = false;
    fError = 0;
    fOutput = std::make_unique<cToolOutputFile>();
    if (!fOutput->open(iPath, oError))
    {
        fOutput.reset();
        fDescriptor = -1;
        return false;
    }
    fDescriptor = fOutput->descriptor();
    const uint32_t channels = static_cast<uint32_t>(fNumChannels);
    const uint32_t rate = static_cast<uint32_t>(iSampleRate + 0.5f);
    std::vector<uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    PutLittle(header, 36, 4); // with the data size, by close
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLittle(header, 16, 4);
    PutLittle(header, kFormatFloat, 2);
    PutLittle(header, channels, 2);
    PutLittle(header, rate, 4);
    PutLittle(header, rate * channels * 4, 4);
    PutLittle(header, channels * 4, 2);
    PutLittle(header, 32, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    PutLittle(header, 0, 4); // the data size, by close
    static_assert(44 % sizeof(float) == 0, "the header fills whole floats of the chunk");
    fChunk.resize(std::max(kChunkFloats, 16 * static_cast<size_t>(fNumChannels)));
    std::memcpy(fChunk.data(), header.data(), header.size());
    fChunkUsed = header.size() / sizeof(float);
    return true;
}

bool cToolWavWriter::write(const float* const* iChannels, int iFrames)
{
    return writeFrames(iChannels, iFrames, nullptr);
}

bool cToolWavWriter::write(const float* const* iChannels, int iFrames, float& ioPeak)
{
    return writeFrames(iChannels, iFrames, &ioPeak);
}

bool cToolWavWriter::writeFrames(const float* const* iChannels, int iFrames, float* ioPeak)
{
    static_assert(std::endian::native == std::endian::little, "the floats are written as they are in memory");
    if (fDescriptor < 0 || fFailed || iFrames <= 0 || fNumChannels == 0)
        return fDescriptor >= 0 && !fFailed;
    if ((fFrames + iFrames) * fNumChannels * 4 > kMaxDataBytes)
    {
        // Refused whole: sizes that wrapped would make the file read as a short one.
        fFailed = fTooLong = true;
        return false;
    }
    const size_t channels = static_cast<size_t>(fNumChannels);
    for (int done = 0; done < iFrames;)
    {
        const size_t left = static_cast<size_t>(iFrames - done);
        size_t room = (fChunk.size() - fChunkUsed) / channels;
        // A write the chunk cannot hold is split after whole 16-frame steps: the peak kernels take those
        // steps' frames bare and the rest times 1, which flush-to-zero alone tells apart.
        if (left > room)
            room -= room % 16;
        if (room == 0)
        {
            if (!flush())
                break;
            continue;
        }
        const int n = static_cast<int>(std::min(left, room));
        float* const out = fChunk.data() + fChunkUsed;
        if (channels == 2 && ioPeak)
            *ioPeak = InterleavePairPeak(iChannels[0] + done, iChannels[1] + done, n, out, *ioPeak);
        else if (channels == 2)
            InterleavePair(iChannels[0] + done, iChannels[1] + done, n, out);
        else
            for (size_t c = 0; c < channels; ++c)
            {
                const float* in = iChannels[c] + done;
                if (ioPeak)
                    *ioPeak = OmxDsp::PeakMagnitude(in, n, 1.0f, *ioPeak);
                for (int f = 0; f < n; ++f)
                    out[static_cast<size_t>(f) * channels + c] = in[f];
            }
        fChunkUsed += static_cast<size_t>(n) * channels;
        done += n;
        if (fChunk.size() - fChunkUsed < channels && !flush())
            break;
    }
    fFrames += iFrames;
    return !fFailed;
}

bool cToolWavWriter::flush()
{
    if (fDescriptor >= 0 && fChunkUsed > 0)
        writeOut(fChunk.data(), fChunkUsed * sizeof(float));
    fChunkUsed = 0;
    return fDescriptor >= 0 && !fFailed;
}

void cToolWavWriter::writeOut(const void* iBytes, size_t iCount, int64_t iOffset)
{
    if (!fFailed && !WriteToolBytes(fDescriptor, iBytes, iCount, iOffset))
    {
        fFailed = true;
        fError = errno;
    }
}

bool cToolWavWriter::finish(std::string& oError)
{
    if (fDescriptor < 0)
    {
        oError = "cannot write " + fPath + ": " + std::strerror(EBADF);
        return false;
    }
    flush();
    const uint32_t dataBytes = static_cast<uint32_t>(fFrames * fNumChannels * 4);
    std::vector<uint8_t> riffSize, dataSize;
    PutLittle(riffSize, 36 + dataBytes, 4);
    PutLittle(dataSize, dataBytes, 4);
    writeOut(riffSize.data(), 4, 4);
    writeOut(dataSize.data(), 4, 40);
    fDescriptor = -1;
    if (fFailed)
    {
        fOutput.reset();
        oError = "cannot write " + fPath + ": " +
                 (fTooLong ? "more than 4 GiB of samples, the most a WAV file holds"
                           : std::strerror(fError ? fError : EIO));
        return false;
    }
    if (!fOutput->finish(oError))
    {
        fOutput.reset();
        return false;
    }
    return true;
}

bool cToolWavWriter::commit(std::string& oError)
{
    if (!fOutput)
    {
        oError = "cannot write " + fPath + ": " + std::strerror(EBADF);
        return false;
    }
    const bool committed = fOutput->commit(oError);
    fOutput.reset();
    return committed;
}

bool cToolWavWriter::close(std::string& oError)
{
    return finish(oError) && commit(oError);
}
