#pragma once
// Fails the running test when anything allocates or frees, or takes a blocking OmxThreads::Mutex lock, on
// this thread while the scope is open.
#include <cstddef>

namespace qrvtest
{

class NoAllocScope
{
public:
    NoAllocScope();
    ~NoAllocScope();
    NoAllocScope(const NoAllocScope&) = delete;
    NoAllocScope& operator=(const NoAllocScope&) = delete;

    // Allocations and frees seen on this thread since the scope opened.
    std::size_t allocations() const;
    // Blocking mutex locks taken on this thread since the scope opened.
    std::size_t locks() const;

    // Closes the scope early and reports; the destructor then does nothing.
    void end();

private:
    std::size_t fStart;
    std::size_t fStartLocks;
    bool fOpen = true;
};

// Allocations counted so far on this thread while any scope was open.
std::size_t countedAllocations();

} // namespace qrvtest
