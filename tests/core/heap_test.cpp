#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "../support/sanitizers.h"
#include "core/heap.h"

namespace varnela {
namespace {

long resident_kib() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A thread that frees most of what it allocated leaves the pages in its heap, held by the few
// blocks still in use between them; the release hands them back.
TEST(Heap, FreedPagesOfAThreadsHeapGoBackToTheSystem) {
    if (VARNELA_SANITIZER_ALLOCATOR) GTEST_SKIP() << "the C library's heaps are not in use under a sanitizer";
    std::vector<std::unique_ptr<char[]>> kept;
    std::thread([&] {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 64 * 1024; ++i) {
            blocks.emplace_back(new char[1000]);
            for (int b = 0; b < 1000; b += 64) blocks.back()[b] = static_cast<char>(i);
        }
        for (std::size_t i = 0; i < blocks.size(); i += 256) kept.push_back(std::move(blocks[i]));
    }).join();
    const long before = resident_kib();
    EXPECT_TRUE(release_free_heap());
    const long after = resident_kib();
    EXPECT_LT(after, before - 32 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
}

}  // namespace
}  // namespace varnela
