/*
 * Looks up request headers by a linear scan in arrival order and hands a value out as text only
 * after checking its bytes.
 */
#include "request.h"

namespace varnela {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A..Z is folded, so bytes from 0x80 up must match exactly.
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

bool header_value_is_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != 0x09 && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

const std::string* Headers::find(std::string_view name) const {
    for (const auto& [k, v] : items)
        if (ascii_iequals(k, name)) return &v;
    return nullptr;
}

std::optional<std::string> Headers::text(std::string_view name) const {
    // Only the first match counts: if it fails the check the answer is none, even when a later one
    // would pass.
    const std::string* v = find(name);
    if (!v || !header_value_is_text(*v)) return std::nullopt;
    return *v;
}

}  // namespace varnela
