#include "engine/Quillo/cMeasureTimeScope.h"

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

void cMeasureTimeScope::enter()
{
    if (!fEnabled)
        return;
    if (++fDepth == 1)
        fStart = now();
}

void cMeasureTimeScope::leave()
{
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

void cMeasureTimeScope::setEnabled(bool iEnabled)
{
    fEnabled = iEnabled;
    fDepth = 0;
    fStart = 0;
}

void cMeasureTimeScope::resetTotals()
{
    fTotal = 0;
    fMaximum = 0;
    fCount = 0;
}
