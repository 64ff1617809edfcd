/*
 * Builds the text of the desktop entry and of mimeapps.list in memory, then saves it through
 * write_desktop_file, which skips unchanged content and otherwise replaces the file by a rename.
 * exec_arg escapes a path for an Exec line and exec_program undoes that, which repair_autostart
 * depends on to compare an existing entry with the current executable. register_url_schemes ties
 * the parts together, writing the entry before the list that refers to it.
 */
#include "desktop/entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/sys.h"
#include "desktop/exe.h"
#include "store/store.h"

namespace varnela {

namespace fs = std::filesystem;

namespace {

// The characters for which the desktop-entry rules require a quoted argument.
bool needs_quoting(std::string_view path) {
    return path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

}  // namespace

std::string exec_arg(std::string_view path) {
    // Two layers of escaping, the inner one first: /opt/a$b becomes "/opt/a\$b" with its quotes,
    // then the backslash is doubled to give "/opt/a\\$b". A path such as /opt/50% needs no quotes
    // and yields /opt/50%%.
    const bool quoted = needs_quoting(path);
    std::string arg = quoted ? "\"" : "";
    for (char c : path) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
        if (c == '%') arg += '%';
        arg += c;
    }
    if (quoted) arg += '"';
    std::string out;
    for (char c : arg) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Decodes in the reverse order of exec_arg: value escapes first, then quotes and percent signs.
// Arguments after the first, such as %u, are ignored. An Exec line with no value gives an empty
// string, unlike a missing one.
std::optional<std::string> exec_program(std::string_view text) {
    std::size_t at = 0;
    std::string_view value;
    bool found = false;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.rfind("Exec=", 0) == 0) {
            value = line.substr(5);
            found = true;
            break;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    if (!found) return std::nullopt;
    // The value layer: \s \n \t \r \\.
    std::string v;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            // Any other escaped character stands for itself, which also turns a doubled backslash
            // into one.
            v += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else if (c != '\r') {
            v += c;
        }
    }
    std::size_t b = v.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    std::size_t e = v.find_last_not_of(" \t");
    v = v.substr(b, e - b + 1);
    // The Exec layer: the first argument, quoted or bare; %% stands for %.
    std::string arg;
    if (v.front() == '"') {
        for (std::size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
            if (v[i] == '\\' && i + 1 < v.size())
                ++i;
            else if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%')
                ++i;
            arg += v[i];
        }
    } else {
        for (std::size_t i = 0; i < v.size() && v[i] != ' '; ++i) {
            if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%') ++i;
            arg += v[i];
        }
    }
    return arg;
}

std::string scheme_handler_entry(const std::string& name, const fs::path& exe,
                                 const std::vector<std::string>& schemes) {
    std::string mime;
    for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
    // %u is appended after exec_arg has run, so its percent sign is not doubled and remains a
    // field code.
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=" + kAppIconName +
           "\nExec=" + exec_arg(exe.string()) + " %u\nMimeType=" + mime + "\nNoDisplay=true\nTerminal=false\n";
}

std::string mimeapps_with_default(std::string_view text, const std::string& mime, const std::string& desktop_id) {
    const std::string group = "[Default Applications]", line_out = mime + "=" + desktop_id;
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string l; std::getline(in, l);) lines.push_back(l);

    std::optional<std::size_t> group_at;
    // When the group appears more than once, the last one is edited.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == group) group_at = i;
    if (!group_at) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(group);
        lines.push_back(line_out);
    } else {
        std::size_t end = *group_at + 1;
        while (end < lines.size() && !(lines[end].size() > 0 && lines[end].front() == '[')) ++end;
        bool replaced = false;
        for (std::size_t i = *group_at + 1; i < end; ++i) {
            std::string_view l = lines[i];
            auto eq = l.find('=');
            if (eq == std::string_view::npos) continue;
            std::string_view key = l.substr(0, eq);
            while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
            // The loop goes on after a match: each duplicate of the key in the group gets the new
            // value, so none keeps an older default.
            if (key == mime) {
                lines[i] = line_out;
                replaced = true;
            }
        }
        if (!replaced) {
            // Steps back over blank lines so the new entry joins its group: with the header at 0,
            // one entry at 1, a blank at 2 and the next group at 3, it goes in at 2.
            std::size_t insert = end;
            while (insert > *group_at + 1 && lines[insert - 1].empty()) --insert;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), line_out);
        }
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

