#pragma once
// The saved size and position of the `main` window, kept in a small file of the application
// data directory. Display-free.
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace varnela::shell {

struct WindowPlacement {
    int x = 0, y = 0;           // logical pixels
    int width = 0, height = 0;  // logical pixels
};

inline constexpr const char* kPlacementFile = "window-state.json";

// The saved placement, when the file holds one with a positive size; anything else is none.
std::optional<WindowPlacement> read_placement(const std::filesystem::path& file);
Result<void> write_placement(const std::filesystem::path& file, const WindowPlacement& p);

}  // namespace varnela::shell
