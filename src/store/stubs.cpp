/*
 * Answers the store's calls with one fixed failure, ignoring their arguments and touching neither
 * disk nor keyring. Each body goes through na(), so a caller gets an ordinary failed Result and
 * follows the same error path as for a real failure.
 */
#include "store/store.h"

namespace varnela {
namespace {
// Returns the bare Err instead of a Result, because it converts to the Result of whichever value
// type the calling function declares.
Err na() { return fail("not available yet"); }
}  // namespace

Result<std::filesystem::path> roaming_app_dir(const App&) { return na(); }
Result<std::filesystem::path> local_app_dir(const App&) { return na(); }
Result<std::filesystem::path> secrets_dir(const App&) { return na(); }
Result<std::filesystem::path> downloads_dir(const App&) { return na(); }
Result<void> write_atomic(const std::filesystem::path&, std::string_view) { return na(); }
Result<std::filesystem::path> unique_download_path(const App&, const std::string&) { return na(); }
Result<std::optional<std::string>> secret_get(const App&, const std::string&) { return na(); }
Result<void> secret_set(const App&, const std::string&, const std::string&) { return na(); }
Result<void> secret_delete(const App&, const std::string&) { return na(); }
Result<std::optional<std::string>> settings_get(const App&) { return na(); }
Result<void> settings_set(const App&, const std::string&) { return na(); }
Result<void> reveal_in_folder(const App&, const std::string&) { return na(); }
Result<std::string> save_to_downloads(const App&, const std::string&, const Bytes&) { return na(); }
Result<Bytes> read_file_for_upload(const std::string&) { return na(); }

}  // namespace varnela
