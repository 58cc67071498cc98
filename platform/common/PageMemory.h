#pragma once
// cPageBlock: one page-aligned block of memory, contents unspecified as from new, whose pages can all be
// made present by one call. A first touch of a page costs a page fault, and on a loaded or virtualised
// machine each one costs tens of microseconds: memory that real-time code fills as it goes (voices, script
// heaps) is taken as one large block and prefaulted when processing is prepared, so neither the boot nor
// the audio thread pays its pages one by one.
#include <cstddef>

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

private:
    void release();

    void* fData = nullptr;
    size_t fBytes = 0;
};
