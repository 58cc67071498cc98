/*
 * Checks that trace lines written from several threads land whole in the text slots while another
 * thread reads them. It also checks that the line counter only grows and ends at the number of
 * lines written.
 */
#include "engine/Gui/TraceTextSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// Three threads trace while the message thread reads the counter and the slots, as idle does.
TEST(TraceTextSlotsThreads, ThreeWritersAndAReaderSeeWholeLines)
{
    // Starts the counter and slots from empty so the final count is exactly what this test wrote.
    resetTraceTextSlots();
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back(
            [t]
            {
                // Each line is "writer ", the digit t and 100 copies of one letter: 108 characters
                // whose last letter matches the digit.
                const std::string line = "writer " + std::to_string(t) + std::string(100, char('a' + t));
                for (int i = 0; i < 2000; ++i)
                    traceOutputHook(line.c_str(), nullptr);
            });
    int reads = 0;
    uint32_t last = 0;
    while (reads < 500)
    {
        const uint32_t count = getTraceTextLineCount();
        EXPECT_GE(count, last);
        last = count;
        for (int k = 0; k < kNumTraceTextSlots; ++k)
        {
            const std::string text = readTraceTextSlot(k);
            if (!text.empty())
            {
                // ASSERT stops at the first torn line rather than reporting every later one.
                ASSERT_EQ(text.size(), 108u) << text;
                EXPECT_EQ(text.substr(0, 7), "writer ");
                EXPECT_EQ(text.back(), char('a' + (text[7] - '0')));
            }
        }
        ++reads;
    }
    for (auto& writer : writers)
        writer.join();
    // 3 writers x 2000 lines each.
    EXPECT_EQ(getTraceTextLineCount(), 6000u);
}
