#pragma once
// cPageBlock: one page-aligned block of memory, contents unspecified as from new, whose pages can all be
// made present by one call. A first touch of a page costs a page fault, and on a loaded or virtualised
// machine each one costs tens of microseconds: memory that real-time code fills as it goes (voices, script
// heaps) is taken as one large block and prefaulted when processing is prepared, so neither the boot nor
// the audio thread pays its pages one by one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Makes present every whole page inside [iData, iData + iBytes), keeping the contents, in one call
// where touching them would take a fault each. Partial pages at either end are left to their first
// touch. Never on the audio thread.
void PrefaultPages(void* iData, size_t iBytes);
// The same for every page that holds a byte of [iData, iData + iBytes), the partial ones at either end
// included, for memory about to be written (a read into it). Other threads may use those pages
// meanwhile: where the kernel cannot make pages present in one call, they are locked and unlocked again
// (PageMemoryDetail::PopulateByLocking); where that is refused as well, nothing is done.
void PrefaultPagesHolding(void* iData, size_t iBytes);

// The mappings the process holds locked, as the fallback of PrefaultPagesHolding must leave them alone:
// read the first time a prefault needs them and kept, so memory prefaulted piece by piece (a sample's
// payload as it streams) walks the process's mappings once rather than once a piece. A process that
// holds nothing locked is told from its status each time, so nothing is kept for it. Mappings locked
// after the read go unseen: one lives as long as the memory it serves. // [any]
class cLockedMappings
{
public:
    using tRanges = std::vector<std::pair<uintptr_t, uintptr_t>>;
    // The locked mappings, or null where they cannot be read.
    const tRanges* ranges();

private:
    // Not a std::once_flag: std::call_once's inline code reads the C++ runtime's thread-locals (see the TLS
    // model in the top CMakeLists.txt).
    std::mutex fMutex;
    bool fRead = false;
    bool fReadable = false;
    tRanges fRanges;
};
// PrefaultPagesHolding with the locked mappings kept in ioLocked.
void PrefaultPagesHolding(void* iData, size_t iBytes, cLockedMappings& ioLocked);

namespace PageMemoryDetail
{
// Makes the absent pages among the whole pages [iBegin, iEnd) present by locking them and unlocking them
// again, in windows the soft RLIMIT_MEMLOCK allows: locking faults a private writable page in as written,
// keeping its contents whatever other threads do meanwhile. Pages of locked mappings are left alone,
// absent ones locked on fault included: unlocking them would drop their owner's lock. False where the
// kernel refused or the locked mappings cannot be read (the pages from there on are left to their first
// touch).
bool PopulateByLocking(uintptr_t iBegin, uintptr_t iEnd);
// The same with the locked mappings kept in ioLocked.
bool PopulateByLocking(uintptr_t iBegin, uintptr_t iEnd, cLockedMappings& ioLocked);
// How often the process's mappings have been walked; for tests.
size_t MappingWalkCount();
} // namespace PageMemoryDetail

// Releases what MakePrefaultedArray made: its items destroyed, then its memory.
template <typename T> struct cPrefaultedArrayDelete
{
    size_t fCount = 0;
    void operator()(T* iItems) const noexcept
    {
        // Last to first, as delete[] does.
        for (size_t i = fCount; i > 0; --i)
            std::destroy_at(iItems + i - 1);
        ::operator delete(static_cast<void*>(iItems), std::align_val_t(alignof(T)));
    }
};
template <typename T> using tPrefaultedArray = std::unique_ptr<T[], cPrefaultedArrayDelete<T>>;

// An array made as new T[iCount]() makes it (iValueInit) or as new T[iCount] does: the same items, but
// when making them writes the memory (value-initialisation, or a default constructor that is not
// trivial), its pages are made present in one call first. A large array made at boot otherwise takes
// one fault per page as its constructors reach it. Memory no constructor writes is left untouched.
template <typename T> tPrefaultedArray<T> MakePrefaultedArray(size_t iCount, bool iValueInit = true)
{
    // new T[n] refuses a count whose bytes overflow; the product here would wrap to a short block.
    if (iCount > SIZE_MAX / sizeof(T))
        throw std::bad_array_new_length();
    void* memory = ::operator new(iCount * sizeof(T), std::align_val_t(alignof(T)));
    T* items = static_cast<T*>(memory);
    try
    {
        if (iValueInit)
        {
            PrefaultPages(memory, iCount * sizeof(T));
            std::uninitialized_value_construct_n(items, iCount);
        }
        else
        {
            if constexpr (!std::is_trivially_default_constructible_v<T>)
                PrefaultPages(memory, iCount * sizeof(T));
            std::uninitialized_default_construct_n(items, iCount);
        }
    }
    catch (...)
    {
        ::operator delete(memory, std::align_val_t(alignof(T)));
        throw;
    }
    return tPrefaultedArray<T>(items, cPrefaultedArrayDelete<T>{iCount});
}

// An array of iCount items that no constructor writes and whose pages stay absent until first written:
// storage for items copied in bit for bit before they are read (trivially copyable items, whose lifetime
// starts with the copy).
template <typename T> tPrefaultedArray<T> MakeUntouchedArray(size_t iCount)
{
    static_assert(std::is_trivially_copyable_v<T>, "items come to life by being copied in");
    if (iCount > SIZE_MAX / sizeof(T))
        throw std::bad_array_new_length();
    void* memory = ::operator new(iCount * sizeof(T), std::align_val_t(alignof(T)));
    return tPrefaultedArray<T>(static_cast<T*>(memory), cPrefaultedArrayDelete<T>{iCount});
}

class cPageBlock
{
public:
    cPageBlock() = default;
    // iBytes, rounded up to whole pages; std::bad_alloc when the system has none.
    explicit cPageBlock(size_t iBytes);
    ~cPageBlock();
    cPageBlock(cPageBlock&& ioOther) noexcept;
    cPageBlock& operator=(cPageBlock&& ioOther) noexcept;
    cPageBlock(const cPageBlock&) = delete;
    cPageBlock& operator=(const cPageBlock&) = delete;

    void* data() const { return fData; }
    // The usable size: the request rounded up to whole pages.
    size_t size() const { return fBytes; }

    // Makes every page present, keeping the contents; cheap for pages that are. While no other thread
    // uses the block (a prepare), never on the audio thread.
    void prefault() const;
    // Makes present every page that holds a byte of [iFrom, iTo) (offsets, clamped to the block), keeping
    // the contents: a block used from its start up needs only its used part present. Other threads may
    // use the block meanwhile, as for PrefaultPagesHolding.
    void prefault(size_t iFrom, size_t iTo) const;

private:
    void release();

    void* fData = nullptr;
    size_t fBytes = 0;
};
