/*
 * Turns key bytes into hexadecimal text and takes such a key back out of stored text. Reading
 * decodes the whole content one UTF-8 sequence at a time, trims white space at both ends and
 * checks what is left. When it yields no key, load_or_create_key makes a new one.
 */
#include "msgdb/key_text.h"

#include <algorithm>

namespace varnela::msgdb_detail {

namespace {

constexpr std::size_t kKeyDigits = 64;

// Decodes the UTF-8 sequence at `s[i]`; returns its length, or 0 when it is not valid UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and break
    // the shifts and comparisons.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // Checked before the loop below, so a sequence cut off by the end of the text is never read
    // past it.
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest code point allowed per length: C0 80 decodes to 0, below 0x80, so it is refused.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string key_to_hex(const std::uint8_t* bytes, std::size_t len) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::optional<std::string> key_from_file_text(std::string_view content) {
    // Walk the whole text once: it must be valid UTF-8; note where the non-space part lies.
    std::size_t first = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t i = 0; i < content.size();) {
        char32_t cp = 0;
        std::size_t len = utf8_at(content, i, cp);
        if (len == 0) return std::nullopt;
        if (!is_white_space(cp)) {
            if (first == std::string_view::npos) first = i;
            // One past the last non-space character, so inner white space stays in the slice and
            // fails the digit check.
            end = i + len;
        }
        i += len;
    }
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view key = content.substr(first, end - first);
    if (key.size() != kKeyDigits || !std::all_of(key.begin(), key.end(), is_hex_digit)) {
        return std::nullopt;
    }
    return std::string(key);
}

}  // namespace varnela::msgdb_detail
