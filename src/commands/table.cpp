/*
 * Holds the bodies of the native commands: thin adapters that read typed parameters out of the
 * invocation, call the function that does the work and answer through the encoder for its result.
 * Most go through `run`, which does these three steps in order on the current thread. The commands
 * that start a transfer or show a toast read their input first, take what they still need out of
 * the invocation, then move it into a callback that answers later from another thread.
 */
#include "commands/table.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <utility>

#include "commands/args.h"
#include "commands/replies.h"
#include "core/dropped.h"
#include "desktop/desktop.h"
#include "media/media.h"
#include "msgdb/msgdb.h"
#include "net/net.h"
#include "store/store.h"
#include "voice/voice.h"

namespace varnela {
namespace {

// One JSON parameter: its key and the reader of its type.
template <class T>
struct Arg {
    const char* key;
    // The reader alone fixes `T`: `Arg{"limit", arg_i64}` is an `Arg<std::int64_t>` without the
    // type being written.
    Result<T> (*read)(const ArgItem&);
};
// Spelled out for compilers without deduction from aggregate initialisation.
template <class T>
Arg(const char*, Result<T> (*)(const ArgItem&)) -> Arg<T>;

// The parameters in the order given; the first that fails is the error and stops the reading.
template <class... T>
Result<std::tuple<T...>> read_args(const Invocation& inv, const Arg<T>&... args) {
    // The slots start empty, so a parameter type needs no default constructor, and those after a
    // failing parameter stay empty.
    std::tuple<std::optional<T>...> values;
    std::optional<Err> err;
    auto read_one = [&](auto& slot, const auto& arg) {
        auto r = arg.read(ArgItem{inv.name, arg.key, inv});
        if (!r) {
            err = fail(r.error());
            return false;
        }
        slot = std::move(*r);
        return true;
    };
    // The fold over `&&` goes left to right and stops at the first false: with three parameters
    // and a bad second one, the third is never read. Its own result is dropped because `err`
    // carries the failure. Without parameters nothing is read and the empty tuple comes back.
    [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(read_one(std::get<I>(values), args) && ...); }
    (std::index_sequence_for<T...>{});
    if (err) return std::move(*err);
    // Every slot is filled once this point is reached, so each optional may be dereferenced; the
    // values are moved out, not copied.
    return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, values);
}

// Reads the parameters, then answers with the body's result through `reply`; the body does not
// run when a parameter is bad.
template <class Answer, class Body, class... T>
void run(Invocation& inv, Answer reply, Body body, const Arg<T>&... args) {
    auto read = read_args(inv, args...);
    if (!read) return respond(inv, invoke_error_from_text(read.error()));
    // The arguments reach the body in the order of the `Arg` list, so the body's parameters must
    // stand in that same order. Body and reply both finish before `run` returns, which is why the
    // bodies may capture `inv` by reference. A body whose answer comes later cannot use `run`.
    reply(inv, std::apply(body, std::move(*read)));
}

// A managed state the application was built without is a programming fault.
template <class S>
S& managed(S* state, const char* name) {
    if (!state) {
        std::fprintf(stderr, "varnela: managed state %s is not registered\n", name);
        // Aborts rather than throws: the guard around every command would turn an exception into a
        // rejection of this one call, and the program would go on without the state.
        std::abort();
    }
    return *state;
}

// The state is looked up at each call, so a missing one ends the program at the first command that
// needs it, not at start.
MsgDb& arg_state_msgdb(const Invocation& inv) { return managed(inv.app.msgdb, "MsgDb"); }
ApiInflight& arg_state_api_inflight(const Invocation& inv) { return managed(inv.app.api_inflight, "ApiInflight"); }
Downloads& arg_state_downloads(const Invocation& inv) { return managed(inv.app.downloads, "Downloads"); }
Uploads& arg_state_uploads(const Invocation& inv) { return managed(inv.app.uploads, "Uploads"); }
VoiceConversions& arg_state_voice_conversions(const Invocation& inv) {
    return managed(inv.app.voice_conversions, "VoiceConversions");
}
MediaStreams& try_state_media_streams(const Invocation& inv) { return managed(inv.app.media_streams, "MediaStreams"); }

// Success for the bodies whose working function returns nothing, so that they too can answer
// through `reply_unit`.
Result<void> done() { return {}; }

}  // namespace

