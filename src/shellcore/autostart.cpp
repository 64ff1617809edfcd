/*
 * Turns starting at login on and off by writing or deleting one desktop entry file, and answers
 * whether it is on by searching that file's text. The free functions take the path as an argument;
 * XdgAutostart passes them the path it fixed at construction and adds a raw read and write of the
 * text.
 */
#include "shellcore/autostart.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "desktop/entries.h"
#include "desktop/exe.h"
#include "store/store.h"

namespace varnela::shell {

namespace fs = std::filesystem;

fs::path autostart_entry_path() { return xdg_dir("XDG_CONFIG_HOME", ".config") / "autostart" / kDesktopEntryName; }

std::string autostart_entry(const std::string& name, const fs::path& exe) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec_arg(exe.string()) +
           "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
}

Result<bool> autostart_is_enabled(const fs::path& entry) {
    std::error_code ec;
    bool exists = fs::exists(entry, ec);
    if (ec) return fail("autostart entry cannot be read: " + ec.message());
    if (!exists) return false;
    std::ifstream in(entry);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // The leading newline ties each match to the start of a line, so "#Hidden=true" does not
    // count; an entry with neither line is enabled.
    return text.find("\nHidden=true") == std::string::npos &&
           text.find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
}

Result<void> autostart_set(const fs::path& entry, const std::string& name, const fs::path& exe, bool on) {
    std::error_code ec;
    if (!on) {
        // Removing a file that is not there sets no error, so switching off twice succeeds.
        fs::remove(entry, ec);
        if (ec) return fail("autostart entry cannot be removed: " + ec.message());
        return {};
    }
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return fail("autostart folder cannot be created: " + ec.message());
    return write_atomic(entry, autostart_entry(name, exe));
}

Result<bool> XdgAutostart::enabled() { return autostart_is_enabled(path_); }

Result<std::optional<std::string>> XdgAutostart::read() {
    std::error_code ec;
    // A missing file gives an empty optional, while an empty file gives an empty string.
    if (!fs::exists(path_, ec)) return std::optional<std::string>();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return fail(path_.string() + ": cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    return std::optional<std::string>(ss.str());
}

Result<void> XdgAutostart::set(bool on) {
    auto exe = running_exe();
    if (!exe) return fail("executable path unknown");
    return autostart_set(path_, name_, *exe, on);
}

Result<void> XdgAutostart::write(const std::string& text) { return write_atomic(path_, text); }

}  // namespace varnela::shell
