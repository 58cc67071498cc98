/*
 * Times the globals object over a generated sound tree: building it, looking up a stack by kit
 * piece, and a push and pop on the MIDI scratch pad. makeSoundTree must run before any globals are
 * made. It points the home, XDG and temporary-folder variables at folders under a fresh temporary
 * root and writes 500 kit-piece info files and 5,000 stack files under the "sound" resource path.
 * It then installs the recording sampler. The construction benchmark clears the sampler's recorded
 * events after each build, so they do not pile up across iterations.
 */
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/audio/KVShared/cMidiScratchPad.h"
#include "platform/common/StringUtils.h"
#include "tools/globals_standin/cRecordingSampler.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace
{

constexpr int kKitPieces = 500;
// Ten stacks for each of the 500 pieces gives 5,000 stack files in all.
constexpr int kStacksPerKitPiece = 10;

// A machine root below the temporary folder with a "sound" domain of kit pieces and stacks.
void makeSoundTree()
{
    // Both tree benchmarks call this, but the static flag builds the tree once per process; later
    // calls return with the environment already pointing at the first root.
    static bool made = false;
    if (made)
        return;
    made = true;
    // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so root holds the real
    // folder name afterwards.
    std::string root = (std::filesystem::temp_directory_path() / "qrvbench-XXXXXX").string();
    if (!mkdtemp(root.data()))
        throw std::runtime_error("mkdtemp failed");
    // Each variable gets its own folder under the root, so paths derived from these variables fall
    // inside the temporary tree.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"})
    {
        const std::string folder = root + "/" + name;
        std::filesystem::create_directories(folder);
        setenv(name, folder.c_str(), 1);
    }
    // The runtime folder is made owner-only, replacing whatever the umask gave, as the XDG base
    // directory rules expect of it.
    std::filesystem::permissions(root + "/XDG_RUNTIME_DIR", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const auto io = createIOResourceInstance();
    const std::string sound = UTF8FromWideString(io->getResourcePath("sound", nullptr));
    for (int kitPiece = 1; kitPiece <= kKitPieces; ++kitPiece)
    {
        // The sound path is used as a plain prefix, so it must end in a separator. The modulo
        // spreads the 500 pieces over 50 folders of 10 each; pieces 50, 100 and 500 all land in
        // Kit000.
        const std::string folder = sound + StringPrintf("Kit%03d/", kitPiece % 50);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + StringPrintf("%06d.kpinfo", kitPiece));
        // Stack suffixes run 30, 36, ... 84 for stacks 0 to 9, and each file holds the single line
        // "Layer\t1".
        for (int stack = 0; stack < kStacksPerKitPiece; ++stack)
            std::ofstream(folder + StringPrintf("%06d_%03d.stackv3", kitPiece, 30 + stack * 6))
                << "Layer\t1\n";
    }
    cRecordingSampler::install();
}

void BM_Construction(benchmark::State& state)
{
    makeSoundTree();
    for (auto _ : state)
    {
        auto globals = std::make_shared<cQuilloGlobals>(openGlobalsLogFile());
        benchmark::DoNotOptimize(globals->getKitPieceIds());
        cRecordingSampler::clearEvents();
    }
}
// Each build scans every file of the tree, so only three iterations are run, reported in
// milliseconds.
BENCHMARK(BM_Construction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindStack(benchmark::State& state)
{
    makeSoundTree();
    // The globals are built once, outside the loop, so only the lookup is timed.
    auto globals = std::make_shared<cQuilloGlobals>(openGlobalsLogFile());
    int kitPiece = 1;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(globals->findStack(kitPiece, 64));
        // Cycles through pieces 1 to 500; after 500 it gives 500 % 500 + 1 = 1.
        kitPiece = kitPiece % kKitPieces + 1;
    }
}
BENCHMARK(BM_FindStack);

void BM_ScratchPadPushPop(benchmark::State& state)
{
    // Every push is popped at once, so the pad never holds more than one event.
    auto pad = createMidiScratchPad(kMidiScratchPadCapacity);
    cMidiEvent event;
    cMidiEvent out;
    for (auto _ : state)
    {
        pad->push(&event);
        benchmark::DoNotOptimize(pad->pop(&out));
    }
}
BENCHMARK(BM_ScratchPadPushPop);

} // namespace
