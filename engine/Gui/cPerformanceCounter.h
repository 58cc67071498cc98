#pragma once
// One measured activity (the window's draw pass and input, the instance's process calls): the outermost
// open starts the steady clock, the matching close adds the elapsed nanoseconds to the total and the
// maximum and counts the interval. Disabled until setEnabled(true).
#include <cstdint>

class cPerformanceCounter
{
public:
    void enter(); // [audio]
    void leave(); // [audio]
    // Resets depth and start; counts and totals stay.
    void setEnabled(bool iEnabled);
    // Total, maximum and count back to 0.
    void resetTotals();
    bool isEnabled() const { return fEnabled; }
    int getDepth() const { return fDepth; }
    int getCount() const { return fCount; }
    int64_t getStart() const { return fStart; }
    // Nanoseconds.
    int64_t getTotal() const { return fTotal; }
    int64_t getMaximum() const { return fMaximum; }

private:
    int fDepth = 0;
    bool fEnabled = false;
    int fCount = 0;
    int64_t fStart = 0;
    int64_t fTotal = 0;
    int64_t fMaximum = 0;
};

// Opens an interval of a counter and closes it when the measured code is left, also by an exception.
class cMeasureTimeScope
{
public:
    explicit cMeasureTimeScope(cPerformanceCounter& ioCounter) : fCounter(ioCounter) { fCounter.enter(); }
    ~cMeasureTimeScope() { fCounter.leave(); }
    cMeasureTimeScope(const cMeasureTimeScope&) = delete;
    cMeasureTimeScope& operator=(const cMeasureTimeScope&) = delete;

private:
    cPerformanceCounter& fCounter;
};
