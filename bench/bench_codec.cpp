// Decode rate of the sample codec on real drum recordings, with libFLAC level 0 decoding the same PCM in the
// same run; prints the ratio of frames per second on one core.
#include "codec/OMACTables.h"
#include "platform/audio/KVSampler/cAEOMACData.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/omac_common/cOMACEncoder.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A fixed kit location; if a hit is missing there, fError is set and both decode benchmarks skip.
const char* const kKitFolder = "/usr/share/hydrogen/data/drumkits/GMRockKit/";
// One hit per kind of kit piece; HandClap is the stereo one.
const char* const kHits[] = {"Kick-Hard.wav", "Snare-Hard.wav", "HatClosed-Hard.wav", "HatOpen-Hard.wav",
                             "Tom1-Hard.wav", "Crash-Hard.wav", "Ride-Hard.wav",      "HandClap.wav"};

// The drum recordings as PCM, read once.
struct cCorpus
{
    std::vector<cToolWav> fWavs;
    // The sum of each hit's first-channel length, so a stereo hit counts its frames once.
    long fFrames = 0;
    // The first read failure; empty when every hit was read.
    std::string fError;
};

const cCorpus& Corpus()
{
    // Read on the first call only; a failed read returns the hits read so far, with fError set.
    static const cCorpus corpus = []
    {
        cCorpus c;
        for (const char* name : kHits)
        {
            cToolWav wav;
            std::string path = kKitFolder;
            path.append(name);
            if (!ReadToolWav(path, wav, c.fError))
                return c;
            c.fFrames += long(wav.fChannels[0].size());
            c.fWavs.push_back(std::move(wav));
        }
        return c;
    }();
    return corpus;
}

// The corpus encoded with one setting, written to files and opened with every cluster loaded, as the
// sampler holds them; width 0 lets the SNR target mix the types.
std::vector<std::unique_ptr<cAEOMACData>>& Encoded(int iCodeBits)
{
    // One set of files per code-bit setting, kept for the life of the process, so each setting is
    // encoded at most once per successful run.
    static std::map<int, std::vector<std::unique_ptr<cAEOMACData>>> cache;
    auto& files = cache[iCodeBits];
    if (files.empty())
    {
        char folder[] = "/tmp/bench_codec_XXXXXX";
        // When no folder can be made, the set stays empty and is tried again on the next call.
        if (!mkdtemp(folder))
            return files;
        cOMACEncoderSettings settings;
        settings.fCodeBits = iCodeBits;
        // Cluster-channel counts per type, summed over all hits and printed to stderr once the
        // setting is encoded.
        std::array<int, kOMACNumTypes> counts{};
        int index = 0;
        for (const cToolWav& wav : Corpus().fWavs)
        {
            const cOMACEncoded encoded = cOMACEncoder(settings).Encode(wav.fChannels, wav.fSampleRate);
            for (unsigned t = 0; t < kOMACNumTypes; ++t)
                counts[t] += encoded.fTypeCounts[t];
            const std::string path = std::string(folder) + "/" + std::to_string(index++) + ".omac";
            // The temporary stream closes at the end of this statement, so the file is complete
            // before it is opened just below.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(encoded.fFile.data()),
                       std::streamsize(encoded.fFile.size()));
            auto data =
                std::make_unique<cAEOMACData>(std::make_shared<cAEFileSampleStream>(path, path), nullptr);
            // Loading every cluster here keeps the loads out of the timed decode.
            for (int c = 0; c < data->GetClusterCount(); ++c)
                data->LoadCluster(c);
            files.push_back(std::move(data));
            unlink(path.c_str()); // the open stream keeps the bytes readable
        }
        rmdir(folder);
        std::fprintf(stderr, "codec, %d-bit setting: cluster channels per type", iCodeBits);
        for (unsigned t = 0; t < kOMACNumTypes; ++t)
            std::fprintf(stderr, " %u:%d", t, counts[t]);
        std::fprintf(stderr, "\n");
    }
    return files;
}

