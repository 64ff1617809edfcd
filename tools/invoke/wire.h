#pragma once
// The line protocol shared by the command harness and its test client: base64 for raw bodies.
#include <optional>
#include <string>
#include <string_view>

namespace varnela::invoke {

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; whitespace is not accepted. None on any malformed input.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace varnela::invoke
