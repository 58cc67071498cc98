// The groove player and the beats database. Player: ns per internal block while it loops make_kit's
// dense groove (or a generated one of the same density when the build made no grooves), run as the
// engine runs it, on the "TimeStamp" notification. Database: ms to build it from 10,000 generated groove
// files served from memory, and µs per query over it: everything listed ("All"), then with the grid,
// search words and the tempo term on.
#include "midi/GrooveLoading.h"
#include "midi/cDBBeats.h"
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "tools/beatsdb/GeneratedGrooves.h"
#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>

namespace
{

// The number of generated groove files the database benchmarks build from and query.
constexpr int kGrooves = 10000;

std::vector<uint8_t> denseGroove()
{
    // A missing or empty file gives no bytes; in that case the first groove of
    // MakeGeneratedGrooves(1, 5) is used instead.
    std::ifstream in(std::string(QRV_BUILD_DIR) + "/grooves/dense.mid", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        bytes = MakeGeneratedGrooves(1, 5)[0].fBytes;
    return bytes;
}

void BM_PlayerLoopsTheDenseGroove(benchmark::State& ioState)
{
    std::shared_ptr<Model::iStore> store = Model::createStore(1000);
    // The player receives both handles. The loop below dispatches only handleB, right after
    // TimeStamp changes.
    auto handleA = store->createObserverHandle(nullptr, false);
    auto handleB = store->createObserverHandle(nullptr, false);
    const int timeStamp = Model::findOrCreateFloatObject(store, "TimeStamp", 0.0f);
    std::shared_ptr<Block::iBlock> player;
    Block::createBlockFactory()->create(player, Block::cBlockSpec("Root/G", "cMidiPlayer", store, handleA,
                                                                  handleB, "G_", "", true, true, nullptr));
    // The player is prepared for one internal block at 48 kHz and adopted as a graph before the
    // groove is loaded into it.
    player->prepare(48000.0, Block::kInternalBlockFrames);
    Block::setGraphAdopted(*player, true);
    const std::vector<uint8_t> bytes = denseGroove();
    LoadGrooveIntoPlayer(bytes.data(), bytes.size(), *store, "G", 1);
    // The "G_" prefix comes from the player's spec; setting Play to 1 starts the loop.
    store->setFloat(store->lookupId("G_Play"), 1.0f);
    int stamp = 0;
    int64_t events = 0;
    for (auto _ : ioState)
    {
        // Each iteration advances time by one internal block and publishes it before the pull, in
        // the same order the engine uses.
        stamp += Block::kInternalBlockFrames;
        store->setFloat(timeStamp, static_cast<float>(stamp));
        store->dispatchNotifications(handleB);
        int count = 0;
        cMidiEvent* out = nullptr;
        // count and out receive how many events this block produced and where they are; their sum
        // gives the events/block counter.
        player->processMidi(Block::kFirstOutputPortId, stamp, Block::kInternalBlockFrames, &count, &out);
        events += count;
        benchmark::DoNotOptimize(out);
    }
    ioState.counters["events/block"] = benchmark::Counter(double(events) / double(ioState.iterations()));
    // The player is released before the observer handles it holds.
    player.reset();
    handleA.reset();
    handleB.reset();
}
BENCHMARK(BM_PlayerLoopsTheDenseGroove);

// The generated grooves as the "sound" domain's "mid" files.
class cMemorySound : public abcQuilloGlobalsStandIn
{
public:
    cMemorySound() : abcQuilloGlobalsStandIn("bench_beats")
    {
        // The files are kept in a std::map, so the flat list comes out in name order.
        for (cGeneratedGroove& groove : MakeGeneratedGrooves(kGrooves, 1))
            fFiles.emplace(groove.fName, std::move(groove.fBytes));
    }
    // Every call lists every file, whatever domain, extension or flag is asked for.
    void getFlatFileList(const char*, const char*, bool, std::vector<std::string>& oNames) override
    {
        for (const auto& file : fFiles)
            oNames.push_back(file.first);
    }
    void getRawResource(const char*, const char* iName, bool, std::vector<uint8_t>& oBytes) override
    {
        // at throws for a name that was never listed. A zero byte is appended after the copy.
        oBytes = fFiles.at(iName);
        oBytes.push_back(0);
    }

private:
    std::map<std::string, std::vector<uint8_t>> fFiles;
};

cMemorySound& sound()
{
    // Made on first use; the kGrooves generated grooves are shared by both database benchmarks.
    static cMemorySound sSound;
    return sSound;
}

void BM_BuildDatabase(benchmark::State& ioState)
{
    for (auto _ : ioState)
    {
        // A fresh database is made in each iteration, so each timed iteration is one complete
        // build.
        cDBBeats db;
        db.BuildFromMidiFiles(sound());
        benchmark::DoNotOptimize(db.GetRows().data());
    }
}
BENCHMARK(BM_BuildDatabase)->Unit(benchmark::kMillisecond);

void BM_RunQuery(benchmark::State& ioState)
{
    // Built once and kept for both arguments, so only RunQuery is timed.
    static cDBBeats sDB = []
    {
        cDBBeats db;
        db.BuildFromMidiFiles(sound());
        return db;
    }();
    // A fresh store per case holds the query's inputs under the "Q_" prefix. RunQuery also writes
    // its results there, and Q_List_EntryCount is read back from it below.
    std::shared_ptr<Model::iStore> store = Model::createStore(200);
    auto text = [&](const char* iName, const char* iValue)
    { store->setString(Model::findOrCreateStringObject(store, iName, ""), iValue, -1); };
    auto number = [&](const char* iName, float iValue)
    { store->setFloat(Model::findOrCreateFloatObject(store, iName, 0.0f), iValue); };
    for (const char* name : {"Q_Wanted_Library", "Q_Wanted_Category", "Q_Wanted_TimeSign"})
        text(name, "All");
    // Argument 0 leaves only the three "All" filters. Argument 1 adds the grid, search words and
    // near-tempo terms on top of them.
    if (ioState.range(0) == 1)
    {
        number("Q_Wanted_GridEnable", 1.0f);
        text("Q_Wanted_GridHHMode", "Search");
        text("Q_Wanted_GridSNMode", "Search");
        text("Q_Wanted_GridKKMode", "Search");
        text("Q_Wanted_GridHHType", "HH");
        text("Q_Wanted_GridSNType", "Snare");
        number("Q_Wanted_GridHHVel", float(0xB6DB6D));
        number("Q_Wanted_GridSNVel", float(0x020020));
        number("Q_Wanted_GridKKVel", float(0x800800));
        text("Q_Wanted_Text", "steady rock");
        number("Q_Wanted_NearHostTempo", 1.0f);
        number("Q_HostTempo", 100.0f);
    }
    for (auto _ : ioState)
        sDB.RunQuery(store, "Q_");
    // results is the entry count the last query left in the store; rows is the size of the
    // database.
    ioState.counters["results"] = store->getFloat(store->lookupId("Q_List_EntryCount"));
    ioState.counters["rows"] = static_cast<double>(sDB.GetRows().size());
}
BENCHMARK(BM_RunQuery)->Arg(0)->Arg(1)->ArgNames({"grid_words_tempo"})->Unit(benchmark::kMicrosecond);

} // namespace
