// Counts heap allocations made outside GL calls (ours, not Mesa's) while
// counting is on. Link alloc_counter.cpp into an executable to use it.
#pragma once

namespace alloccount {

void start();
long stop();  // allocations since start()
long freesSinceStart();  // of those, the blocks freed since, on any thread

}  // namespace alloccount
