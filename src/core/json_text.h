#pragma once
// How JSON values are named inside argument and record rejection texts.
#include <string>

#include <nlohmann/json.hpp>

namespace varnela {

// The value named as in "invalid type: {}, expected {}": `integer \`5\``, `string "x"`, `map`, …
std::string describe_json_value(const nlohmann::json& value);

}  // namespace varnela
