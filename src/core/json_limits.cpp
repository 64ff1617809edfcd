/*
 * Parses JSON text in two passes: a plain scan that bounds nesting, then a parse whose callback
 * looks for repeated keys. The callback keeps a stack with one entry per open object and replaces
 * an object that repeated a key with a tagged binary value holding that key. duplicate_key_of
 * later recognises the tag and returns the key.
 */
#include "core/json_limits.h"

#include <set>
#include <string>
#include <vector>

namespace varnela {

bool json_nesting_exceeds(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skipping the character after a backslash keeps an escaped quote from ending the
            // string, so brackets behind it are still ignored.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 2, the text [[1]] passes, while [[[ is refused at its third bracket.
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

namespace {

// Binary values never come out of JSON text, so this subtype cannot be forged by a sender.
constexpr std::uint8_t kDuplicateKeySubtype = 0xD0;

// The keys seen so far in each open object, and the first key given twice in it.
struct OpenObject {
    std::set<std::string> keys;
    // Stays at the first repeat: the key order a, a, b, b leaves "a" here.
    std::optional<std::string> repeated;
};

}  // namespace

Result<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
    using nlohmann::json;
    if (json_nesting_exceeds(text, max_depth))
        return fail("JSON nested deeper than " + std::to_string(max_depth) + " levels");
    std::vector<OpenObject> open;
    auto watch = [&open](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open.emplace_back(); break;
            case json::parse_event_t::key:
                if (!open.empty() && !open.back().keys.insert(parsed.get<std::string>()).second &&
                    !open.back().repeated)
                    open.back().repeated = parsed.get<std::string>();
                break;
            case json::parse_event_t::object_end:
                if (open.empty()) break;
                // Runs once the object is complete, so only the object with the repeat is
                // replaced. In {"a":1,"b":{"c":1,"c":2}} the value of b becomes a marker holding
                // "c", and the outer object stays an object.
                if (auto& key = open.back().repeated)
                    parsed =
                        json::binary(json::binary_t::container_type(key->begin(), key->end()), kDuplicateKeySubtype);
                open.pop_back();
                break;
            default: break;
        }
        return true;
    };
    // The last argument turns exceptions off, so a syntax error arrives as a discarded value.
    auto value = json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded()) return fail("invalid JSON");
    return value;
}

std::optional<std::string> duplicate_key_of(const nlohmann::json& value) {
    // The type test must come first, because get_binary throws on any other type.
    if (!value.is_binary() || !value.get_binary().has_subtype() || value.get_binary().subtype() != kDuplicateKeySubtype)
        return std::nullopt;
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace varnela
