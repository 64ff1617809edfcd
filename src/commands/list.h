#pragma once
// The one list of the program's native commands: each name is also the name of its function in
// `varnela::commands`, and says where it runs (`Sync`: on the thread that delivers the call;
// `Task`: on the asynchronous runtime; `MediaLane`, `CacheLane`, `SecretLane`, `SettingsLane`,
// `PinLane`, `DesktopLane`: in the order of arrival on the media cache's, the message cache's,
// the secret store's, the settings file's, the host pins' or the desktop hand-overs' own thread). The
// declarations, the lookup by name and the test that holds the web interface's command map to
// this list all follow from it. The secret commands run off the delivering thread because the
// keyring may hold them behind its unlock prompt, and in order because a write and a delete of
// one key sent back to back must end with the later one; `notif_show` and `reveal_in_folder` are
// tasks because the desktop's notification server or file manager may be slow to answer. Nothing that reads or writes a
// file or the message cache runs on the thread that delivers the calls, which serves every window: a file read for
// upload, a file saved to Downloads and the toast commands (which read and write the record of shown toasts) are tasks,
// and the cache commands and the settings file's reads and writes keep their order on a thread of their own (a read
// sent after a write sees it: the listener hands a view's calls over in the order they came whole, also when one is
// read on a worker). The host pins, whose session pin is written to a file that outlives the run, keep theirs
// on a thread of their own too (a pin set and then cleared ends cleared), where no keyring prompt and no window's
// work holds the sign-in's first requests behind them.
// The privacy settings' look-up reads the desktop settings' schemas and database: a task too. Opening
// the desktop's privacy settings starts its settings program and waits until it has started: it
// goes to the desktop lane, where the links and files handed to the desktop wait their turn.

#define VARNELA_COMMANDS(X)                \
    X(idle_ms, Sync)                       \
    X(quit_app, Sync)                      \
    X(main_pong, Sync)                     \
    X(update_tray, Sync)                   \
    X(request_attention, Sync)             \
    X(webview_reload, Sync)                \
    X(os_lock_state, Sync)                 \
    X(screen_share_ready, Sync)            \
    X(autostart_path_stable, Sync)         \
    X(media_authorization_status, Task)    \
    X(request_media_access, Task)          \
    X(open_privacy_settings, DesktopLane)  \
    X(screen_share_setup, Sync)            \
    X(screen_feature_dump, Sync)           \
    X(screen_capture_decision, Sync)       \
    X(secret_get, SecretLane)              \
    X(secret_set, SecretLane)              \
    X(secret_delete, SecretLane)           \
    X(settings_get, SettingsLane)          \
    X(settings_set, SettingsLane)          \
    X(notif_show, Task)                    \
    X(notif_remove, Task)                  \
    X(notif_active, Task)                  \
    X(notif_earlier, Task)                 \
    X(reveal_in_folder, Task)              \
    X(save_to_downloads, Task)             \
    X(read_file_for_upload, Task)          \
    X(api_fetch, Task)                     \
    X(api_fetch_cancel, Sync)              \
    X(host_pin_login_target, PinLane)      \
    X(host_pin_session_set, PinLane)       \
    X(host_pin_clear, PinLane)             \
    X(download_to_file, Task)              \
    X(download_cancel, Sync)               \
    X(upload_to_url, Task)                 \
    X(upload_cancel, Sync)                 \
    X(media_cache_get, MediaLane)          \
    X(media_cache_put, MediaLane)          \
    X(media_cache_wipe, MediaLane)         \
    X(media_cache_stats, MediaLane)        \
    X(media_cache_ensure_owner, MediaLane) \
    X(media_stream_register, Sync)         \
    X(media_stream_stats, Sync)            \
    X(msgdb_open, CacheLane)               \
    X(msgdb_wipe, CacheLane)               \
    X(msgdb_stats, CacheLane)              \
    X(msgdb_upsert, CacheLane)             \
    X(msgdb_range, CacheLane)              \
    X(msgdb_latest_page, CacheLane)        \
    X(msgdb_get_by_id, CacheLane)          \
    X(msgdb_gaps, CacheLane)               \
    X(msgdb_conv_stats, CacheLane)         \
    X(msgdb_set_backfill_done, CacheLane)  \
    X(msgdb_purge_conv, CacheLane)         \
    X(msgdb_search, CacheLane)             \
    X(voice_to_m4a, Task)                  \
    X(voice_cancel, Sync)
