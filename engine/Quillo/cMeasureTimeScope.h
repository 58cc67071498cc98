#pragma once
// Measures nested calls: the outermost enter starts the clock, the matching leave adds the elapsed time
// to the total and the maximum and counts the call. Disabled until setEnabled(true).
#include <cstdint>

class cMeasureTimeScope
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
    int64_t getTotal() const { return fTotal; }
    int64_t getMaximum() const { return fMaximum; }

    // Leaves the scope also when an exception leaves the caller.
    class cGuard
    {
    public:
        explicit cGuard(cMeasureTimeScope& ioScope) : fScope(ioScope) { fScope.enter(); }
        ~cGuard() { fScope.leave(); }
        cGuard(const cGuard&) = delete;
        cGuard& operator=(const cGuard&) = delete;

    private:
        cMeasureTimeScope& fScope;
    };

private:
    int fDepth = 0;
    bool fEnabled = false;
    int fCount = 0;
    int64_t fStart = 0;
    int64_t fTotal = 0;
    int64_t fMaximum = 0;
};
