#pragma once
// cPrefaultedMemory: one block of zeroed, page-aligned memory whose pages are all present from the start.
// A first touch of a page costs a page fault, and on a loaded or virtualised machine each one costs tens of
// microseconds: memory that real-time code fills as it goes (voices, script heaps) is taken in one large
// block with its pages faulted in by one call, so neither the boot nor the audio thread pays them one by
// one.
#include <cstddef>

class cPrefaultedMemory
{
public:
    cPrefaultedMemory() = default;
    // iBytes (rounded up to whole pages), zero-filled; std::bad_alloc when the system has none.
    explicit cPrefaultedMemory(size_t iBytes);
    ~cPrefaultedMemory();
    cPrefaultedMemory(cPrefaultedMemory&& ioOther) noexcept;
    cPrefaultedMemory& operator=(cPrefaultedMemory&& ioOther) noexcept;
    cPrefaultedMemory(const cPrefaultedMemory&) = delete;
    cPrefaultedMemory& operator=(const cPrefaultedMemory&) = delete;

    void* data() const { return fData; }
    // The usable size: the request rounded up to whole pages.
    size_t size() const { return fBytes; }

private:
    void* fData = nullptr;
    size_t fBytes = 0;
};
