/*
 * Declares the command entry points as free functions that share one signature, taking an
 * Invocation by reference and returning nothing. Because of that, a single function pointer type
 * can refer to each of them, and a dispatcher can choose one at run time and call it without
 * knowing its parameters. Input and outcome both pass through the Invocation, since there is no
 * return value to inspect. Callers need only this header, which brings in the Invocation type
 * through its include.
 */
#pragma once
// One function per command: reads the command's parameters in declaration order, runs its
// body and answers the invocation. The asynchronous ones expect to run on a worker thread.
#include "commands/invocation.h"

namespace varnela::commands {

// The reference is not const, so a body may change the invocation, and the caller must keep it
// alive for as long as the body uses it. Keep the parameter type identical in the definition: a
// different one compiles as a separate overload, and the declared function is then missed only at
// link time.
void idle_ms(Invocation& inv);
void quit_app(Invocation& inv);
void main_pong(Invocation& inv);
void update_tray(Invocation& inv);
void request_attention(Invocation& inv);
void webview_reload(Invocation& inv);
void os_lock_state(Invocation& inv);
void screen_share_ready(Invocation& inv);
void autostart_path_stable(Invocation& inv);
void media_authorization_status(Invocation& inv);
void request_media_access(Invocation& inv);
void open_privacy_settings(Invocation& inv);
void screen_share_setup(Invocation& inv);
void screen_feature_dump(Invocation& inv);
void screen_capture_decision(Invocation& inv);
void secret_get(Invocation& inv);
void secret_set(Invocation& inv);
void secret_delete(Invocation& inv);
void settings_get(Invocation& inv);
void settings_set(Invocation& inv);
void notif_show(Invocation& inv);
void notif_remove(Invocation& inv);
void notif_active(Invocation& inv);
void reveal_in_folder(Invocation& inv);
void save_to_downloads(Invocation& inv);
void read_file_for_upload(Invocation& inv);
void api_fetch(Invocation& inv);
void api_fetch_cancel(Invocation& inv);
void host_pin_login_target(Invocation& inv);
void host_pin_session_set(Invocation& inv);
void host_pin_clear(Invocation& inv);
void download_to_file(Invocation& inv);
void download_cancel(Invocation& inv);
void upload_to_url(Invocation& inv);
void media_cache_get(Invocation& inv);
void media_cache_put(Invocation& inv);
void media_cache_wipe(Invocation& inv);
void media_cache_stats(Invocation& inv);
void media_cache_ensure_owner(Invocation& inv);
void media_stream_register(Invocation& inv);
void media_stream_stats(Invocation& inv);
void voice_to_m4a(Invocation& inv);
void msgdb_open(Invocation& inv);
void msgdb_wipe(Invocation& inv);
void msgdb_stats(Invocation& inv);
void msgdb_upsert(Invocation& inv);
void msgdb_range(Invocation& inv);
void msgdb_latest_page(Invocation& inv);
void msgdb_get_by_id(Invocation& inv);
void msgdb_gaps(Invocation& inv);
void msgdb_conv_stats(Invocation& inv);
void msgdb_set_backfill_done(Invocation& inv);
void msgdb_purge_conv(Invocation& inv);
void msgdb_search(Invocation& inv);

}  // namespace varnela::commands
