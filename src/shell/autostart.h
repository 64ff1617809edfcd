#pragma once
// The start-with-the-desktop entry: an XDG autostart file that starts the executable with no
// further arguments. Display-free.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace varnela::shell {

// $XDG_CONFIG_HOME/autostart/varnela.desktop (default ~/.config).
std::filesystem::path autostart_entry_path();
// The entry's text for the executable at `exe`, quoted for the Exec key.
std::string autostart_entry(const std::string& name, const std::filesystem::path& exe);
Result<bool> autostart_is_enabled(const std::filesystem::path& entry);
Result<void> autostart_set(const std::filesystem::path& entry, const std::string& name,
                           const std::filesystem::path& exe, bool on);

}  // namespace varnela::shell
