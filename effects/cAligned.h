#pragma once
// A base whose derived objects are allocated and released on 16-byte boundaries, for classes that
// load and store their four-lane members as aligned vectors. Construct them with new (shared
// pointers included), not make_shared, so these operators are the ones used.
#include <cstddef>
#include <new>

class cAligned
{
public:
    static void* operator new(std::size_t iSize) { return ::operator new(iSize, std::align_val_t(16)); }
    static void operator delete(void* iObject) { ::operator delete(iObject, std::align_val_t(16)); }
};
