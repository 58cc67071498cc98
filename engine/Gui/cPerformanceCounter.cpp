/*
 * Times nested enter/leave pairs on the steady clock and counts only the outermost interval, so
 * code measured again from inside itself is not counted twice.
 */
#include "engine/Gui/cPerformanceCounter.h"

#include <algorithm>
#include <chrono>

namespace
{
int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void cPerformanceCounter::enter()
{
    if (!fEnabled)
        return;
    if (++fDepth == 1)
        fStart = now();
}

void cPerformanceCounter::leave()
{
    // An unmatched leave is ignored, so the depth never drops below 0.
    if (!fEnabled || fDepth <= 0)
        return;
    if (--fDepth == 0)
    {
        const int64_t elapsed = now() - fStart;
        fTotal += elapsed;
        ++fCount;
        fMaximum = std::max(fMaximum, elapsed);
        fStart = 0;
    }
}

void cPerformanceCounter::setEnabled(bool iEnabled)
{
    fEnabled = iEnabled;
    // Clearing the depth drops an interval that was left open across the switch.
    fDepth = 0;
    fStart = 0;
}

void cPerformanceCounter::resetTotals()
{
    fTotal = 0;
    fMaximum = 0;
    fCount = 0;
}