namespace commands {

// Shell, windows and probes.

void idle_ms(Invocation& inv) {
    // The `varnela::` is needed: inside `commands` the bare name would find this command itself.
    // The same holds for the other commands that share their name with the function they call.
    run(inv, reply_u64, [&] { return varnela::idle_ms(inv.app); });
}

void quit_app(Invocation& inv) {
    run(inv, reply_unit, [&] {
        // The answer is sent only after this call has returned.
        varnela::quit_app(inv.app);
        return done();
    });
}

void main_pong(Invocation& inv) {
    // The window is the one that called, taken from the invocation and not from a parameter; the
    // page supplies only the two texts, and either may be null.
    run(
        inv, reply_unit,
        [&](const std::optional<std::string>& title, const std::optional<std::string>& body) {
            varnela::main_pong(inv.app, inv.window_label, title, body);
            return done();
        },
        Arg{"watchdogTitle", arg_opt_string}, Arg{"watchdogBody", arg_opt_string});
}

void update_tray(Invocation& inv) {
    run(
        inv, reply_unit,
        [&](const TrayState& state) {
            varnela::update_tray(inv.app, state);
            return done();
        },
        Arg{"state", arg_tray_state});
}

void request_attention(Invocation& inv) {
    run(inv, reply_unit, [&] {
        varnela::request_attention(inv.app);
        return done();
    });
}

void webview_reload(Invocation& inv) {
    // Here the label is a parameter and not `inv.window_label`, so a window may name another one.
    run(
        inv, reply_unit, [&](const std::string& label) { return varnela::webview_reload(inv.app, label); },
        Arg{"label", arg_string});
}

// A fixed answer: neither the parameters nor the application are looked at.
void os_lock_state(Invocation& inv) { reply_bool(inv, false); }

void screen_share_ready(Invocation& inv) { reply_bool(inv, false); }

void autostart_path_stable(Invocation& inv) {
    run(inv, reply_bool, [] { return Result<bool>(varnela::autostart_path_stable()); });
}

void media_authorization_status(Invocation& inv) {
    run(
        inv, reply_string,
        [](const std::string& target) { return Result<std::string>(varnela::media_authorization_status(target)); },
        Arg{"target", arg_string});
}

void request_media_access(Invocation& inv) {
    run(
        inv, reply_bool, [](const std::string& target) { return Result<bool>(varnela::request_media_access(target)); },
        Arg{"target", arg_string});
}

void open_privacy_settings(Invocation& inv) {
    run(
        inv, reply_unit, [&](const std::string& target) { return varnela::open_privacy_settings(inv.app, target); },
        Arg{"target", arg_string});
}

void screen_share_setup(Invocation& inv) {
    run(inv, reply_string, [&] { return Result<std::string>(varnela::screen_share_setup(inv.app)); });
}

void screen_feature_dump(Invocation& inv) {
    run(inv, reply_string, [&] { return Result<std::string>(varnela::screen_feature_dump(inv.app)); });
}

void screen_capture_decision(Invocation& inv) {
    // The number is read but not used: a call whose `decision` cannot be read is rejected, and any
    // other is answered with null.
    run(
        inv, reply_unit, [](std::int64_t) { return done(); }, Arg{"decision", arg_i64});
}

// Secrets, settings and notifications.

void secret_get(Invocation& inv) {
    // Three outcomes reach the page: the value, null when the call gives none, and a rejection
    // when it fails.
    run(
        inv, reply_opt_string, [&](const std::string& key) { return varnela::secret_get(inv.app, key); },
        Arg{"key", arg_string});
}

void secret_set(Invocation& inv) {
    run(
        inv, reply_unit,
        [&](const std::string& key, const std::string& value) { return varnela::secret_set(inv.app, key, value); },
        Arg{"key", arg_string}, Arg{"value", arg_string});
}

void secret_delete(Invocation& inv) {
    run(
        inv, reply_unit, [&](const std::string& key) { return varnela::secret_delete(inv.app, key); },
        Arg{"key", arg_string});
}

void settings_get(Invocation& inv) {
    run(inv, reply_opt_string, [&] { return varnela::settings_get(inv.app); });
}

void settings_set(Invocation& inv) {
    // The settings travel as one string, which is passed on without being parsed here.
    run(
        inv, reply_unit, [&](const std::string& value) { return varnela::settings_set(inv.app, value); },
        Arg{"value", arg_string});
}

// Hands the toast over and returns: the answer comes from the notification server's thread,
// so a server that does not answer holds no worker.
void notif_show(Invocation& inv) {
    auto read = read_args(inv, Arg{"id", arg_string}, Arg{"title", arg_string}, Arg{"body", arg_string},
                          Arg{"sound", arg_opt_string}, Arg{"action", arg_opt_string});
    if (!read) return respond(inv, invoke_error_from_text(read.error()));
    // These names refer into `read`, not into `inv`, so they stay valid when the payload is
    // cleared and the invocation moves away below.
    auto& [id, title, body, sound, action] = *read;
    // Copied out first because the call below also moves `inv` into the callback, and C++ does not
    // fix the order in which the arguments of a call are evaluated.
    const App app = inv.app;
    // Frees the parsed arguments, which the waiting callback would otherwise keep in memory until
    // the answer comes.
    inv.payload = nlohmann::json();
    // The invocation sits behind a shared pointer, so copies of the callback share one invocation,
    // and the lambda can pass it on as non-const without being `mutable`.
    varnela::notif_show(app, id, title, body, sound, action,
                        [inv = std::make_shared<Invocation>(std::move(inv))](Result<bool> r) { reply_bool(*inv, r); });
}

void notif_remove(Invocation& inv) {
    run(
        inv, reply_unit, [&](const std::vector<std::string>& ids) { return varnela::notif_remove(inv.app, ids); },
        Arg{"ids", arg_string_list});
}

void notif_active(Invocation& inv) {
    run(inv, reply_string_list, [&] { return varnela::notif_active(inv.app); });
}

void notif_earlier(Invocation& inv) {
    run(inv, reply_string_list, [&] { return varnela::notif_earlier(inv.app); });
}

// Files.

void reveal_in_folder(Invocation& inv) {
    run(
        inv, reply_unit, [&](const std::string& path) { return varnela::reveal_in_folder(inv.app, path); },
        Arg{"path", arg_string});
}

void save_to_downloads(Invocation& inv) {
    // Unlike the raw-body commands, this one gets its bytes as a JSON parameter beside the name.
    run(
        inv, reply_string,
        [&](const std::string& name, const Bytes& data) { return varnela::save_to_downloads(inv.app, name, data); },
        Arg{"name", arg_string}, Arg{"data", arg_byte_list});
}

// Reads only a file that the user dropped on the calling window, once per drop.
void read_file_for_upload(Invocation& inv) {
    run(
        inv, reply_raw,
        [&](const std::string& path, const std::optional<std::int64_t>& max_bytes) -> Result<Bytes> {
            // The drop is used up before the file is read, so a failed read needs a new drop. An
            // application without a record of drops refuses every path here, where other missing
            // states abort. The rejection text says in Turkish that the file was not dropped on
            // the window.
            if (!inv.app.dropped || !inv.app.dropped->take(inv.window_label, path))
                return fail("bu dosya pencereye bırakılmadı");
            std::optional<std::uint64_t> limit;
            // 5000 gives a limit of 5000, while null, 0 and negative numbers leave it unset.
            // Without the check, -1 would be cast to 18446744073709551615.
            if (max_bytes && *max_bytes > 0) limit = static_cast<std::uint64_t>(*max_bytes);
            return varnela::read_file_for_upload(path, limit, inv.page_gone());
        },
        Arg{"path", arg_string}, Arg{"maxBytes", arg_opt_i64});
}

// Native requests and host pins.

// Starts the request and returns: the answer comes from the transfer thread when it ends, so a
// server that never answers holds no worker. Where the caller takes pieces, the answer goes to
// it while the body downloads.
void api_fetch(Invocation& inv) {
    auto read =
        read_args(inv, Arg{"method", arg_string}, Arg{"url", arg_string}, Arg{"headers", arg_header_map},
                  Arg{"body", arg_opt_string}, Arg{"followRedirects", arg_bool}, Arg{"cancelId", arg_opt_string});
    if (!read) return respond(inv, invoke_error_from_text(read.error()));
    auto& [method, url, headers, body, follow_redirects, cancel_id] = *read;
    const App app = inv.app;
    // Looked up while `inv` is still whole, and held as a reference: the state must outlive the
    // request, as it belongs to the application and not to this call.
    ApiInflight& inflight = arg_state_api_inflight(inv);
    inv.payload = nlohmann::json();  // the arguments are read; the answer needs none of it
    std::function<void(Bytes)> piece;
    // `piece` stays empty for a caller that takes no pieces, which then gets the bytes only with
    // the final answer. The lambda shares the responder instead of using `inv`, because the
    // invocation moves into the other callback; both end at the same responder, which drops a
    // piece that comes after the answer.
    if (inv.responder && inv.responder->takes_pieces())
        piece = [responder = inv.responder](Bytes bytes) { responder->piece(std::move(bytes)); };
    // Taken before the move: a moved-from `inv` has no responder, and its `page_gone()` would give
    // a token that never fires.
    std::stop_token page_gone = inv.page_gone();
    // The final callback owns the invocation and is `mutable` because `reply_raw` needs it
    // non-const. A failed transfer takes the same way, as a `Result` that holds an error, so the
    // page is answered in both cases.
    varnela::api_fetch_start(
        app, inflight, method, url, headers, std::move(body), follow_redirects, cancel_id,
        [inv = std::move(inv)](Result<Bytes> r) mutable { reply_raw(inv, std::move(r)); }, std::move(piece),
        std::move(page_gone));
}

void api_fetch_cancel(Invocation& inv) {
    // Answers the cancel call itself, with null, and does not report whether the id matched a
    // request. The command list runs it on the delivering thread, so it does not wait for a free
    // worker behind the very requests it is meant to stop.
    run(
        inv, reply_unit,
        [&](const std::string& cancel_id) {
            varnela::api_fetch_cancel(arg_state_api_inflight(inv), cancel_id);
            return done();
        },
        Arg{"cancelId", arg_string});
}

void host_pin_login_target(Invocation& inv) {
    // This command passes on the host alone; setting the session pin and clearing the pins also
    // hand over the application.
    run(
        inv, reply_string, [](const std::string& host) { return varnela::host_pin_login_target(host); },
        Arg{"host", arg_string});
}

void host_pin_session_set(Invocation& inv) {
    run(
        inv, reply_string, [&](const std::string& host) { return varnela::host_pin_session_set(inv.app, host); },
        Arg{"host", arg_string});
}

void host_pin_clear(Invocation& inv) {
    run(inv, reply_unit, [&] {
        varnela::host_pin_clear(inv.app);
        return done();
    });
}

// Transfers.

// Starts the download and returns, like api_fetch: the answer comes from the transfer thread.
void download_to_file(Invocation& inv) {
    // The page chooses `id`; `download_cancel` reads a parameter of the same key to name the
    // download to stop.
    auto read = read_args(inv, Arg{"id", arg_string}, Arg{"url", arg_string}, Arg{"name", arg_string},
                          Arg{"headers", arg_header_map}, Arg{"size", arg_opt_i64});
    if (!read) return respond(inv, invoke_error_from_text(read.error()));
    auto& [id, url, name, headers, size] = *read;
    // The size the file's message names bounds the download; none or 0 when it is not known.
    std::optional<std::uint64_t> expected;
    // Only a size above zero is cast: -1 would otherwise become an enormous bound, and 0 would
    // count as a known size.
    if (size && *size > 0) expected = static_cast<std::uint64_t>(*size);
    const App app = inv.app;
    Downloads& downloads = arg_state_downloads(inv);
    inv.payload = nlohmann::json();
    // As in `api_fetch`, the token has to be taken before the invocation moves into the callback.
    std::stop_token page_gone = inv.page_gone();
    // The callback can end in three ways for the page: a string, null when the result holds none,
    // or a rejection.
    varnela::download_start(
        app, downloads, id, url, name, headers,
        [inv = std::move(inv)](Result<std::optional<std::string>> r) mutable { reply_opt_string(inv, r); },
        std::move(page_gone), expected);
}

void download_cancel(Invocation& inv) {
    run(
        inv, reply_unit,
        [&](const std::string& id) {
            varnela::download_cancel(arg_state_downloads(inv), id);
            return done();
        },
        Arg{"id", arg_string});
}

// Starts the upload and returns; the answer comes from the transfer thread.
void upload_to_url(Invocation& inv) {
    // Takes the payload out of the invocation, so it needs no clearing before the callback keeps
    // `inv`. This step has no error of its own: a request that cannot be used is rejected through
    // the callback, if at all.
    RawRequest request = arg_raw_request(inv);
    const App app = inv.app;
    Uploads& uploads = arg_state_uploads(inv);
    std::stop_token page_gone = inv.page_gone();
    // The request is moved in, so a large body is not copied on its way to the transfer.
    varnela::upload_start(
        app, uploads, std::move(request),
        [inv = std::move(inv)](Result<std::uint64_t> r) mutable { reply_u64(inv, r); }, std::move(page_gone));
}

void upload_cancel(Invocation& inv) {
    // Like the other cancels it runs on the delivering thread and answers null whether or not the
    // id was known.
    run(
        inv, reply_unit,
        [&](const std::string& id) {
            varnela::upload_cancel(arg_state_uploads(inv), id);
            return done();
        },
        Arg{"id", arg_string});
}

// Media cache and media streams.

void media_cache_get(Invocation& inv) {
    // A hit leaves as raw bytes, not as JSON; a failure is still a rejection text.
    run(
        inv, reply_raw,
        [&](const std::string& file_id, const std::optional<std::string>& owner) {
            return varnela::media_cache_get(inv.app, file_id, owner);
        },
        Arg{"fileId", arg_string}, Arg{"owner", arg_opt_string});
}

void media_cache_put(Invocation& inv) {
    // The request can stay a local here, unlike in `upload_to_url`: the cache call gives its
    // result directly, and the answer is sent before this function returns.
    const RawRequest request = arg_raw_request(inv);
    reply_unit(inv, varnela::media_cache_put(inv.app, request));
}

void media_cache_wipe(Invocation& inv) {
    run(inv, reply_unit, [&] { return varnela::media_cache_wipe(inv.app); });
}

void media_cache_stats(Invocation& inv) {
    run(
        inv, reply_record,
        [&](const std::optional<std::string>& owner) { return varnela::media_cache_stats(inv.app, owner); },
        Arg{"owner", arg_opt_string});
}

void media_cache_ensure_owner(Invocation& inv) {
    run(
        inv, reply_unit, [&](const std::string& owner) { return varnela::media_cache_ensure_owner(inv.app, owner); },
        Arg{"owner", arg_string});
}

void media_stream_register(Invocation& inv) {
    run(
        inv, reply_unit,
        [&](const std::string& file_id, const std::string& url, const std::string& auth, const std::string& mime) {
            // Four strings in a row: a swap between this lambda and the `Arg` list below would
            // still compile and, say, pass the authorisation as the address. The page gets its
            // answer only after the registration has returned.
            return varnela::media_stream_register(inv.app, try_state_media_streams(inv), file_id, url, auth, mime);
        },
        Arg{"fileId", arg_string}, Arg{"url", arg_string}, Arg{"auth", arg_string}, Arg{"mime", arg_string});
}

void media_stream_stats(Invocation& inv) {
    // Hands over the whole application instead of going through `managed`, so this command does
    // not itself insist on the state being there.
    run(inv, reply_record, [&] { return Result<nlohmann::ordered_json>(varnela::media_stream_stats(inv.app)); });
}

// Voice notes.

void voice_to_m4a(Invocation& inv) {
    const RawRequest request = arg_raw_request(inv);
    // The conversion runs to its end on the worker that runs this task, and the result is answered
    // from there. The token lets it stop early when the page has gone.
    reply_raw(inv, varnela::voice_to_m4a(inv.app, arg_state_voice_conversions(inv), request, inv.page_gone()));
}

void voice_cancel(Invocation& inv) {
    // Runs on the delivering thread, so it can get through while a conversion keeps its worker
    // busy.
    run(
        inv, reply_unit,
        [&](const std::string& id) {
            varnela::voice_cancel(arg_state_voice_conversions(inv), id);
            return done();
        },
        Arg{"id", arg_string});
}

// Message cache.

void msgdb_open(Invocation& inv) {
    // Opening, wiping and the overall statistics are given the application as well as the `MsgDb`;
    // the other message cache commands work on the `MsgDb` alone.
    run(
        inv, reply_unit,
        [&](const std::string& user_id, const std::string& slug, const std::string& host) {
            return varnela::msgdb_open(inv.app, arg_state_msgdb(inv), user_id, slug, host);
        },
        Arg{"userId", arg_string}, Arg{"slug", arg_string}, Arg{"host", arg_string});
}

void msgdb_wipe(Invocation& inv) {
    run(inv, reply_unit, [&] { return varnela::msgdb_wipe(inv.app, arg_state_msgdb(inv)); });
}

void msgdb_stats(Invocation& inv) {
    // In this command and those below, an `owner` of null is passed on as no value, not as an
    // empty string, so the cache functions can tell the two apart.
    run(
        inv, reply_record,
        [&](const std::optional<std::string>& owner) {
            return varnela::msgdb_stats(inv.app, arg_state_msgdb(inv), owner);
        },
        Arg{"owner", arg_opt_string});
}

void msgdb_upsert(Invocation& inv) {
    // The whole list is read before the body runs, so a list that cannot be read rejects the call
    // before the cache is touched.
    run(
        inv, reply_unit,
        [&](const std::vector<MsgRowIn>& items, const std::optional<std::string>& owner) {
            return varnela::msgdb_upsert(arg_state_msgdb(inv), items, owner);
        },
        Arg{"items", arg_msg_rows}, Arg{"owner", arg_opt_string});
}

void msgdb_range(Invocation& inv) {
    // Both bounds go on as signed numbers just as the page sent them; a reversed or negative range
    // is left to `msgdb_range`.
    run(
        inv, reply_record,
        [&](const std::string& conv_id, std::int64_t from_seq, std::int64_t to_seq,
            const std::optional<std::string>& owner) {
            return varnela::msgdb_range(arg_state_msgdb(inv), conv_id, from_seq, to_seq, owner);
        },
        Arg{"convId", arg_string}, Arg{"fromSeq", arg_i64}, Arg{"toSeq", arg_i64}, Arg{"owner", arg_opt_string});
}

void msgdb_latest_page(Invocation& inv) {
    // `limit` is required and is passed on unchanged, also when it is 0 or negative. The page
    // comes back as a plain list of strings, not as a record.
    run(
        inv, reply_string_list,
        [&](const std::string& conv_id, std::int64_t limit, const std::optional<std::string>& owner) {
            return varnela::msgdb_latest_page(arg_state_msgdb(inv), conv_id, limit, owner);
        },
        Arg{"convId", arg_string}, Arg{"limit", arg_i64}, Arg{"owner", arg_opt_string});
}

void msgdb_get_by_id(Invocation& inv) {
    // A call that finds no row to give answers null instead of a rejection, so the page can tell
    // it from a failure.
    run(
        inv, reply_opt_string,
        [&](const std::string& id, const std::optional<std::string>& owner) {
            return varnela::msgdb_get_by_id(arg_state_msgdb(inv), id, owner);
        },
        Arg{"id", arg_string}, Arg{"owner", arg_opt_string});
}

void msgdb_gaps(Invocation& inv) {
    // The first and last number of a gap reach the page as a two-element array.
    run(
        inv, reply_seq_gaps,
        [&](const std::string& conv_id, const std::optional<std::string>& owner) {
            return varnela::msgdb_gaps(arg_state_msgdb(inv), conv_id, owner);
        },
        Arg{"convId", arg_string}, Arg{"owner", arg_opt_string});
}

void msgdb_conv_stats(Invocation& inv) {
    run(
        inv, reply_record,
        [&](const std::string& conv_id, const std::optional<std::string>& owner) {
            return varnela::msgdb_conv_stats(arg_state_msgdb(inv), conv_id, owner);
        },
        Arg{"convId", arg_string}, Arg{"owner", arg_opt_string});
}

void msgdb_set_backfill_done(Invocation& inv) {
    // The page's key is `done`, while the body says `is_done`, since `done` is the helper above.
    // The flag is passed as a value, so false can be sent as well as true.
    run(
        inv, reply_unit,
        [&](const std::string& conv_id, bool is_done, const std::optional<std::string>& owner) {
            return varnela::msgdb_set_backfill_done(arg_state_msgdb(inv), conv_id, is_done, owner);
        },
        Arg{"convId", arg_string}, Arg{"done", arg_bool}, Arg{"owner", arg_opt_string});
}

void msgdb_purge_conv(Invocation& inv) {
    run(
        inv, reply_unit,
        [&](const std::string& conv_id, const std::optional<std::string>& owner) {
            return varnela::msgdb_purge_conv(arg_state_msgdb(inv), conv_id, owner);
        },
        Arg{"convId", arg_string}, Arg{"owner", arg_opt_string});
}

void msgdb_search(Invocation& inv) {
    // `convId` may be null here, while the other commands for one conversation require it; the
    // search is then given no conversation. `limit` and `offset` are neighbours of the same type,
    // so their order must match in both lists.
    run(
        inv, reply_record,
        [&](const std::string& match_q, const std::optional<std::string>& conv_id, std::int64_t limit,
            std::int64_t offset, const std::optional<std::string>& owner) {
            return varnela::msgdb_search(arg_state_msgdb(inv), match_q, conv_id, limit, offset, owner);
        },
        Arg{"matchQ", arg_string}, Arg{"convId", arg_opt_string}, Arg{"limit", arg_i64}, Arg{"offset", arg_i64},
        Arg{"owner", arg_opt_string});
}

}  // namespace commands
}  // namespace varnela
