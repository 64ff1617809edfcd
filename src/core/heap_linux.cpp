/*
 * Trims the glibc heap, keeping no spare padding at its top.
 */
#include "core/heap.h"

#include <malloc.h>

namespace varnela {

bool release_free_heap() { return malloc_trim(0) == 1; }

}  // namespace varnela
