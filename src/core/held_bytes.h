#pragma once
// What the answers read into memory hold together. Every api_fetch body and every media
// answer being read takes its share of one allowance for the whole process, so that many
// large answers at once cannot grow it without bound: an answer whose share does not fit
// fails instead.
#include <cstddef>
#include <cstdint>

#include "core/request.h"

namespace varnela {

// The most that all answers being read into memory may hold together.
inline constexpr std::uint64_t kHeldAnswersCap = 512u << 20;

// One answer's share of the allowance, given back when it is destroyed.
class HeldBytes {
public:
    HeldBytes() = default;
    ~HeldBytes() { hold(0); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    // Makes this answer's share `n` bytes; false, with the share unchanged, when all answers
    // together would then hold more than kHeldAnswersCap.
    bool hold(std::uint64_t n);

    // Makes room in `buf`, the one buffer of this share, for `extra` more bytes: its room grows
    // (doubling, up to `most` unless more is needed) and the share becomes that room; false,
    // leaving both as they were, when the share does not fit.
    bool make_room(Bytes& buf, std::size_t extra, std::size_t most);

    std::uint64_t share() const { return share_; }

private:
    std::uint64_t share_ = 0;
};

// What all answers hold now.
std::uint64_t held_answer_bytes();

}  // namespace varnela
