// The in-memory block cache: budget, recency, replacement and the assembly of a range.
#include <gtest/gtest.h>

#include "media/internal.h"

using varnela::Block;
using varnela::BlockCache;
using varnela::BlockKey;
using varnela::Bytes;
using varnela::kBlockSize;

namespace {
Block block_of(std::uint64_t len, std::uint8_t fill = 0) { return std::make_shared<const Bytes>(len, fill); }
}  // namespace

TEST(BlockCache, BudgetHoldsThirtyTwoFullBlocksAndEvictsLeastRecentlyUsed) {
    BlockCache c;
    // Thirty-two blocks of 2 MiB make 64 MiB, exactly the budget. A total equal to the budget
    // still fits, so nothing is evicted yet.
    for (std::uint64_t i = 0; i < 32; ++i) c.insert({"s", i}, block_of(kBlockSize));
    EXPECT_EQ(c.blocks.size(), 32u);
    EXPECT_EQ(c.used, c.budget);
    ASSERT_TRUE(c.get({"s", 0}));  // block 1 is now the least recently used
    c.insert({"s", 32}, block_of(kBlockSize));
    EXPECT_EQ(c.blocks.size(), 32u);
    EXPECT_TRUE(c.contains({"s", 0}));
    EXPECT_FALSE(c.contains({"s", 1}));
    // The recency list and the map must hold the same keys; an eviction that cleaned up only one
    // of them would show here.
    EXPECT_EQ(c.lru.size(), c.blocks.size());
}

TEST(BlockCache, ReplacingAKeyCorrectsUsedAndMovesItToTheBack) {
    BlockCache c;
    c.insert({"a", 0}, block_of(100));
    c.insert({"b", 0}, block_of(50));
    // The total goes from 150 to 150 - 100 + 30 = 80. The key's old place in the recency list has
    // to go too, or the list would hold three entries.
    c.insert({"a", 0}, block_of(30, 7));
    EXPECT_EQ(c.used, 80u);
    ASSERT_EQ(c.lru.size(), 2u);
    EXPECT_EQ(c.lru.back(), (BlockKey{"a", 0}));
    EXPECT_EQ((*c.get({"a", 0}))[0], 7);
}

TEST(BlockCache, OversizedSingleBlockStaysUntilTheNextInsert) {
    BlockCache c;
    c.budget = 100;
    // 150 bytes exceed the budget of 100, yet an insert does not evict the block it has just
    // added. The next insert brings the total to 160 and evicts this one as the oldest, leaving
    // 10.
    c.insert({"big", 0}, block_of(150));
    EXPECT_TRUE(c.contains({"big", 0}));
    c.insert({"small", 0}, block_of(10));
    EXPECT_FALSE(c.contains({"big", 0}));
    EXPECT_EQ(c.used, 10u);
}

TEST(BlockCache, Assemble) {
    Bytes b0(kBlockSize), b1(kBlockSize);
    // The two patterns differ at every offset, so bytes taken from the wrong block cannot match by
    // chance.
    for (std::size_t i = 0; i < kBlockSize; ++i)
        b0[i] = static_cast<std::uint8_t>(i), b1[i] = static_cast<std::uint8_t>(i + 1);
    const Block f0 = std::make_shared<const Bytes>(b0), f1 = std::make_shared<const Bytes>(b1);
    const Block half = block_of(kBlockSize / 2);
    struct Case {
        std::uint64_t first;
        std::vector<Block> blocks;
        std::uint64_t start, end;
        std::optional<Bytes> want;
    };
    // Both ends are inclusive: 2097150 to 2097153 takes the last two bytes of block 0 and the
    // first two of block 1. A range that is not fully covered gives nullopt, not a shorter answer.
    const Case cases[] = {
        {0, {f0, f1}, 2097150, 2097153, Bytes{b0[2097150], b0[2097151], b1[0], b1[1]}},
        {0, {f0}, 2097150, 2097153, std::nullopt},
        {0, {f0, f1}, 10, 9, std::nullopt},
        {1, {f1}, 100, 200, std::nullopt},                                // start before the first block
        {0, {half, f1}, kBlockSize - 10, kBlockSize + 10, std::nullopt},  // gap after a short block
        {1, {f1}, kBlockSize + 5, kBlockSize + 5, Bytes{b1[5]}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(BlockCache::assemble(c.first, c.blocks, c.start, c.end), c.want) << "case " << i;
    }
}
