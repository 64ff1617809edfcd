/*
 * Turns a JSON value into a short phrase chosen by its type. Scalars show their content, while
 * arrays, objects and binary values give only their kind.
 */
#include "core/json_text.h"

namespace varnela {
namespace {
using json = nlohmann::json;

// The replace handler substitutes invalid UTF-8, where the default would throw while an error text
// is being built.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Strings longer than this are named by their first bytes and their length only.
constexpr std::size_t kEchoedBytes = 48;

// The first `most` bytes of a UTF-8 text, never ending inside a character.
std::string_view utf8_prefix(std::string_view s, std::size_t most) {
    if (s.size() <= most) return s;
    // Here s is longer than most, so s[end] is in range. If a two-byte character occupies bytes 47
    // and 48, byte 48 is a continuation byte, end moves back to 47 and the character is left out
    // whole.
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

std::string describe_string(const std::string& s) {
    if (s.size() <= kEchoedBytes) return "string " + dump(json(s));
    std::string quoted = dump(json(std::string(utf8_prefix(s, kEchoedBytes))));
    // Inserted before the closing quote, so the ellipsis appears inside the quotes; the byte count
    // that follows is that of the whole string.
    quoted.insert(quoted.size() - 1, "…");
    return "string " + quoted + " (" + std::to_string(s.size()) + " bytes)";
}
}  // namespace

std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + dump(v) + "`";
        case json::value_t::number_float: return "floating point `" + dump(v) + "`";
        case json::value_t::string: return describe_string(v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
    }
    return "value";
}

}  // namespace varnela
