#pragma once
// The cache key as text: 32 bytes written as 64 hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnela::msgdb_detail {

// Two lower-case hexadecimal digits per byte, most significant first, nothing between.
std::string key_to_hex(const std::uint8_t* bytes, std::size_t len);

// The key held by a key file's content: valid UTF-8 which, without leading and trailing
// Unicode white space, is exactly 64 ASCII hexadecimal digits of either case (kept as they
// are). Anything else is no key.
std::optional<std::string> key_from_file_text(std::string_view content);

}  // namespace varnela::msgdb_detail
