/*
 * Charges buffer memory to one process-wide atomic total, to which each object contributes its
 * share_. make_room obtains the larger share through hold before it reserves, so a refused buffer
 * never grows.
 */
#include "core/held_bytes.h"

#include <algorithm>
#include <atomic>

namespace varnela {
namespace {
std::atomic<std::uint64_t> all_held{0};
}  // namespace

bool HeldBytes::hold(std::uint64_t n) {
    if (n <= share_) {
        all_held.fetch_sub(share_ - n);
        share_ = n;
        return true;
    }
    const std::uint64_t more = n - share_;
    std::uint64_t now = all_held.load();
    // A failed exchange reloads now, so the cap is checked again against the current total.
    do {
        if (now + more > kHeldAnswersCap) return false;
    } while (!all_held.compare_exchange_weak(now, now + more));
    share_ = n;
    return true;
}

bool HeldBytes::make_room(Bytes& buf, std::size_t extra, std::size_t most) {
    const std::size_t need = buf.size() + extra;
    // With size 90, capacity 100, extra 20 and most 150, need is 110 and room becomes 150.
    if (need <= buf.capacity()) return true;
    // Doubling keeps the copies few; the room never goes past what the answer may hold.
    const std::size_t room = std::max(need, std::min(most, 2 * buf.capacity()));
    if (!hold(room)) return false;
    buf.reserve(room);
    return true;
}

std::uint64_t held_answer_bytes() { return all_held.load(); }

}  // namespace varnela
