#pragma once
// A stable sort for the audio thread: in place, allocation-free, linear for input already in order and
// O(n log² n) moves at worst. Lists that arrive as a few ordered runs (the events of several sources, a
// host's list in time order, one in reverse order) cost a pass per halving of their number of runs.
#include <algorithm>

namespace StableRunSort
{
namespace Detail
{
// Merges the neighbouring ordered ranges [a, m) and [m, b) stably, without a buffer (symmetric merge by
// rotations); recursion depth about 2 log2 of the length.
template <typename T, typename Less> void mergeInPlace(T* ioItems, int a, int m, int b, Less& iLess)
{
    if (m - a == 1)
    {
        // One item on the left: it goes before the first right item that is not less than it.
        int i = m;
        int j = b;
        while (i < j)
        {
            const int h = i + (j - i) / 2;
            if (iLess(ioItems[h], ioItems[a]))
                i = h + 1;
            else
                j = h;
        }
        std::rotate(ioItems + a, ioItems + a + 1, ioItems + i);
        return;
    }
    if (b - m == 1)
    {
        // One item on the right: it goes after the last left item that is not greater than it.
        int i = a;
        int j = m;
        while (i < j)
        {
            const int h = i + (j - i) / 2;
            if (!iLess(ioItems[m], ioItems[h]))
                i = h + 1;
            else
                j = h;
        }
        std::rotate(ioItems + i, ioItems + m, ioItems + m + 1);
        return;
    }
    const int mid = a + (b - a) / 2;
    const int n = mid + m;
    int start = m > mid ? n - b : a;
    int r = m > mid ? mid : m;
    const int p = n - 1;
    while (start < r)
    {
        const int c = start + (r - start) / 2;
        if (!iLess(ioItems[p - c], ioItems[c]))
            start = c + 1;
        else
            r = c;
    }
    const int end = n - start;
    if (start < m && m < end)
        std::rotate(ioItems + start, ioItems + m, ioItems + end);
    if (a < start && start < mid)
        mergeInPlace(ioItems, a, start, mid, iLess);
    if (mid < end && end < b)
        mergeInPlace(ioItems, mid, end, b, iLess);
}

// The end of the ordered run that starts at iStart; a strictly falling run is reversed first (no two
// of its items are equal, so the order stays stable).
template <typename T, typename Less> int runEnd(T* ioItems, int iStart, int iCount, Less& iLess)
{
    int end = iStart + 1;
    if (end < iCount && iLess(ioItems[end], ioItems[end - 1]))
    {
        while (end < iCount && iLess(ioItems[end], ioItems[end - 1]))
            ++end;
        std::reverse(ioItems + iStart, ioItems + end);
    }
    while (end < iCount && !iLess(ioItems[end], ioItems[end - 1]))
        ++end;
    return end;
}
} // namespace Detail

// Sorts iCount items by iLess, keeping the order of items that compare equal. // [any]
template <typename T, typename Less> void sort(T* ioItems, int iCount, Less iLess)
{
    for (;;)
    {
        int runs = 0;
        for (int start = 0; start < iCount;)
        {
            const int middle = Detail::runEnd(ioItems, start, iCount, iLess);
            ++runs;
            if (middle == iCount)
                break;
            const int end = Detail::runEnd(ioItems, middle, iCount, iLess);
            ++runs;
            Detail::mergeInPlace(ioItems, start, middle, end, iLess);
            start = end;
        }
        if (runs <= 1)
            return;
    }
}
} // namespace StableRunSort
