/*
 * Builds, reads and removes the desktop file that starts the program at log-in. The path from
 * autostart_entry_path is what the other calls take as their entry; autostart_set writes the text
 * made by autostart_entry or deletes the file, and autostart_is_enabled reads it back. No state is
 * kept between calls, so the file alone decides.
 */
#include "shell/autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "store/store.h"

namespace varnela::shell {

namespace fs = std::filesystem;

// An empty or relative XDG_CONFIG_HOME counts as unset.
fs::path autostart_entry_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base = xdg && *xdg && fs::path(xdg).is_absolute() ? fs::path(xdg)
                                                                : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".config";
    return base / "autostart" / "varnela.desktop";
}

std::string autostart_entry(const std::string& name, const fs::path& exe) {
    // Exec: the path in double quotes with ", `, $ and \ escaped by a backslash; then the
    // value layer doubles every backslash. A literal % is written %%.
    std::string arg = "\"";
    // For example /opt/a$b becomes "/opt/a\$b" here, and "/opt/a\\$b" after the second loop.
    for (char c : exe.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
        if (c == '%') arg += '%';
        arg += c;
    }
    arg += '"';
    std::string quoted;
    for (char c : arg) {
        if (c == '\\') quoted += '\\';
        quoted += c;
    }
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + quoted +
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
    // The leading newline ties each match to the start of a line, so the same text inside another
    // value does not count.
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

}  // namespace varnela::shell
