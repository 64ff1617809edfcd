/*
 * Stands in for the desktop in tests: calls made through the App from app() land in public vectors
 * that a test reads afterwards, while fields set beforehand choose what those calls answer.
 * Asynchronous toasts end in the same path as synchronous ones, either at once or when
 * answer_held() releases them. One mutex guards events and toasts; the other records are written
 * without it.
 */
#pragma once
// A Platform that records what the desktop integration asks of it.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/platform.h"

namespace varnela::testing {

class FakePlatform : public Platform {
public:
    struct Event {
        std::string target;  // "*" for every window
        std::string name;
        nlohmann::json payload;
        bool operator==(const Event&) const = default;
    };

    void emit(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lk(mu);
        events.push_back({"*", event, payload});
    }
    void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lk(mu);
        events.push_back({label, event, payload});
    }
    void request_exit(int code) override { exits.push_back(code); }
    bool window_exists(const std::string& label) override { return windows.count(label) > 0; }
    // A window must both exist and be absent from `loading`: with the defaults "main" counts as
    // loaded, while an unknown label does not.
    bool page_loaded(const std::string& label) override {
        std::lock_guard lk(mu);
        return windows.count(label) > 0 && !loading.count(label);
    }
    bool window_visible(const std::string& label) override { return visible.count(label) > 0; }
    void focus_window(const std::string& label) override { focused.push_back(label); }
    void request_window_attention(const std::string& label) override { attention.push_back(label); }
    // An empty error string means success. A refused call leaves no record, so `reloaded` lists
    // successful reloads only; notifications and settings pages follow the same rule.
    Result<void> reload_window(const std::string& label) override {
        if (!reload_error.empty()) return fail(reload_error);
        reloaded.push_back(label);
        return {};
    }
    Result<void> set_tray_menu(const std::vector<MenuEntry>& m) override {
        if (!has_tray) return fail("no tray icon");
        menus.push_back(m);
        return {};
    }
    void set_unread_mark(std::uint32_t unread) override { marks.push_back(unread); }
    Result<std::uint32_t> show_notification(const Notification& n) override {
        std::lock_guard lk(mu);
        if (!notify_error.empty()) return fail(notify_error);
        shown.push_back(n);
        // A replacing toast keeps the id it names and uses up no new one: after ids 1 and 2,
        // replacing 1 returns 1 and the next new toast gets 3.
        return n.replaces ? n.replaces : next_id++;
    }
    // With `hold_notes`, a server that keeps each toast until the test answers it.
    void show_notification_async(const Notification& n, std::function<void(Result<std::uint32_t>)> done) override {
        std::unique_lock lk(mu);
        if (!hold_notes) {
            // show_notification() takes `mu` again and std::mutex is not recursive, so holding it
            // here would deadlock. The callback also runs unlocked and may call back into the
            // fake.
            lk.unlock();
            return done(show_notification(n));
        }
        held.emplace_back(n, std::move(done));
    }
    // Answers the oldest held toast as the server would: with `error`, else with its id.
    void answer_held(const std::string& error = {}) {
        // At least one toast must be held. It leaves the queue before `done` runs, since the
        // callback may hand over the next toast, which is appended to `held`. With an error
        // nothing reaches `shown` and no id is used.
        std::unique_lock lk(mu);
        auto [n, done] = std::move(held.front());
        held.erase(held.begin());
        lk.unlock();
        done(error.empty() ? show_notification(n) : Result<std::uint32_t>(fail(error)));
    }
    std::vector<std::string> held_titles() {
        std::lock_guard lk(mu);
        std::vector<std::string> out;
        for (const auto& h : held) out.push_back(h.first.title);
        return out;
    }
    void close_notification(std::uint32_t id) override { closed.push_back(id); }
    Result<void> open_settings_page(const std::string& page) override {
        if (!page_error.empty()) return fail(page_error);
        pages.push_back(page);
        return {};
    }
    std::vector<std::string> deep_link_schemes() override { return {"varnela"}; }

    App app() {
        App a;
        // The App points at this object, so the fake must outlive it.
        a.platform = this;
        return a;
    }
    std::vector<Event> take_events() {
        std::lock_guard lk(mu);
        // Empties the list, so each call returns only what was emitted since the previous one.
        return std::exchange(events, {});
    }
    std::vector<Notification> shown_copy() {
        std::lock_guard lk(mu);
        return shown;
    }

    std::mutex mu;
    std::set<std::string> windows{"main", "login", "settings", "call-compact", "call-video", "call-toast"};
    std::set<std::string> visible;
    std::set<std::string> loading;  // windows whose pages have not finished loading yet
    bool has_tray = true;
    std::string reload_error, notify_error, page_error;
    std::vector<Event> events;
    std::vector<int> exits;
    std::vector<std::string> focused, attention, reloaded, pages;
    std::vector<std::vector<MenuEntry>> menus;
    std::vector<std::uint32_t> marks;
    std::vector<Notification> shown;
    std::vector<std::uint32_t> closed;
    // Starts at 1 because 0 in `replaces` means a new toast.
    std::uint32_t next_id = 1;
    bool hold_notes = false;
    std::vector<std::pair<Notification, std::function<void(Result<std::uint32_t>)>>> held;
};

}  // namespace varnela::testing
