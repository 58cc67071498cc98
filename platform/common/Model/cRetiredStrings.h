#pragma once
// Strings a publish replaced while a reader of their parameter may still read them. Each waits in one
// of a fixed number of cells until no reader of its parameter is left and is then let go by the
// message thread (or by a writer off the audio thread that ran out of cells), never by a reader.
#include "platform/common/Model/iString.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Model
{

class cRetiredStrings
{
public:
    static constexpr int kNumCells = 256;

    cRetiredStrings() = default;
    // Lets every waiting string go: no reader is left once the store goes.
    ~cRetiredStrings();
    cRetiredStrings(const cRetiredStrings&) = delete;
    cRetiredStrings& operator=(const cRetiredStrings&) = delete;

    // A free cell, or -1 when all are taken. One pass over the cells; never waits.
    int claim(); // [any]
    // Gives a claimed cell back unused.
    void unclaim(int iCell); // [any]
    // Parks the string (with the reference it carries) in a claimed cell until iReaders, the count of
    // its parameter's readers, has been 0 after the park.
    void park(int iCell, iString* iString, const std::atomic<int32_t>* iReaders); // [any]

    // Releases the parked strings no reader can reach any more; returns how many.
    int releaseUnread(); // [message], or a writer off the audio thread
    // Cells holding a string.
    int getNumParked() const; // [any]

private:
    enum : int32_t
    {
        eCell_Free = 0,
        eCell_Busy = 1, // claimed, or being released
        eCell_Parked = 2,
    };
    struct cCell
    {
        std::atomic<int32_t> fState{eCell_Free};
        iString* fString = nullptr;
        const std::atomic<int32_t>* fReaders = nullptr;
    };
    std::array<cCell, kNumCells> fCells;
    // Where the next claim starts looking, so claims do not all fight over the first cells.
    std::atomic<uint32_t> fNextClaim{0};
};

} // namespace Model