void BM_OMACDecode(benchmark::State& ioState)
{
    if (!Corpus().fError.empty())
        return ioState.SkipWithError(Corpus().fError.c_str());
    std::vector<std::unique_ptr<cAEOMACData>>& files = Encoded(static_cast<int>(ioState.range(0)));
    // Each buffer holds exactly one cluster's frames.
    std::vector<float> left(kOMACFramesPerCluster);
    std::vector<float> right(kOMACFramesPerCluster);
    for (auto _ : ioState)
    {
        for (auto& file : files)
            for (int c = 0; c < file->GetClusterCount(); ++c)
            {
                // Decodes every block of every cluster in every file, so one iteration decodes the
                // whole corpus.
                file->DecodeBlocks(c, 0, kOMACBlocksPerCluster, left.data(), right.data());
                benchmark::DoNotOptimize(left.data());
                benchmark::DoNotOptimize(right.data());
            }
        // Forces the decoded stores to count as done before the next iteration starts.
        benchmark::ClobberMemory();
    }
    // The rate multiplies fFrames by the iteration count and divides by the time: for example,
    // 1,000,000 frames over 100 iterations in 2 s gives 50,000,000 frames/s.
    ioState.counters["frames/s"] =
        benchmark::Counter(double(Corpus().fFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OMACDecode)->ArgName("bits")->Arg(0)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

// --- libFLAC on the same 16-bit PCM ---

struct cFlacStream
{
    // The encoded stream, written by CollectBytes and served back by ServeBytes.
    std::vector<uint8_t> fBytes;
    // The decoder's read position within fBytes; it is reset to 0 before each decode.
    size_t fRead = 0;
    // Frames decoded, summed over every iteration until the benchmark clears it.
    long fFramesOut = 0;
};

FLAC__StreamEncoderWriteStatus CollectBytes(const FLAC__StreamEncoder*, const FLAC__byte iBuffer[],
                                            size_t iBytes, uint32_t, uint32_t, void* iStream)
{
    auto* stream = static_cast<cFlacStream*>(iStream);
    stream->fBytes.insert(stream->fBytes.end(), iBuffer, iBuffer + iBytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamDecoderReadStatus ServeBytes(const FLAC__StreamDecoder*, FLAC__byte oBuffer[], size_t* ioBytes,
                                         void* iStream)
{
    auto* stream = static_cast<cFlacStream*>(iStream);
    // Serves at most what remains. Once fRead reaches the end, count is 0 and end of stream is
    // reported.
    const size_t count = std::min(*ioBytes, stream->fBytes.size() - stream->fRead);
    std::memcpy(oBuffer, stream->fBytes.data() + stream->fRead, count);
    stream->fRead += count;
    *ioBytes = count;
    return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                      : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Takes the decoded frames as they are (32-bit integers): the peer is measured without any conversion.
FLAC__StreamDecoderWriteStatus TakeFrames(const FLAC__StreamDecoder*, const FLAC__Frame* iFrame,
                                          const FLAC__int32* const iChannels[], void* iStream)
{
    benchmark::DoNotOptimize(iChannels[0]);
    // blocksize is the number of frames per channel in this frame.
    static_cast<cFlacStream*>(iStream)->fFramesOut += iFrame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Decode errors are ignored here; completeness is checked afterwards by counting frames in
// BM_FLACDecode.
void IgnoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

std::vector<cFlacStream>& FlacLevel0()
{
    static std::vector<cFlacStream> streams = []
    {
        std::vector<cFlacStream> out;
        for (const cToolWav& wav : Corpus().fWavs)
        {
            const unsigned channels = unsigned(wav.fChannels.size());
            const size_t frames = wav.fChannels[0].size();
            std::vector<FLAC__int32> pcm(frames * channels);
            for (size_t f = 0; f < frames; ++f)
                for (unsigned c = 0; c < channels; ++c)
                    pcm[f * channels + c] = FLAC__int32(std::lrint(wav.fChannels[c][f] * 32768.0f));
            // The stream's address is the encoder's client data. It is used only until finish
            // below, before the next emplace_back could move it.
            cFlacStream& stream = out.emplace_back();
            FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
            FLAC__stream_encoder_set_channels(encoder, channels);
            FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
            FLAC__stream_encoder_set_sample_rate(encoder, unsigned(wav.fSampleRate));
            FLAC__stream_encoder_set_compression_level(encoder, 0);
            // CollectBytes is the only callback given; no seek, tell or metadata callbacks are
            // set.
            FLAC__stream_encoder_init_stream(encoder, CollectBytes, nullptr, nullptr, nullptr, &stream);
            // The frame count is per channel; pcm holds frames times channels values.
            FLAC__stream_encoder_process_interleaved(encoder, pcm.data(), unsigned(frames));
            FLAC__stream_encoder_finish(encoder);
            FLAC__stream_encoder_delete(encoder);
        }
        return out;
    }();
    return streams;
}

void BM_FLACDecode(benchmark::State& ioState)
{
    if (!Corpus().fError.empty())
        return ioState.SkipWithError(Corpus().fError.c_str());
    std::vector<cFlacStream>& streams = FlacLevel0();
    // One decoder is reused: for each stream it is initialised, run to the end and finished.
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    for (auto _ : ioState)
        for (cFlacStream& stream : streams)
        {
            // Rewinds, so each iteration decodes each stream from its first byte.
            stream.fRead = 0;
            FLAC__stream_decoder_init_stream(decoder, ServeBytes, nullptr, nullptr, nullptr, nullptr,
                                             TakeFrames, nullptr, IgnoreError, &stream);
            FLAC__stream_decoder_process_until_end_of_stream(decoder);
            FLAC__stream_decoder_finish(decoder);
        }
    FLAC__stream_decoder_delete(decoder);
    long decoded = 0;
    for (const cFlacStream& stream : streams)
        decoded += stream.fFramesOut;
    // fFramesOut accumulates over all iterations, so the total must equal the corpus frames times
    // the iteration count: for example, 5 iterations of 1,000,000 frames give 5,000,000.
    if (decoded != Corpus().fFrames * long(ioState.iterations()))
        ioState.SkipWithError("libFLAC did not decode every frame");
    for (cFlacStream& stream : streams)
        stream.fFramesOut = 0;
    ioState.counters["frames/s"] =
        benchmark::Counter(double(Corpus().fFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FLACDecode)->ArgName("level")->Arg(0)->Unit(benchmark::kMillisecond);

// The console report, keeping each run's frame rate for the ratios printed at the end.
class cRateReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& iRuns) override
    {
        for (const Run& run : iRuns)
        {
            const auto rate = run.counters.find("frames/s");
            // With repetitions the mean, reported after the single runs, replaces them.
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "mean";
            // Runs without a frames/s counter are left out of the ratios.
            if (rate != run.counters.end() && usable)
                fRates[run.run_name.str()] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(iRuns);
    }
    // Keyed by run name, such as "BM_FLACDecode/level:0", which main looks up as the reference.
    std::map<std::string, double> fRates;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    cRateReporter reporter;
    // The custom reporter records each rate while still printing the usual console table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto flac = reporter.fRates.find("BM_FLACDecode/level:0");
    // The table is printed only when the libFLAC run reported a positive rate, since every ratio
    // divides by it.
    if (flac != reporter.fRates.end() && flac->second > 0.0)
    {
        std::printf("\nframes per second on one core, %ld frames of drum hits:\n", Corpus().fFrames);
        // Rows come out in name order, and the libFLAC row shows a ratio of 1.00.
        for (const auto& [name, rate] : reporter.fRates)
            std::printf("  %-26s %12.0f   %5.2fx libFLAC level 0\n", name.c_str(), rate, rate / flac->second);
    }
    benchmark::Shutdown();
    return 0;
}
