#pragma once
// Application data folders, the secret store, the settings file and the file commands.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/request.h"
#include "core/result.h"

namespace varnela {

// Folders (XDG on this platform). None of the *_app_dir functions create anything.
Result<std::filesystem::path> roaming_app_dir(const App& app);
Result<std::filesystem::path> local_app_dir(const App& app);
// Created when absent; its first use in a run removes the temporaries of writes a kill cut short.
Result<std::filesystem::path> secrets_dir(const App& app);
Result<std::filesystem::path> downloads_dir(const App& app);

// Writes a temporary of its own beside `path` (temp_path_for: a name no secret key can take and
// no other write shares), flushes it, renames it over `path`, then flushes the folder so the
// rename survives a crash. A failed write leaves `path` as it was and removes its temporary.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);
// Removes the temporaries of writes to `path` that a kill left beside it; those a write of any
// process holds locked stay.
Result<void> remove_temporaries_of(const std::filesystem::path& path);
Result<std::filesystem::path> unique_download_path(const App& app, const std::string& suggested);
// The settings file's path, after making sure the application data directory exists; its first
// use in a run removes the temporaries of writes a kill cut short there, and a folder standing
// at the file's name is taken away.
Result<std::filesystem::path> settings_path(const App& app);

// True once this run has found that its Secret Service gives no key (a dismissed prompt, a
// collection that stays locked): secrets are then held in memory for this run only, never in
// plain files, and the keyring is asked again at the next start.
bool secrets_in_memory_only();
// Registers the callback that runs once, on whichever thread notices, when this run turns out
// to hold secrets in memory only; right away on the caller's thread when that is already known.
void set_memory_only_listener(std::function<void()> fn);

// Command bodies.
Result<std::optional<std::string>> secret_get(const App& app, const std::string& key);
Result<void> secret_set(const App& app, const std::string& key, const std::string& value);
Result<void> secret_delete(const App& app, const std::string& key);
// Asks this run's keyring for its answer now (on the secret store's lane: it may wait on the
// Secret Service and its unlock prompt), so that the first entry read finds it known.
void warm_secret_store();
// Whether an entry is kept under `key`, from the folder alone: no keyring is asked, so an entry
// that turns out not to open counts as kept.
bool secret_stored(const App& app, const std::string& key);

// The store's own secrets (the message cache key, "msgcache.key"), kept like the entries: sealed
// where the keyring gives its key, in memory for the run where it gives none, a plain owner-only
// file only without any Secret Service. A plain one left by a run without Secret Service is
// sealed in place at its first read in a run whose keyring gives its key.
Result<std::optional<std::string>> own_secret_get(const App& app, const std::string& name);
Result<void> own_secret_set(const App& app, const std::string& name, const std::string& value);
Result<void> own_secret_delete(const App& app, const std::string& name);
Result<std::optional<std::string>> settings_get(const App& app);
Result<void> settings_set(const App& app, const std::string& value);
Result<void> reveal_in_folder(const App& app, const std::string& path);
Result<std::string> save_to_downloads(const App& app, const std::string& name, const Bytes& data);
// The dropped file read whole for an upload; a cancelled `page_gone` (its page went away) ends
// the read, before it starts or between its pieces.
Result<Bytes> read_file_for_upload(const std::string& path, std::optional<std::uint64_t> limit = std::nullopt,
                                   const std::stop_token& page_gone = {});

}  // namespace varnela
