/*
 * Tests the nested enter and leave counting of cPerformanceCounter. Only an outermost interval
 * closed while enabled counts, and an extra leave is ignored. Disabling with an interval open
 * drops that interval without touching the totals. cMeasureTimeScope closes its interval during
 * stack unwinding.
 */
#include "engine/Gui/cPerformanceCounter.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(PerformanceCounter, CountsOutermostIntervalsOnlyWhileEnabled)
{
    cPerformanceCounter counter;
    counter.enter();
    counter.leave();
    // The counter starts disabled, so this interval is not counted.
    EXPECT_EQ(counter.getCount(), 0);
    counter.setEnabled(true);
    counter.enter();
    counter.enter();
    counter.leave();
    EXPECT_EQ(counter.getCount(), 0);
    counter.leave();
    counter.leave(); // unbalanced: ignored
    EXPECT_EQ(counter.getCount(), 1);
    EXPECT_EQ(counter.getDepth(), 0);
    EXPECT_EQ(counter.getStart(), 0);
    EXPECT_GE(counter.getMaximum(), 0);
    EXPECT_GE(counter.getTotal(), counter.getMaximum());
}

TEST(PerformanceCounter, SwitchedOffWhileOpenKeepsItsTotals)
{
    cPerformanceCounter counter;
    counter.setEnabled(true);
    counter.enter();
    counter.leave();
    const int64_t total = counter.getTotal();
    counter.enter();
    EXPECT_EQ(counter.getDepth(), 1);
    EXPECT_NE(counter.getStart(), 0);
    // The open interval is abandoned: depth and start reset, while count and total stay.
    counter.setEnabled(false);
    EXPECT_EQ(counter.getDepth(), 0);
    EXPECT_EQ(counter.getStart(), 0);
    EXPECT_EQ(counter.getCount(), 1);
    EXPECT_EQ(counter.getTotal(), total);
}

TEST(PerformanceCounter, TheScopeClosesItsIntervalWhenAnExceptionLeaves)
{
    cPerformanceCounter counter;
    counter.setEnabled(true);
    try
    {
        cMeasureTimeScope measure(counter);
        EXPECT_EQ(counter.getDepth(), 1);
        throw std::runtime_error("x");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(counter.getDepth(), 0);
    EXPECT_EQ(counter.getCount(), 1);
}
