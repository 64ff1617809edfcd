#pragma once
// Bounded reading of JSON that comes from outside the process (pages, the command harness):
// nesting is checked before any value is built, so nothing later recurses deeper than this.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace varnela {

inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether arrays and objects in the text nest deeper than max_depth (strings are skipped,
// escapes included). Reads the text once and allocates nothing.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses the text; fails with "JSON nested deeper than 512 levels" before building anything
// when it nests too deep, and with "invalid JSON" when it does not parse.
Result<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace varnela
