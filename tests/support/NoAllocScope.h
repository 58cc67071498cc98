#pragma once
// Fails the running test when anything allocates on this thread while the scope is open; under the
// sanitizers a release of heap memory counts too.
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

    // Allocations seen on this thread since the scope opened.
    std::size_t allocations() const;

    // Closes the scope early and reports; the destructor then does nothing.
    void end();

private:
    std::size_t fStart;
    bool fOpen = true;
};

// Allocations counted so far on this thread while any scope was open.
std::size_t countedAllocations();

} // namespace qrvtest
