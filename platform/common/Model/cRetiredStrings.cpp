#include "platform/common/Model/cRetiredStrings.h"

namespace Model
{

cRetiredStrings::~cRetiredStrings()
{
    for (cCell& cell : fCells)
    {
        if (cell.fState.load() == eCell_Parked)
            cell.fString->release();
    }
}

int cRetiredStrings::claim()
{
    const uint32_t start = fNextClaim.fetch_add(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < kNumCells; ++i)
    {
        const int cell = static_cast<int>((start + i) % kNumCells);
        int32_t expected = eCell_Free;
        if (fCells[cell].fState.compare_exchange_strong(expected, eCell_Busy))
            return cell;
    }
    return -1;
}

void cRetiredStrings::unclaim(int iCell)
{
    fCells[iCell].fState.store(eCell_Free);
}

void cRetiredStrings::park(int iCell, iString* iString, const std::atomic<int32_t>* iReaders)
{
    cCell& cell = fCells[iCell];
    cell.fString = iString;
    cell.fReaders = iReaders;
    cell.fState.store(eCell_Parked);
}

int cRetiredStrings::releaseUnread()
{
    int released = 0;
    for (cCell& cell : fCells)
    {
        int32_t expected = eCell_Parked;
        if (!cell.fState.compare_exchange_strong(expected, eCell_Busy))
            continue;
        // The string left its parameter before it was parked, so a reader that still counts here
        // may hold it; one that came later reads the new value. With none left, nobody can reach it.
        if (cell.fReaders->load() != 0)
        {
            cell.fState.store(eCell_Parked);
            continue;
        }
        cell.fString->release();
        cell.fString = nullptr;
        cell.fReaders = nullptr;
        cell.fState.store(eCell_Free);
        ++released;
    }
    return released;
}

int cRetiredStrings::getNumParked() const
{
    int parked = 0;
    for (const cCell& cell : fCells)
        parked += cell.fState.load() == eCell_Parked ? 1 : 0;
    return parked;
}

} // namespace Model
