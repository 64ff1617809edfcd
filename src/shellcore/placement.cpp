/*
 * Loads and stores a window rectangle as a JSON object of four integers. Reading is all or
 * nothing: a missing file, malformed text, an absent or non-integer field or a value out of bounds
 * gives no placement, so a half-filled one is not returned. Writing creates the parent folder
 * first and reports failure as a result.
 */
#include "shellcore/placement.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "store/store.h"

namespace varnela::shell {

std::optional<WindowPlacement> read_placement(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so fails the next test.
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    WindowPlacement p;
    int* fields[] = {&p.x, &p.y, &p.width, &p.height};
    const char* names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto it = j.find(names[i]);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        auto v = it->get<long long>();
        // Checking the bounds before the cast keeps the narrowing to int lossless.
        if (v < -100000 || v > 100000) return std::nullopt;
        *fields[i] = static_cast<int>(v);
    }
    if (p.width <= 0 || p.height <= 0) return std::nullopt;
    return p;
}

Result<void> write_placement(const std::filesystem::path& file, const WindowPlacement& p) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("window state folder cannot be created: " + ec.message());
    nlohmann::ordered_json j = {{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}};
    return write_atomic(file, j.dump());
}

}  // namespace varnela::shell
