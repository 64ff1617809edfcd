#include "core/json_limits.h"

#include <string>

namespace varnela {

bool json_nesting_exceeds(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Result<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
    if (json_nesting_exceeds(text, max_depth))
        return fail("JSON nested deeper than " + std::to_string(max_depth) + " levels");
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return fail("invalid JSON");
    return value;
}

}  // namespace varnela
