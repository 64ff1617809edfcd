/*
 * Decodes percent escapes to raw bytes in one left-to-right pass, where -1 from the digit helper
 * marks a failed escape.
 */
#include "core/percent.h"

namespace varnela {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int hi = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
        // Also covers a bad first digit; only the "%" is copied, so "%%41" still gives "%A".
        if (lo < 0) {
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Output is never decoded again: "%2541" gives "%41".
        i += 2;
    }
    return out;
}

}  // namespace varnela
