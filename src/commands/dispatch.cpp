#include "commands/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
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

// The whole invocation moves into the task; its arguments are read there.
void spawn_task(Invocation inv, void (*command)(Invocation&)) {
    Runtime* runtime = inv.app.runtime;
    if (!runtime) {
        std::fprintf(stderr, "varnela: no runtime for command %s\n", inv.name.c_str());
        std::abort();
    }
    runtime->spawn([inv = std::move(inv), command]() mutable { guarded(inv, command); });
}

constexpr Command sync(void (*run)(Invocation&)) { return {run, false}; }
constexpr Command task(void (*run)(Invocation&)) { return {run, true}; }

}  // namespace

std::optional<Command> select_command(std::string_view name) {
    switch (name.size()) {
        case 7:
            if (is(name, "idle_ms")) return sync(commands::idle_ms);
            return std::nullopt;
        case 8:
            if (is(name, "quit_app")) return sync(commands::quit_app);
            return std::nullopt;
        case 9:
            if (is(name, "main_pong")) return sync(commands::main_pong);
            if (is(name, "api_fetch")) return task(commands::api_fetch);
            return std::nullopt;
        case 10:
            if (is(name, "secret_get")) return sync(commands::secret_get);
            if (is(name, "secret_set")) return sync(commands::secret_set);
            if (is(name, "notif_show")) return sync(commands::notif_show);
            if (is(name, "msgdb_open")) return sync(commands::msgdb_open);
            if (is(name, "msgdb_wipe")) return sync(commands::msgdb_wipe);
            if (is(name, "msgdb_gaps")) return sync(commands::msgdb_gaps);
            return std::nullopt;
        case 11:
            if (is(name, "update_tray")) return sync(commands::update_tray);
            if (is(name, "msgdb_stats")) return sync(commands::msgdb_stats);
            if (is(name, "msgdb_range")) return sync(commands::msgdb_range);
            return std::nullopt;
        case 12:
            if (is(name, "settings_get")) return sync(commands::settings_get);
            if (is(name, "settings_set")) return sync(commands::settings_set);
            if (is(name, "notif_remove")) return sync(commands::notif_remove);
            if (is(name, "notif_active")) return sync(commands::notif_active);
            if (is(name, "msgdb_upsert")) return sync(commands::msgdb_upsert);
            if (is(name, "msgdb_search")) return sync(commands::msgdb_search);
            if (is(name, "voice_to_m4a")) return task(commands::voice_to_m4a);
            return std::nullopt;
        case 13:
            if (is(name, "os_lock_state")) return sync(commands::os_lock_state);
            if (is(name, "secret_delete")) return sync(commands::secret_delete);
            if (is(name, "upload_to_url")) return task(commands::upload_to_url);
            return std::nullopt;
        case 14:
            if (is(name, "webview_reload")) return sync(commands::webview_reload);
            if (is(name, "host_pin_clear")) return sync(commands::host_pin_clear);
            return std::nullopt;
        case 15:
            if (is(name, "download_cancel")) return sync(commands::download_cancel);
            if (is(name, "media_cache_get")) return sync(commands::media_cache_get);
            if (is(name, "media_cache_put")) return sync(commands::media_cache_put);
            if (is(name, "msgdb_get_by_id")) return sync(commands::msgdb_get_by_id);
            return std::nullopt;
        case 16:
            if (is(name, "reveal_in_folder")) return sync(commands::reveal_in_folder);
            if (is(name, "api_fetch_cancel")) return sync(commands::api_fetch_cancel);
            if (is(name, "download_to_file")) return task(commands::download_to_file);
            if (is(name, "media_cache_wipe")) return sync(commands::media_cache_wipe);
            if (is(name, "msgdb_conv_stats")) return sync(commands::msgdb_conv_stats);
            if (is(name, "msgdb_purge_conv")) return sync(commands::msgdb_purge_conv);
            return std::nullopt;
        case 17:
            if (is(name, "request_attention")) return sync(commands::request_attention);
            if (is(name, "save_to_downloads")) return sync(commands::save_to_downloads);
            if (is(name, "media_cache_stats")) return sync(commands::media_cache_stats);
            if (is(name, "msgdb_latest_page")) return sync(commands::msgdb_latest_page);
            return std::nullopt;
        case 18:
            if (is(name, "screen_share_ready")) return sync(commands::screen_share_ready);
            if (is(name, "screen_share_setup")) return sync(commands::screen_share_setup);
            if (is(name, "media_stream_stats")) return sync(commands::media_stream_stats);
            return std::nullopt;
        case 19:
            if (is(name, "screen_feature_dump")) return sync(commands::screen_feature_dump);
            return std::nullopt;
        case 20:
            if (is(name, "request_media_access")) return task(commands::request_media_access);
            if (is(name, "read_file_for_upload")) return sync(commands::read_file_for_upload);
            if (is(name, "host_pin_session_set")) return sync(commands::host_pin_session_set);
            return std::nullopt;
        case 21:
            if (is(name, "autostart_path_stable")) return sync(commands::autostart_path_stable);
            if (is(name, "open_privacy_settings")) return sync(commands::open_privacy_settings);
            if (is(name, "host_pin_login_target")) return sync(commands::host_pin_login_target);
            if (is(name, "media_stream_register")) return sync(commands::media_stream_register);
            return std::nullopt;
        case 23:
            if (is(name, "screen_capture_decision")) return sync(commands::screen_capture_decision);
            if (is(name, "msgdb_set_backfill_done")) return sync(commands::msgdb_set_backfill_done);
            return std::nullopt;
        case 24:
            if (is(name, "media_cache_ensure_owner")) return sync(commands::media_cache_ensure_owner);
            return std::nullopt;
        case 26:
            if (is(name, "media_authorization_status")) return sync(commands::media_authorization_status);
            return std::nullopt;
        default: return std::nullopt;
    }
}

bool dispatch_command(Invocation inv) {
    const std::optional<Command> command = select_command(inv.name);
    if (!command) return false;
    if (command->task) {
        spawn_task(std::move(inv), command->run);
    } else {
        guarded(inv, command->run);
    }
    return true;
}

}  // namespace varnela