namespace {

Result<std::string> read_text(const fs::path& p) {
    std::error_code ec;
    // A missing file reads as empty text, while one that exists but cannot be opened is a failure,
    // so register_url_schemes stops before replacing a list it could not read.
    if (!fs::exists(p, ec)) return std::string();
    std::ifstream in(p, std::ios::binary);
    if (!in) return fail(p.string() + ": cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file a path names once its symbolic links are followed (a link may dangle: its target is
// then the file to make).
fs::path link_target(fs::path path) {
    std::error_code ec;
    // The limit of 40 hops ends a cycle of links.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
        fs::path next = fs::read_symlink(path, ec);
        if (ec) break;
        // A relative target counts from the link's own folder, not from the working directory.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

// Writes the text to the file behind `path` when its content differs, through a temporary file
// beside the target; an existing file keeps its mode, a new one is readable by all (0644).
Result<void> write_desktop_file(const fs::path& path, const std::string& text) {
    // Resolved first so that the rename replaces the real file and leaves a symbolic link in
    // place.
    fs::path target = link_target(path);
    auto old = read_whole_file(target);
    if (old && *old && **old == text) return {};
    struct stat st {};
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // A temporary file in the same folder keeps the rename within one filesystem, so readers see
    // the old content or the new, not a half-written file.
    fs::path tmp = target;
    tmp += "~tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(target.string() + ": " + std::strerror(errno));
    // fchmod sets the mode exactly, whereas the mode passed to open is narrowed by the umask.
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // Saved here because close may overwrite errno.
    int err = errno;
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), target.c_str()) == 0) return {};
    err = ok ? errno : err;
    ::unlink(tmp.c_str());
    return fail(target.string() + ": " + std::strerror(err));
}

Result<void> make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(dir.string() + ": " + ec.message());
    return {};
}

}  // namespace

Result<void> register_url_schemes(const std::vector<std::string>& schemes, const std::string& name,
                                  const fs::path& exe) {
    fs::path apps = xdg_dir("XDG_DATA_HOME", ".local/share") / "applications";
    if (auto r = make_dirs(apps); !r) return r;
    if (auto r = write_desktop_file(apps / kDesktopEntryName, scheme_handler_entry(name, exe, schemes)); !r) return r;
    fs::path config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (auto r = make_dirs(config); !r) return r;
    fs::path list = config / "mimeapps.list";
    auto text = read_text(list);
    if (!text) return fail(text.error());
    std::string updated = *text;
    // Each pass works on the previous result, so the defaults accumulate and the list is written
    // once.
    for (const auto& scheme : schemes)
        updated = mimeapps_with_default(updated, "x-scheme-handler/" + scheme, kDesktopEntryName);
    return write_desktop_file(list, updated);
}

fs::path app_icon_file() {
    return xdg_dir("XDG_DATA_HOME", ".local/share") / "icons" / "hicolor" / "256x256" / "apps" /
           (std::string(kAppIconName) + ".png");
}

Result<fs::path> install_app_icon(std::string_view png) {
    const fs::path file = app_icon_file();
    if (auto r = make_dirs(file.parent_path()); !r) return fail(r.error());
    if (auto r = write_desktop_file(file, std::string(png)); !r) return fail(r.error());
    return file;
}

std::optional<std::string> stable_exe_path(const std::optional<fs::path>& exe, const std::string& temp) {
    if (!exe) return std::nullopt;
    std::string path = exe->string();
    std::string t = temp;
    while (!t.empty() && t.back() == '/') t.pop_back();
    // An empty folder name, or "/" once its slashes are stripped, excludes nothing.
    if (t.empty()) return path;
    // Inside means the folder itself or below it, whole components: "/tmpx" is not in "/tmp".
    if (path.rfind(t, 0) == 0 && (path.size() == t.size() || path[t.size()] == '/')) return std::nullopt;
    return path;
}

void repair_autostart(AutostartEntry& entry, const std::optional<std::string>& exe) {
    if (!exe) return;
    auto on = entry.enabled();
    if (!on || !*on) return;
    // The old text must be read before set(false), which removes the entry; it is what gets
    // restored if set(true) fails.
    auto old = entry.read();
    if (!old) return;
    // An enabled entry with no text or no Exec line does not match either, so it is rewritten too.
    if (*old && exec_program(**old) == *exe) return;
    (void)entry.set(false);
    if (auto r = entry.set(true); !r) {
        std::fprintf(stderr, "[autostart] yol tazeleme düştü (%s); eski kayıt geri yazılıyor\n", r.error().c_str());
        if (*old) (void)entry.write(**old);
    }
}

}  // namespace varnela
