#pragma once
// The running executable and the user's folders as this desktop names them. Display-free.
#include <filesystem>
#include <optional>
#include <string>

namespace varnela {

// The path of the running executable, when the system gives it.
std::optional<std::filesystem::path> running_exe();
// $TMPDIR, else /tmp.
std::string temp_dir();
// An XDG base folder: the variable when it holds an absolute path, else $HOME joined with
// `fallback` (".config", ".local/share").
std::filesystem::path xdg_dir(const char* variable, const char* fallback);

}  // namespace varnela
