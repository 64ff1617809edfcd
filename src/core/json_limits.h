#pragma once
// Bounded reading of JSON that comes from outside the process (pages, the command harness):
// nesting is checked before any value is built, so nothing later recurses deeper than this.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace varnela {

inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether arrays and objects in the text nest deeper than max_depth (strings are skipped,
// escapes included). Reads the text once and allocates nothing.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses the text; fails with "JSON nested deeper than 512 levels" before building anything
// when it nests too deep, and with "invalid JSON" when it does not parse. An object that gives
// a key twice is not silently read as its last value: it becomes a duplicate-key marker (a
// value no JSON text parses to) that every reader refuses, and that strict readers name.
Result<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The key given twice when `value` is such a marker.
std::optional<std::string> duplicate_key_of(const nlohmann::json& value);

}  // namespace varnela
