#pragma once
// Desktop entries: the `varnela` URL scheme's handler with its default in mimeapps.list, the
// start-with-the-session entry and its repair. Display-free.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace varnela {

// The file name of the application's desktop entry (also the dock's application id).
inline constexpr const char* kDesktopEntryName = "varnela.desktop";

// The application's icon in the icon theme: the entry's Icon key and the installed file's name.
inline constexpr const char* kAppIconName = "varnela";

// One argument of an Exec key: the path as it stands, or, when it holds a character the
// desktop-entry rules reserve, in double quotes with ", `, $ and backslash escaped; % written
// %%, then the value layer's backslashes doubled.
std::string exec_arg(std::string_view path);
// The first argument of the entry's Exec key, unquoted; nothing when there is no Exec key.
std::optional<std::string> exec_program(std::string_view entry_text);

// The handler entry for the schemes, started with the link as its one argument.
std::string scheme_handler_entry(const std::string& name, const std::filesystem::path& exe,
                                 const std::vector<std::string>& schemes);
// mimeapps.list with `mime` defaulting to `desktop_id` in [Default Applications]; every other
// line is kept.
std::string mimeapps_with_default(std::string_view text, const std::string& mime, const std::string& desktop_id);
// Writes the handler entry into $XDG_DATA_HOME/applications and makes it the default for each
// scheme in $XDG_CONFIG_HOME/mimeapps.list, stopping at the first failure.
Result<void> register_url_schemes(const std::vector<std::string>& schemes, const std::string& name,
                                  const std::filesystem::path& exe);

// Where the application's icon lies in the user's hicolor icon theme folder.
std::filesystem::path app_icon_file();
// Writes the application's icon (a 256 x 256 PNG) to app_icon_file(), only when its content
// changed; answers the file's path.
Result<std::filesystem::path> install_app_icon(std::string_view png);

// The executable path when it is known and lies outside the temporary folder (compared by whole
// path components, trailing slashes of the folder ignored).
std::optional<std::string> stable_exe_path(const std::optional<std::filesystem::path>& exe, const std::string& temp);

// The start-with-the-session entry as the repair sees it.
class AutostartEntry {
public:
    virtual ~AutostartEntry() = default;
    virtual Result<bool> enabled() = 0;
    // The entry's text; nothing when there is none.
    virtual Result<std::optional<std::string>> read() = 0;
    // Switches the entry off (removes it) or on (writes it for the running executable).
    virtual Result<void> set(bool on) = 0;
    virtual Result<void> write(const std::string& text) = 0;
};

// Rewrites an enabled entry that names another executable than `exe` (compared exactly);
// if writing the new one fails, logs it and puts the old text back.
void repair_autostart(AutostartEntry& entry, const std::optional<std::string>& exe);

}  // namespace varnela
