// The in-memory block cache, the per-block gates and the map of known stream sizes.
#include <algorithm>
#include <cstring>

#include "core/sys.h"
#include "core/text.h"
#include "media/internal.h"

namespace varnela {

// Blocks sit in a map while a deque keeps their keys from least to most recently used; lookups
// move a key to the back and inserts evict from the front. The cache takes no lock itself, so the
// block fetch calls it under cache_mu. The gate admits one holder and passes on in arrival order.
// Stream sizes are kept in a map backed by files, with a generation check against resets.
std::unique_ptr<MediaBlocks> MediaBlocks::create() { return std::make_unique<MediaBlocks>(); }

namespace {
void erase_from_lru(std::deque<BlockKey>& lru, const BlockKey& key) {
    auto it = std::find(lru.begin(), lru.end(), key);
    if (it != lru.end()) lru.erase(it);
}
// Clamped at zero: taking 8 from 5 leaves 0 instead of wrapping to a huge total that would set off
// needless eviction.
void subtract_used(std::uint64_t& used, std::uint64_t n) { used -= std::min(used, n); }
}  // namespace

Block BlockCache::get(const BlockKey& key) {
    if (blocks.empty()) return nullptr;
    auto it = blocks.find(key);
    if (it == blocks.end()) return nullptr;
    Block b = it->second;
    erase_from_lru(lru, key);
    lru.push_back(key);
    return b;
}

void BlockCache::insert(BlockKey key, Block block) {
    const std::uint64_t len = block->size();
    auto [it, fresh] = blocks.try_emplace(key, block);
    // On a replacement the old length and queue position go first, so a key is queued once and its
    // bytes are counted once.
    if (!fresh) {
        subtract_used(used, it->second->size());
        erase_from_lru(lru, key);
        it->second = std::move(block);
    }
    used += len;
    lru.push_back(std::move(key));
    // The newest block stays even if it alone exceeds the budget. With a budget of 10 and blocks
    // of 4, the third insert makes 12 and drops the oldest, leaving 8.
    while (used > budget && lru.size() >= 2) {
        auto old = blocks.find(lru.front());
        if (old != blocks.end()) {
            subtract_used(used, old->second->size());
            blocks.erase(old);
        }
        lru.pop_front();
    }
}

void BlockCache::clear() {
    lru.clear();
    blocks.clear();
    used = 0;
}

std::optional<Bytes> BlockCache::assemble(std::uint64_t first_block, const std::vector<Block>& bufs,
                                          std::uint64_t start, std::uint64_t end) {
    if (end < start || start / kBlockSize < first_block) return std::nullopt;
    Bytes out;
    out.reserve(end - start + 1);
    std::uint64_t pos = start;
    for (std::size_t i = 0; i < bufs.size(); ++i) {
        const std::uint64_t base = (first_block + i) * kBlockSize;
        const std::uint64_t stop = base + bufs[i]->size();
        // The buffers must join without a gap. With blocks of 100, first_block 2 and the inclusive
        // range 250 to 320, they give 50 and 21 bytes; were the first only 80 long, pos would stop
        // at 280, short of the next base 300.
        if (pos < base || pos >= stop) return std::nullopt;
        const std::uint64_t upto = std::min(stop, end + 1);
        out.insert(out.end(), bufs[i]->begin() + static_cast<std::ptrdiff_t>(pos - base),
                   bufs[i]->begin() + static_cast<std::ptrdiff_t>(upto - base));
        pos = upto;
        if (pos > end) return out;
    }
    return std::nullopt;
}

// True means the gate is held now and `granted` is never called; false means it runs at most once,
// with true from release() or false on cancellation, possibly before this returns.
bool BlockGate::acquire_or_queue(std::stop_token stop, std::function<void(bool)> granted) {
    auto w = std::make_shared<Waiter>();
    w->granted = std::move(granted);
    {
        std::lock_guard lk(mu_);
        if (!held_) {
            held_ = true;
            return true;
        }
        waiters_.push_back(w);
    }
    // Outside the lock: a token cancelled already runs the callback here and now. The waiter
    // outlives the callback (its destruction waits for a callback running elsewhere).
    Waiter* raw = w.get();
    w->on_stop.emplace(std::move(stop), std::function<void()>([raw] {
                           // Whichever sets `claimed` first, this callback or release(), answers
                           // the waiter. A cancelled one stays queued until release() pops it.
                           if (raw->claimed.exchange(true)) return;
                           auto give_up = std::move(raw->granted);
                           give_up(false);
                       }));
    return false;
}

void BlockGate::release() {
    std::shared_ptr<Waiter> next;
    std::vector<std::shared_ptr<Waiter>> gone;
    {
        std::lock_guard lk(mu_);
        while (!waiters_.empty() && !next) {
            auto w = std::move(waiters_.front());
            waiters_.pop_front();
            if (!w->claimed.exchange(true))
                next = std::move(w);
            else
                gone.push_back(std::move(w));
        }
        // With a successor held_ stays true, so a newcomer cannot slip in during the handover.
        if (!next) held_ = false;
    }
    // Waiters are dropped without the lock: dropping one waits for its cancel callback.
    gone.clear();
    if (!next) return;
    auto go = std::move(next->granted);
    go(true);
}

}  // namespace varnela

namespace varnela::media {

std::optional<std::uint64_t> known_size(const App& app, const std::string& file_id) {
    MediaBlocks& b = *app.media_blocks;
    {
        std::lock_guard lk(b.sizes_mu);
        if (auto it = b.sizes.find(file_id); it != b.sizes.end()) return it->second;
    }
    // Taken before the file is read: a reset meanwhile keeps the old size out of the map, though
    // this caller still gets it.
    const std::uint64_t gen = b.generation.load();
    auto bytes = media_read(app, file_id + "_bmeta");
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(text)) return std::nullopt;
    auto size = parse_u64(trim_unicode_space(text));
    if (!size) return std::nullopt;
    std::lock_guard lk(b.sizes_mu);
    if (b.generation.load() == gen) b.sizes[file_id] = *size;
    return size;
}

void remember_size(const App& app, const std::string& file_id, std::uint64_t size, std::uint64_t generation) {
    MediaBlocks& b = *app.media_blocks;
    {
        std::lock_guard lk(b.sizes_mu);
        if (b.generation.load() != generation) return;
        auto [it, fresh] = b.sizes.try_emplace(file_id, size);
        // An unchanged size needs no new write to disk.
        if (!fresh && it->second == size) return;
        it->second = size;
    }
    auto text = std::to_string(size);
    auto bytes = std::make_shared<const Bytes>(text.begin(), text.end());
    store_block_on_disk(app, file_id + "_bmeta", std::move(bytes), generation);
}

}  // namespace varnela::media
