#pragma once
// The one list of the program's native commands: each name is also the name of its function in
// `varnela::commands`, and says where it runs (`Sync`: on the thread that delivers the call;
// `Task`: on the asynchronous runtime; `SecretQueue`: on the runtime's queue of the secret
// store, one at a time in the order they arrive). The declarations, the lookup by name and the
// test that holds the web interface's command map to this list all follow from it. The secret
// commands run off the delivering thread because the keyring may hold them behind its unlock
// prompt, and in order because a write and a delete of one key sent back to back must end with
// the later one; `notif_show` and `reveal_in_folder` are tasks because the desktop's
// notification server or file manager may be slow to answer.

#define VARNELA_COMMANDS(X)             \
    X(idle_ms, Sync)                    \
    X(quit_app, Sync)                   \
    X(main_pong, Sync)                  \
    X(update_tray, Sync)                \
    X(request_attention, Sync)          \
    X(webview_reload, Sync)             \
    X(os_lock_state, Sync)              \
    X(screen_share_ready, Sync)         \
    X(autostart_path_stable, Sync)      \
    X(media_authorization_status, Sync) \
    X(request_media_access, Task)       \
    X(open_privacy_settings, Sync)      \
    X(screen_share_setup, Sync)         \
    X(screen_feature_dump, Sync)        \
    X(screen_capture_decision, Sync)    \
    X(secret_get, SecretQueue)          \
    X(secret_set, SecretQueue)          \
    X(secret_delete, SecretQueue)       \
    X(settings_get, Sync)               \
    X(settings_set, Sync)               \
    X(notif_show, Task)                 \
    X(notif_remove, Sync)               \
    X(notif_active, Sync)               \
    X(reveal_in_folder, Task)           \
    X(save_to_downloads, Sync)          \
    X(read_file_for_upload, Sync)       \
    X(api_fetch, Task)                  \
    X(api_fetch_cancel, Sync)           \
    X(host_pin_login_target, Sync)      \
    X(host_pin_session_set, Sync)       \
    X(host_pin_clear, Sync)             \
    X(download_to_file, Task)           \
    X(download_cancel, Sync)            \
    X(upload_to_url, Task)              \
    X(media_cache_get, Sync)            \
    X(media_cache_put, Sync)            \
    X(media_cache_wipe, Sync)           \
    X(media_cache_stats, Sync)          \
    X(media_cache_ensure_owner, Sync)   \
    X(media_stream_register, Sync)      \
    X(media_stream_stats, Sync)         \
    X(msgdb_open, Sync)                 \
    X(msgdb_wipe, Sync)                 \
    X(msgdb_stats, Sync)                \
    X(msgdb_upsert, Sync)               \
    X(msgdb_range, Sync)                \
    X(msgdb_latest_page, Sync)          \
    X(msgdb_get_by_id, Sync)            \
    X(msgdb_gaps, Sync)                 \
    X(msgdb_conv_stats, Sync)           \
    X(msgdb_set_backfill_done, Sync)    \
    X(msgdb_purge_conv, Sync)           \
    X(msgdb_search, Sync)               \
    X(voice_to_m4a, Task)
