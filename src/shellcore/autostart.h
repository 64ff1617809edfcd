#pragma once
// The start-with-the-desktop entry: an XDG autostart file that starts the executable with no
// further arguments. Display-free.
#include <filesystem>
#include <string>

#include "core/result.h"
#include "desktop/entries.h"

namespace varnela::shell {

// $XDG_CONFIG_HOME/autostart/varnela.desktop (default ~/.config).
std::filesystem::path autostart_entry_path();
// The entry's text for the executable at `exe`, quoted for the Exec key.
std::string autostart_entry(const std::string& name, const std::filesystem::path& exe);
Result<bool> autostart_is_enabled(const std::filesystem::path& entry);
Result<void> autostart_set(const std::filesystem::path& entry, const std::string& name,
                           const std::filesystem::path& exe, bool on);

// The XDG autostart file of this executable, as the autostart commands and the start-up repair
// see it.
class XdgAutostart final : public AutostartEntry {
public:
    explicit XdgAutostart(std::string name) : name_(std::move(name)), path_(autostart_entry_path()) {}

    Result<bool> enabled() override;
    Result<std::optional<std::string>> read() override;
    Result<void> set(bool on) override;
    Result<void> write(const std::string& text) override;

private:
    std::string name_;
    std::filesystem::path path_;
};

}  // namespace varnela::shell
