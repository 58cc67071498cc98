#include "platform/audio/BlockMidiProcessing/cMidiFilterMapBlock.h"
#include "tests/midi/EdrumTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using namespace qrvtest;

// The GUI reads the filter's monitor while the audio thread maps: every record it gets is one whole
// before-and-after pair as the filter made it.
TEST_F(MidiBlocks, FilterMapMonitorReadWhileTheBlockProcesses)
{
    constexpr int kBlocks = 2000;
    auto map = make("cMidiFilterMap", "Map", edrumTable(), "FM_");
    set("FM_MAP_Global_Vel_Hi", 1.0f);
    for (int entry = 0; entry < 45; ++entry)
        set(("FM_MAP_ST0" + std::string(entry < 10 ? "0" : "") + std::to_string(entry) + "_Vel_Modifier")
                .c_str(),
            0.5f);
    for (int note = 0; note < 45; ++note)
        set(("FM_MAP_KeyMap_" + std::string(note < 10 ? "00" : "0") + std::to_string(note)).c_str(),
            static_cast<float>(note));
    for (int b = 0; b < kBlocks; ++b)
        for (int e = 0; e < 16; ++e)
            at(b * 64, e, 0x90, 10 + (b + e) % 35, 1 + e); // pads whose notes the filter leaves as mapped
    iZRMidiFilterEdrummingandCustomMapping* filter =
        dynamic_cast<Block::cMidiFilterMapBlock&>(*map).getFilterMap().getFilter();
    std::atomic<bool> done{false};
    int64_t read = 0;
    bool intact = true;
    std::thread gui(
        [&]
        {
            cEdrumMonitorRecord records[32];
            // One read after the last block at least, however late this thread starts.
            for (bool last = false; !last;)
            {
                last = done.load();
                const int n = filter->readOutput(records, 32);
                for (int i = 0; i < n; ++i)
                {
                    const cEdrumMonitorRecord& r = records[i];
                    intact = intact && r.fIn[0] == 0x90 && r.fOut[0] == 0x9F && r.fOut[1] == r.fIn[1] &&
                             r.fOut[2] == r.fIn[2] && r.fZero[0] == 0 && r.fZero[1] == 0;
                }
                read += n;
                std::this_thread::yield();
            }
        });
    int64_t out = 0;
    for (int b = 0; b < kBlocks; ++b)
        out += static_cast<int64_t>(run(map, b * 64).size());
    done.store(true);
    gui.join();
    EXPECT_EQ(out, kBlocks * 16);
    EXPECT_TRUE(intact);
    EXPECT_GT(read, 0);
}

} // namespace
