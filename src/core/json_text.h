#pragma once
// How JSON values are named inside argument and record rejection texts.
#include <string>

#include <nlohmann/json.hpp>

namespace varnela {

// The value named as in "invalid type: {}, expected {}": `integer \`5\``, `string "x"`, `map`, …
// A long string is named by its first few bytes and its length, so that no rejection echoes a
// whole value.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace varnela
