#pragma once
// Ends child processes that lead process groups of their own without holding up the caller. Each one
// handed over is given a grace to end by itself; then, or as soon as it has ended, what is left of its
// group is killed and it is reaped (not before: until it is reaped its number cannot name another
// group; one that is no longer this process's child, reaped by someone else, is dropped without a
// signal). One thread does this while any is pending and ends when none is; the library's unloading
// waits for it. Any thread.
#include <chrono>

#include <sys/types.h>

namespace ProcessGroupReaper
{
// iLeader: a child of this process, the leader of its own process group.
void endLater(pid_t iLeader, std::chrono::milliseconds iGrace);
// Waits until every group handed over is ended, its leader reaped and the thread gone.
void finishAll();
} // namespace ProcessGroupReaper
