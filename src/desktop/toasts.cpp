#include "desktop/toasts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/platform.h"
#include "core/runtime.h"
#include "core/sys.h"
#include "desktop/deep_link.h"
#include "desktop/desktop.h"
#include "desktop/exe.h"
#include "desktop/windows.h"
#include "store/store.h"

namespace varnela {

namespace {

constexpr std::string_view kMsg = "varnela:msg:", kTask = "varnela:task:", kCall = "varnela:call:";

// What a toast looks like on screen: its kind, urgency and words, hashed so that no text stays
// in memory. Toasts that look alike are one toast on screen (see next_for_server_locked).
using Look = std::uint64_t;

// What this process shows, in the order shown: "group:tag", the server's id and the link. One
// server toast may stand for several identifiers, all of one look.
struct Shown {
    std::string key;
    std::uint32_t server_id;
    std::optional<std::string> link;
    bool earlier = false;        // left on screen by an earlier run
    std::optional<Look> look{};  // none for an earlier run's toast, which nothing joins
    std::string conversation{};
};

std::mutex g_toast_mu;
std::vector<Shown> g_shown;

// A toast not yet with the server, and everyone its answer goes to: a newer toast of the same
// key takes the place of one still waiting.
struct Waiting {
    std::string key;
    Notification note;
    std::optional<std::string> link;
    std::vector<std::function<void(Result<bool>)>> answers;
    Look look = 0;
    std::string conversation{};
};
// Guarded by the toast lock. Only one toast is with the server at a time, so two shows of one
// key never both take the same toast to replace; the lock is not held while the server answers.
std::deque<Waiting> g_waiting;
bool g_with_server = false;
// The key of the toast with the server, and whether it was withdrawn meanwhile: then it is
// closed as soon as the server gives its id, and not recorded.
std::string g_server_key;
bool g_server_withdrawn = false;
// Counts the runs that forget_shown_toasts starts: an answer of an earlier one records nothing.
std::uint64_t g_run = 0;

constexpr const char* kNotAnswering = "Show: the notification server is not answering";
// The record's file, once the first toast command has read it.
bool g_loaded = false;
std::optional<std::filesystem::path> g_record;
// Every identifier the earlier runs' record named when this run read it, withdrawn since or not:
// they were announced, whatever the page managed to note of it before that run ended.
std::vector<std::string> g_earlier_keys;

constexpr const char* kRecordFile = "shown-notifications.json";
// Where a write of the record goes when the change came on the main thread (the server's
// closing report): the runtime of the handle the record was read with.
Runtime* g_record_runtime = nullptr;
// Counts the record's states as they are made (toast lock held), so that of two writes that
// cross, the later state stays on disk.
std::uint64_t g_record_serial = 0;

// The record's text after a change, with its place in the order of changes.
struct RecordWrite {
    std::filesystem::path path;
    std::string text;
    std::uint64_t serial = 0;
};
// Serialises the record's writes; the toast lock is never held while the disk works.
std::mutex g_write_mu;
std::uint64_t g_record_written = 0;

// Reads what earlier runs left on screen, once per run (toast lock held). Toast texts never go
// into the file: only the identifier's group and tag, the server's id and the link.
void load_locked(const App& app) {
    if (app.runtime) g_record_runtime = app.runtime;
    if (g_loaded) return;
    g_loaded = true;
    auto dir = local_app_dir(app);
    if (!dir) return;
    g_record = *dir / kRecordFile;
    auto text = read_whole_file(*g_record);
    if (!text || !*text) return;
    auto list = nlohmann::json::parse(**text, nullptr, false);
    if (!list.is_array()) return;
    std::vector<Shown> earlier;
    for (const auto& e : list) {
        if (!e.is_object() || !e.value("key", nlohmann::json()).is_string() ||
            !e.value("id", nlohmann::json()).is_number_unsigned())
            continue;
        Shown s{e["key"].get<std::string>(), e["id"].get<std::uint32_t>(), std::nullopt, true};
        if (auto link = e.find("link"); link != e.end() && link->is_string()) s.link = link->get<std::string>();
        g_earlier_keys.push_back(s.key);
        earlier.push_back(std::move(s));
    }
    g_shown.insert(g_shown.begin(), earlier.begin(), earlier.end());
}

// The record as it stands after a change (toast lock held); none before it has a file.
std::optional<RecordWrite> record_locked() {
    if (!g_record) return std::nullopt;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : g_shown) {
        nlohmann::json e = {{"key", s.key}, {"id", s.server_id}};
        if (s.link) e["link"] = *s.link;
        list.push_back(std::move(e));
    }
    return RecordWrite{*g_record, list.dump(), ++g_record_serial};
}

// Writes a state of the record unless a later one is on disk already (toast lock not held); a
// failed write only loses the record.
void write_record(const std::optional<RecordWrite>& record) {
    if (!record) return;
    std::lock_guard lk(g_write_mu);
    if (record->serial <= g_record_written) return;
    g_record_written = record->serial;
    std::error_code ec;
    std::filesystem::create_directories(record->path.parent_path(), ec);
    if (auto w = write_atomic(record->path, record->text); !w)
        std::fprintf(stderr, "[toasts] record of shown toasts not written: %s\n", w.error().c_str());
}

std::string key_of(const ToastTarget& t) { return t.group + ":" + t.tag; }

Look look_of(const ToastTarget& t, const Notification& n) {
    std::string parts = t.group;
    for (const std::string* part : {&n.category, &n.title, &n.body}) parts += '\x1f' + *part;
    parts += static_cast<char>(n.urgency);
    return fnv1a64(parts);
}

// Whether another identifier still stands for this server toast (toast lock held).
bool shared_locked(std::uint32_t server_id) {
    return std::any_of(g_shown.begin(), g_shown.end(), [&](const Shown& s) { return s.server_id == server_id; });
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::optional<MsgToast> parse_msg_toast_id(std::string_view rest) {
    auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view seq = rest.substr(colon + 1);
    if (!seq.empty() && seq.front() == '+') seq.remove_prefix(1);
    if (seq.empty() || !std::all_of(seq.begin(), seq.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(seq.data(), seq.data() + seq.size(), v);
    if (ec != std::errc() || end != seq.data() + seq.size() || v == 0) return std::nullopt;
    return MsgToast{std::string(rest.substr(0, colon)), v};
}

std::optional<TaskToast> parse_task_toast_id(std::string_view rest) {
    auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
    return TaskToast{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::size_t utf16_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

std::string toast_tag(std::string_view tag) {
    if (utf16_length(tag) <= 64) return std::string(tag);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(tag)));
    return std::string("h:") + hex;
}

std::optional<ToastTarget> toast_target(std::string_view id) {
    ToastTarget t;
    std::string_view rest;
    if (starts_with(id, kCall)) {
        rest = id.substr(kCall.size());
        t.group = "varnela:call";
        t.link = "varnela://calls";
        t.category = "call";
        if (starts_with(rest, "ring:")) {
            t.category = "call.incoming";
            t.urgency = Notification::Urgency::Critical;
            t.persistent = true;
        } else if (starts_with(rest, "missed:")) {
            t.category = "call.unanswered";
        }
    } else if (starts_with(id, kTask)) {
        rest = id.substr(kTask.size());
        t.group = "varnela:task";
        t.category = "im";
        if (auto task = parse_task_toast_id(rest)) {
            t.link = "varnela://task/" + task->conv + "/" + task->task;
            t.conversation = task->conv;
        }
    } else if (starts_with(id, kMsg)) {
        rest = id.substr(kMsg.size());
        t.group = "varnela:msg";
        t.category = "im.received";
        if (auto msg = parse_msg_toast_id(rest)) {
            t.link = "varnela://chat/" + msg->conv + "/" + std::to_string(msg->seq);
            t.conversation = msg->conv;
        }
    } else {
        return std::nullopt;
    }
    t.tag = toast_tag(rest);
    return t;
}

std::string markup_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string open_caption(std::string_view language) {
    std::string primary(language.substr(0, language.find_first_of("-_")));
    for (char& c : primary)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (primary == "en") return "Open";
    if (primary == "fr") return "Ouvrir";
    if (primary == "ru") return "Открыть";
    return "Aç";
}

bool sound_asked(const std::optional<std::string>& sound) {
    if (!sound) return false;
    // White space as Unicode has it: the ASCII kinds, NEL, NBSP and the spaces of U+1680,
    // U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
    const std::string& s = *sound;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            ++i;
            continue;
        }
        auto next = [&](std::string_view seq) { return s.compare(i, seq.size(), seq) == 0 ? seq.size() : 0; };
        std::size_t n = 0;
        for (std::string_view ws : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
            if ((n = next(ws))) break;
        if (!n && s.compare(i, 2, "\xE2\x80") == 0 && i + 2 < s.size() &&
            static_cast<unsigned char>(s[i + 2]) >= 0x80 && static_cast<unsigned char>(s[i + 2]) <= 0x8A)
            n = 3;
        if (!n) return true;
        i += n;
    }
    return false;
}

bool has_toast_identity(const std::optional<std::filesystem::path>& exe) {
    if (!exe || !exe->has_parent_path()) return false;
    std::filesystem::path dir = exe->parent_path();
    std::string last = dir.filename().string(), before = dir.parent_path().filename().string();
    return !(before == "target" && (last == "debug" || last == "release"));
}

void forget_shown_toasts() {
    std::lock_guard lk(g_toast_mu);
    g_shown.clear();
    g_earlier_keys.clear();
    g_loaded = false;
    g_record.reset();
    g_record_runtime = nullptr;
    g_waiting.clear();
    g_with_server = false;
    ++g_run;
}

void withdraw_earlier_toasts(const App& app) {
    if (!has_toast_identity(running_exe())) return;
    std::vector<std::uint32_t> ids;
    std::optional<RecordWrite> record;
    {
        std::lock_guard lk(g_toast_mu);
        load_locked(app);
        for (const auto& s : g_shown)
            // One toast may have stood for several identifiers: it is closed once.
            if (s.earlier && std::find(ids.begin(), ids.end(), s.server_id) == ids.end()) ids.push_back(s.server_id);
        if (std::erase_if(g_shown, [](const Shown& s) { return s.earlier; })) record = record_locked();
    }
    write_record(record);
    if (!app.platform) return;
    // By id alone: the server knows them by it whoever showed them.
    for (std::uint32_t id : ids) app.platform->close_notification(id);
}

void toast_closed(std::uint32_t server_id) {
    std::optional<RecordWrite> record;
    Runtime* runtime = nullptr;
    {
        std::lock_guard lk(g_toast_mu);
        if (std::erase_if(g_shown, [&](const Shown& s) { return s.server_id == server_id; })) record = record_locked();
        runtime = g_record_runtime;
    }
    if (!record) return;
    // The report comes to the main thread, which serves every window: the disk waits elsewhere.
    if (!runtime) return write_record(record);
    runtime->spawn_blocking([record = std::move(record)] { write_record(record); });
}

void toast_clicked(const App& app, std::uint32_t server_id) {
    std::optional<std::string> link;
    std::optional<std::string> conversation;
    bool several = false;
    {
        std::lock_guard lk(g_toast_mu);
        for (const auto& s : g_shown) {
            if (s.server_id != server_id) continue;
            if (conversation && *conversation != s.conversation) several = true;
            conversation = s.conversation;
            link = s.link;
        }
    }
    // A toast that stands for several chats says nothing of which: the main window comes up with
    // its list, where each of them shows as unread. Of one chat, the newest toast's link.
    if (several) return show_main_window(app);
    if (link) accept_link(app, *link);
}

namespace {

void answer_all(std::vector<std::function<void(Result<bool>)>>& answers, const Result<bool>& r) {
    for (auto& answer : answers) answer(r);
}

// Takes the next waiting toast to the server, if none is there (toast lock held); the caller
// sends what it gets once the lock is let go.
std::optional<Waiting> next_for_server_locked() {
    if (g_with_server || g_waiting.empty()) return std::nullopt;
    Waiting next = std::move(g_waiting.front());
    g_waiting.pop_front();
    g_with_server = true;
    g_server_key = next.key;
    g_server_withdrawn = false;
    // A toast with the same group and tag replaces the one shown before. Else one that looks like a
    // toast on screen (masked messages of two chats say the same) replaces it on purpose and
    // joins it: a server that stacks duplicates would close the earlier one, and with it its
    // click, and one that does not would show the same words twice.
    for (const auto& s : g_shown)
        if (s.key == next.key) next.note.replaces = s.server_id;
    if (!next.note.replaces)
        for (const auto& s : g_shown)
            if (s.look == next.look) next.note.replaces = s.server_id;
    return next;
}

void send_to_server(const App& app, std::optional<Waiting> toast);

// The server's answer to the toast it has: recorded and answered, then the next one goes.
void server_answered(const App& app, Waiting toast, std::uint64_t run, const Result<std::uint32_t>& shown) {
    std::optional<Waiting> next;
    std::optional<RecordWrite> record;
    bool withdrawn = false, shared = false;
    {
        std::lock_guard lk(g_toast_mu);
        if (run == g_run) {
            withdrawn = g_server_withdrawn;
            // The server's toast now shows this one: of those it stood for, only the ones this
            // toast joined on purpose (it replaced their toast, and looks the same) are still on
            // screen; any other under that id is a toast the server has let go.
            if (shown && !withdrawn) {
                const bool joined = toast.note.replaces == *shown;
                std::erase_if(g_shown, [&](const Shown& s) {
                    return s.key == toast.key || (s.server_id == *shown && (!joined || s.look != toast.look));
                });
                g_shown.push_back({toast.key, *shown, toast.link, false, toast.look, toast.conversation});
                record = record_locked();
            }
            shared = shown && withdrawn && shared_locked(*shown);
            g_with_server = false;
            next = next_for_server_locked();
        }
    }
    write_record(record);
    if (shown && withdrawn && !shared) app.platform->close_notification(*shown);
    answer_all(toast.answers, shown || withdrawn ? Result<bool>(true) : Result<bool>(fail("Show: " + shown.error())));
    send_to_server(app, std::move(next));
}

void send_to_server(const App& app, std::optional<Waiting> toast) {
    if (!toast) return;
    std::uint64_t run = 0;
    {
        std::lock_guard lk(g_toast_mu);
        run = g_run;
    }
    const Notification note = toast->note;
    app.platform->show_notification_async(
        note, [app, run, toast = std::make_shared<Waiting>(std::move(*toast))](Result<std::uint32_t> shown) {
            server_answered(app, std::move(*toast), run, shown);
        });
}

}  // namespace

void notif_show(const App& app, const std::string& id, const std::string& title, const std::string& body,
                const std::optional<std::string>& sound, const std::optional<std::string>& action,
                std::function<void(Result<bool>)> done) {
    if (!has_toast_identity(running_exe())) return done(false);
    auto target = toast_target(id);
    if (!target) return done(false);
    if (!app.platform) return done(fail("Show: no notification server"));
    Notification n{title, body, sound_asked(sound), 0, target->link.has_value(), {}};
    n.category = target->category;
    n.urgency = target->urgency;
    n.persistent = target->persistent;
    // Without a caption from the page, the one of the default language.
    n.action_label = action && !action->empty() ? *action : open_caption("");
    std::vector<std::function<void(Result<bool>)>> refused;
    std::optional<Waiting> next;
    {
        std::lock_guard lk(g_toast_mu);
        load_locked(app);
        const std::string key = key_of(*target);
        auto same = std::find_if(g_waiting.begin(), g_waiting.end(), [&](const Waiting& w) { return w.key == key; });
        if (same != g_waiting.end()) {
            same->look = look_of(*target, n);
            same->note = std::move(n);
            same->link = target->link;
            same->answers.push_back(std::move(done));
            return;
        }
        if (g_waiting.size() >= kMaxWaitingToasts) {
            refused = std::move(g_waiting.front().answers);
            g_waiting.pop_front();
        }
        const Look look = look_of(*target, n);
        Waiting w{key, std::move(n), target->link, {}, look, target->conversation};
        w.answers.push_back(std::move(done));
        g_waiting.push_back(std::move(w));
        next = next_for_server_locked();
    }
    answer_all(refused, Result<bool>(fail(kNotAnswering)));
    send_to_server(app, std::move(next));
}

Result<std::vector<std::string>> notif_active(const App& app) {
    std::vector<std::string> out;
    if (!has_toast_identity(running_exe())) return out;
    std::lock_guard lk(g_toast_mu);
    load_locked(app);
    for (const auto& s : g_shown) out.push_back(s.key);
    return out;
}

Result<std::vector<std::string>> notif_earlier(const App& app) {
    if (!has_toast_identity(running_exe())) return std::vector<std::string>{};
    std::lock_guard lk(g_toast_mu);
    load_locked(app);
    return g_earlier_keys;
}

Result<void> notif_remove(const App& app, const std::vector<std::string>& ids) {
    if (!has_toast_identity(running_exe())) return {};
    std::vector<std::function<void(Result<bool>)>> withdrawn;
    for (const auto& id : ids) {
        auto target = toast_target(id);
        if (!target) continue;
        std::optional<std::uint32_t> server_id;
        std::optional<RecordWrite> record;
        {
            std::lock_guard lk(g_toast_mu);
            load_locked(app);
            std::string key = key_of(*target);
            for (const auto& s : g_shown)
                if (s.key == key) server_id = s.server_id;
            if (std::erase_if(g_shown, [&](const Shown& s) { return s.key == key; })) record = record_locked();
            // A toast that stands for other identifiers too stays on screen for them.
            if (server_id && shared_locked(*server_id)) server_id.reset();
            // A toast still waiting is withdrawn before it is shown; its callers take it as shown
            // and withdrawn, so none of them shows it another way.
            if (g_with_server && g_server_key == key) g_server_withdrawn = true;
            for (auto w = g_waiting.begin(); w != g_waiting.end();) {
                if (w->key != key) {
                    ++w;
                    continue;
                }
                withdrawn.insert(withdrawn.end(), std::make_move_iterator(w->answers.begin()),
                                 std::make_move_iterator(w->answers.end()));
                w = g_waiting.erase(w);
            }
        }
        write_record(record);
        if (server_id && app.platform) app.platform->close_notification(*server_id);
    }
    answer_all(withdrawn, Result<bool>(true));
    return {};
}

}  // namespace varnela
