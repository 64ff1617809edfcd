#include "commands/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "commands/replies.h"
#include "commands/table.h"
#include "core/runtime.h"

namespace varnela {
namespace {

// The name's bytes equal the literal's; the caller has already matched the length.
template <std::size_t N>
bool is(std::string_view name, const char (&literal)[N]) {
    return std::memcmp(name.data(), literal, N - 1) == 0;
}

// Runs one command; whatever escapes its body still answers the invocation.
void guarded(Invocation& inv, void (*command)(Invocation&)) {
    try {
        command(inv);
    } catch (const std::exception& e) {
        respond(inv, invoke_error_from_text(e.what()));
    } catch (...) {
        respond(inv, invoke_error_from_text("unknown error"));
    }
}

bool sync(Invocation inv, void (*command)(Invocation&)) {
    guarded(inv, command);
    return true;
}

// The whole invocation moves into the task; its arguments are read there.
bool task(Invocation inv, void (*command)(Invocation&)) {
    Runtime* runtime = inv.app.runtime;
    if (!runtime) {
        std::fprintf(stderr, "varnela: no runtime for command %s\n", inv.name.c_str());
        std::abort();
    }
    runtime->spawn([inv = std::move(inv), command]() mutable { guarded(inv, command); });
    return true;
}

}  // namespace

bool dispatch_command(Invocation inv) {
    const std::string_view name = inv.name;
    switch (name.size()) {
        case 7:
            if (is(name, "idle_ms")) return sync(std::move(inv), commands::idle_ms);
            return false;
        case 8:
            if (is(name, "quit_app")) return sync(std::move(inv), commands::quit_app);
            return false;
        case 9:
            if (is(name, "main_pong")) return sync(std::move(inv), commands::main_pong);
            if (is(name, "api_fetch")) return task(std::move(inv), commands::api_fetch);
            return false;
        case 10:
            if (is(name, "secret_get")) return sync(std::move(inv), commands::secret_get);
            if (is(name, "secret_set")) return sync(std::move(inv), commands::secret_set);
            if (is(name, "notif_show")) return sync(std::move(inv), commands::notif_show);
            if (is(name, "msgdb_open")) return sync(std::move(inv), commands::msgdb_open);
            if (is(name, "msgdb_wipe")) return sync(std::move(inv), commands::msgdb_wipe);
            if (is(name, "msgdb_gaps")) return sync(std::move(inv), commands::msgdb_gaps);
            return false;
        case 11:
            if (is(name, "update_tray")) return sync(std::move(inv), commands::update_tray);
            if (is(name, "msgdb_stats")) return sync(std::move(inv), commands::msgdb_stats);
            if (is(name, "msgdb_range")) return sync(std::move(inv), commands::msgdb_range);
            return false;
        case 12:
            if (is(name, "settings_get")) return sync(std::move(inv), commands::settings_get);
            if (is(name, "settings_set")) return sync(std::move(inv), commands::settings_set);
            if (is(name, "notif_remove")) return sync(std::move(inv), commands::notif_remove);
            if (is(name, "notif_active")) return sync(std::move(inv), commands::notif_active);
            if (is(name, "msgdb_upsert")) return sync(std::move(inv), commands::msgdb_upsert);
            if (is(name, "msgdb_search")) return sync(std::move(inv), commands::msgdb_search);
            return false;
        case 13:
            if (is(name, "os_lock_state")) return sync(std::move(inv), commands::os_lock_state);
            if (is(name, "secret_delete")) return sync(std::move(inv), commands::secret_delete);
            if (is(name, "upload_to_url")) return task(std::move(inv), commands::upload_to_url);
            return false;
        case 14:
            if (is(name, "webview_reload")) return sync(std::move(inv), commands::webview_reload);
            if (is(name, "host_pin_clear")) return sync(std::move(inv), commands::host_pin_clear);
            return false;
        case 15:
            if (is(name, "download_cancel")) return sync(std::move(inv), commands::download_cancel);
            if (is(name, "media_cache_get")) return sync(std::move(inv), commands::media_cache_get);
            if (is(name, "media_cache_put")) return sync(std::move(inv), commands::media_cache_put);
            if (is(name, "msgdb_get_by_id")) return sync(std::move(inv), commands::msgdb_get_by_id);
            return false;
        case 16:
            if (is(name, "reveal_in_folder")) return sync(std::move(inv), commands::reveal_in_folder);
            if (is(name, "api_fetch_cancel")) return sync(std::move(inv), commands::api_fetch_cancel);
            if (is(name, "download_to_file")) return task(std::move(inv), commands::download_to_file);
            if (is(name, "media_cache_wipe")) return sync(std::move(inv), commands::media_cache_wipe);
            if (is(name, "msgdb_conv_stats")) return sync(std::move(inv), commands::msgdb_conv_stats);
            if (is(name, "msgdb_purge_conv")) return sync(std::move(inv), commands::msgdb_purge_conv);
            return false;
        case 17:
            if (is(name, "request_attention")) return sync(std::move(inv), commands::request_attention);
            if (is(name, "save_to_downloads")) return sync(std::move(inv), commands::save_to_downloads);
            if (is(name, "media_cache_stats")) return sync(std::move(inv), commands::media_cache_stats);
            if (is(name, "msgdb_latest_page")) return sync(std::move(inv), commands::msgdb_latest_page);
            return false;
        case 18:
            if (is(name, "screen_share_ready")) return sync(std::move(inv), commands::screen_share_ready);
            if (is(name, "screen_share_setup")) return sync(std::move(inv), commands::screen_share_setup);
            if (is(name, "media_stream_stats")) return sync(std::move(inv), commands::media_stream_stats);
            return false;
        case 19:
            if (is(name, "screen_feature_dump")) return sync(std::move(inv), commands::screen_feature_dump);
            return false;
        case 20:
            if (is(name, "request_media_access")) return task(std::move(inv), commands::request_media_access);
            if (is(name, "read_file_for_upload")) return sync(std::move(inv), commands::read_file_for_upload);
            if (is(name, "host_pin_session_set")) return sync(std::move(inv), commands::host_pin_session_set);
            return false;
        case 21:
            if (is(name, "autostart_path_stable")) return sync(std::move(inv), commands::autostart_path_stable);
            if (is(name, "open_privacy_settings")) return sync(std::move(inv), commands::open_privacy_settings);
            if (is(name, "host_pin_login_target")) return sync(std::move(inv), commands::host_pin_login_target);
            if (is(name, "media_stream_register")) return sync(std::move(inv), commands::media_stream_register);
            return false;
        case 23:
            if (is(name, "screen_capture_decision")) return sync(std::move(inv), commands::screen_capture_decision);
            if (is(name, "msgdb_set_backfill_done")) return sync(std::move(inv), commands::msgdb_set_backfill_done);
            return false;
        case 24:
            if (is(name, "media_cache_ensure_owner")) return sync(std::move(inv), commands::media_cache_ensure_owner);
            return false;
        case 26:
            if (is(name, "media_authorization_status")) return sync(std::move(inv), commands::media_authorization_status);
            return false;
        default:
            return false;
    }
}

}  // namespace varnela
