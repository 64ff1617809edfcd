#pragma once
// Text helpers: UTF-8 decoding, Unicode white space, ASCII case, the clean-up of URL text.
#include <string>
#include <string_view>

namespace varnela {

// Decodes the character at i and moves i past it; a malformed byte counts as one character.
char32_t next_utf8_char(std::string_view s, std::size_t& i);
bool is_valid_utf8(std::string_view s);
// Unicode White_Space.
bool is_unicode_space(char32_t c);
bool has_unicode_space(std::string_view s);
std::string trim_unicode_space(std::string_view s);
// A-Z to a-z; every other byte unchanged (never locale rules).
std::string lower_ascii(std::string s);
// A URL's text as a URL parser reads it: leading and trailing C0 controls and spaces go, and
// tabs and line breaks anywhere inside.
std::string strip_url_text(std::string_view text);

}  // namespace varnela
