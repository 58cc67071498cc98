// MB/s reading a 64 MB packed entry with the layer strings "", "x", "c" and "xc", and the same bytes as a
// plain file read through the same stream class (the peer: no layers, no window).
#include "engine/QuilloResources/ResourceCatalogs.h"
#include "platform/common/StringUtils.h"
#include "tools/qpak_common/cQPakWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace
{

// A 64 MiB entry (67,108,864 bytes) read in 1 MiB chunks is 64 reads per pass.
constexpr int kSize = 64 << 20;
constexpr int kChunk = 1 << 20;

// A temporary folder removed when the program ends.
struct TempFolder
{
    std::string fPath;
    TempFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qrvbench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; the run
        // aborts if no folder can be made, since every file goes there.
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        fPath = tmpl + "/";
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(fPath, ec);
    }
};

const std::string& folder()
{
    // As a function-local static, the folder is made on first use and removed when statics are
    // destroyed at exit.
    static const TempFolder temp;
    return temp.fPath;
}

const std::string& plainBytes()
{
    // Made once from a fixed seed and shared by the plain file and every packed entry, so each
    // case reads the same 64 MiB.
    static const std::string bytes = []
    {
        std::mt19937 gen(1);
        std::string b(kSize, '\0');
        for (char& c : b)
            c = static_cast<char>(gen() & 0xFF);
        return b;
    }();
    return bytes;
}

// The file for a layer string ("plain" for the unpacked file), written once.
std::string fileFor(const std::string& iLayers, bool iPlain)
{
    // Names are plain.bin or l plus the layers, so "xc" gives lxc.qpak and "" gives l.qpak.
    const std::string path = folder() + (iPlain ? std::string("plain.bin") : "l" + iLayers + ".qpak");
    // A file already written earlier in the same run is reused; callers make it before the timed
    // loop.
    if (!std::filesystem::exists(path))
    {
        QPakWriter::Item item;
        item.fName = "data";
        item.fData = plainBytes();
        item.fLayers = iLayers;
        const std::string bytes = iPlain ? plainBytes() : QPakWriter::buildPacked({item}, "");
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
}

void readWhole(benchmark::State& iState, const std::string& iLayers, bool iPlain)
{
    const std::string path = fileFor(iLayers, iPlain);
    std::vector<char> buffer(kChunk);
    for (auto _ : iState)
    {
        // Each iteration reopens the stream, so the catalog lookup and open are timed with the
        // reads, and catalog stays alive beside the stream.
        std::shared_ptr<iZRResourceInputStream> stream;
        std::shared_ptr<iZRResourceCatalog> catalog;
        if (iPlain)
            stream = OpenResourceFileStream(WideStringFromUTF8(path));
        else
        {
            cZRExternalResourceCatalog top(OmxFiles::Path(WideStringFromUTF8(folder())));
            std::vector<int32_t> name(kResourceNameBufferSize);
            // The file name is turned into the catalog's int name form, capped one below the
            // buffer size, before it is looked up in the folder catalog.
            StringToIntArray(std::filesystem::path(path).filename().string(), kResourceNameBufferSize - 1,
                             name.data());
            catalog.reset(top.openSubCatalog(top.findResource(name.data())));
            stream = cResourceCatalogEntry(catalog, 0).openFile();
        }
        // Exactly 64 reads of 1 MiB; each read's return value is ignored.
        for (int done = 0; done < kSize; done += kChunk)
            stream->read(kChunk, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    // Counting kSize bytes per iteration turns the timing into MB/s.
    iState.SetBytesProcessed(static_cast<int64_t>(iState.iterations()) * kSize);
}

void BM_PlainFile(benchmark::State& iState)
{
    readWhole(iState, "", true);
}
void BM_Packed(benchmark::State& iState, const char* iLayers)
{
    readWhole(iState, iLayers, false);
}

BENCHMARK(BM_PlainFile)->Unit(benchmark::kMillisecond);
// BENCHMARK_CAPTURE passes the layer string through as iLayers under the names none, x, c and xc.
BENCHMARK_CAPTURE(BM_Packed, none, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Packed, x, "x")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Packed, c, "c")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Packed, xc, "xc")->Unit(benchmark::kMillisecond);

} // namespace
