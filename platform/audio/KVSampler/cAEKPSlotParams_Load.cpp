// The loading progress of a slot's stacks, counted on the thread of the idle tick.
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVShared/iMultiSample.h"

#include <algorithm>
#include <iterator>

// Walks the kinds and stroke types in the same order as ResetLoadProgress, using the selections
// snapshotted there, and returns the iIndex-th stack found, or null. With no globals, fStackCount
// is 0, so this is never reached.
std::shared_ptr<iMultiSample> cAEKPSlotParams::FindCountedStack(int iIndex)
{
    int index = 0;
    for (int kind = 0; kind < kAENumSelectionKinds; ++kind)
    {
        const int selection = fSelectionAtReset[kind];
        if (selection == 0)
            continue;
        for (int t : fSlot->fStrokeTypeIds)
            if (auto stack = fGlobals->findStack(selection, t))
                if (index++ == iIndex)
                    return stack;
    }
    return nullptr;
}

void cAEKPSlotParams::ResetLoadProgress()
{
    fStackCount = 0;
    for (int kind = 0; kind < kAENumSelectionKinds; ++kind)
    {
        // The snapshot keeps the stack indices stable until the next reset, even if selections
        // change meanwhile.
        fSelectionAtReset[kind] = fRequestedSelection[kind].load(std::memory_order_acquire);
        if (fSelectionAtReset[kind] == 0 || !fGlobals)
            continue;
        for (int t : fSlot->fStrokeTypeIds)
            if (fStackCount < kAEMaxSlotStacks && fGlobals->findStack(fSelectionAtReset[kind], t))
                ++fStackCount;
    }
    // Clears every loaded flag together with the count, cursor and scan positions.
    std::fill(std::begin(fStackLoaded), std::end(fStackLoaded), false);
    fLoadedCount = 0;
    fLoadCursor = 0;
    std::fill(std::begin(fLoadScanPos), std::end(fLoadScanPos), 0);
}

void cAEKPSlotParams::StepLoadProgress(int* oLoaded, int* oCounted, int iBudget)
{
    char mask[9];
    // This acquire load pairs with the release store in UpdateChannelMixer.
    const unsigned bits = fUsedChannelBits.load(std::memory_order_acquire);
    for (int i = 0; i < 9; ++i)
        mask[i] = char((bits >> i) & 1u);
    // Round robin from a cursor kept across calls, visiting each stack at most once. Stacks
    // already loaded are skipped at no cost, and every other stack costs one unit of budget. With
    // 3 stacks, stack 0 loaded and a budget of 2, the pass checks stacks 1 and 2.
    for (int visited = 0; visited < fStackCount && iBudget > 0; ++visited)
    {
        const int index = fLoadCursor;
        // With no stacks the loop never runs, so the modulo never sees zero.
        fLoadCursor = (fLoadCursor + 1) % fStackCount;
        if (fStackLoaded[index])
            continue;
        --iBudget;
        auto stack = FindCountedStack(index);
        // A stack no longer found still costs budget but is not marked as loaded.
        if (!stack)
            continue;
        int heads = 0, full = 0, total = 0;
        stack->GetLoadStatus(&heads, &full, &total, mask, false);
        // A stack counts as loaded once its heads cover its total, and it stays marked until the
        // next reset.
        if (total <= heads)
        {
            fStackLoaded[index] = true;
            ++fLoadedCount;
        }
    }
    *oLoaded = fLoadedCount;
    *oCounted = fStackCount;
}
