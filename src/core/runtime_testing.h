#pragma once
// What only tests read of the worker runtime. Its definitions live in varnela_core_testing, which
// the release executable never links, and no declaration here reaches a product file.
#include <cstddef>

#include "core/runtime.h"

namespace varnela {

// Threads of the pool alive now, and the most that were ever alive at once.
std::size_t threads_for_testing(const WorkerPool& pool);
std::size_t peak_threads_for_testing(const WorkerPool& pool);

}  // namespace varnela
