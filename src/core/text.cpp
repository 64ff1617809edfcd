/*
 * Decodes UTF-8 by hand and builds the whitespace tests and trimming on it. next_utf8_char moves
 * the caller's index by at least one byte, so loops over it end even on malformed text. It is
 * lenient, answering a byte it cannot decode as a character of that value, and is_valid_utf8 adds
 * the strict checks.
 */
#include "core/text.h"

#include <cstdint>

namespace varnela {

// The index must be below s.size() on entry.
char32_t next_utf8_char(std::string_view s, std::size_t& i) {
    unsigned char c = s[i];
    // The lead byte's top bits give the length: 0xE2 shifted right by 4 is 14, so three bytes.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 1;  // a stray lead byte
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        std::size_t at = i;
        char32_t cp = next_utf8_char(s, at);
        static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the Unicode range: C0 80 decodes to
        // 0, below the 0x80 that two bytes must reach.
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_unicode_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (is_unicode_space(next_utf8_char(s, i))) return true;
    return false;
}

std::string trim_unicode_space(std::string_view s) {
    // b is the start of the first character that is no space and e the end of the last, so inner
    // spaces stay. If b is never set, the text was empty or all spaces.
    std::size_t b = std::string_view::npos, e = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        if (!is_unicode_space(next_utf8_char(s, i))) {
            if (b == std::string_view::npos) b = at;
            e = i;
        }
    }
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b));
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::string strip_url_text(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    // Inside the text only tabs and line breaks are dropped; an inner space stays.
    std::string out;
    for (std::size_t i = b; i < e; ++i)
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
    return out;
}

}  // namespace varnela
