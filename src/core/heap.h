#pragma once
// The process's heap: what the allocator keeps of freed memory.

namespace varnela {

// Hands the pages the allocator holds free, in every thread's heap, back to the system; true
// when it returned any. Bursts of work (a sign-in's first sync, a large answer) free memory
// that the allocator otherwise keeps for the life of the process.
bool release_free_heap();

}  // namespace varnela
