#pragma once
// What the core asks of the desktop it runs on. The Qt shell implements it for real; the
// headless command harness implements it without windows. Methods may be called from any
// thread unless they say otherwise. Everything past emit and request_exit has a default that
// stands for a desktop without that facility.
#include <nlohmann/json.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace varnela {

// One entry of the tray menu as the desktop draws it.
struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;  // what a choice reports; empty for separators
    std::string caption;
    bool enabled = true;
    std::vector<MenuEntry> children;  // a submenu's entries
};

// A system notification. The body is plain text; the desktop escapes it where its
// notification server reads markup.
struct Notification {
    std::string title;
    std::string body;
    bool sound = false;          // false: ask the server for silence
    std::uint32_t replaces = 0;  // the server id of a notification this one replaces
    bool clickable = false;      // a click reports back through the toast record
    std::string action_label;    // the caption of the click action, in the interface language
    std::string category{};      // the freedesktop category ("im.received"); empty for none
    enum class Urgency : std::uint8_t { Low = 0, Normal = 1, Critical = 2 } urgency = Urgency::Normal;
    bool persistent = false;  // stays until it is withdrawn: the server's time-out does not close it
};

class Platform {
public:
    virtual ~Platform() = default;
    // Delivers an event to every web view.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    // Asks the event loop to end the process with this exit code.
    virtual void request_exit(int code) = 0;

    // Delivers an event to the web view of one window.
    virtual void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
        emit(event, payload);
    }

    // Windows by label. window_exists may be called from any thread; the others run on the main
    // thread.
    virtual bool window_exists(const std::string& label) { return false; }
    // Whether the window's page has finished loading once, so that something in it can answer
    // (any thread).
    virtual bool page_loaded(const std::string& label) { return window_exists(label); }
    // A window whose visibility cannot be read counts as not visible.
    virtual bool window_visible(const std::string& label) { return false; }
    // Brings the window to the front with the input focus; failures are the desktop's.
    virtual void focus_window(const std::string& label) {}
    // Asks the desktop to draw the user's attention to the window (urgent kind).
    virtual void request_window_attention(const std::string& label) {}
    // Loads the window's page again.
    virtual Result<void> reload_window(const std::string& label) { return fail("no web view"); }

    // The tray icon's menu (main thread); fails when there is no tray icon.
    virtual Result<void> set_tray_menu(const std::vector<MenuEntry>& menu) { return fail("no tray icon"); }
    // Shows the unread mark (attention icon and dock count) when unread > 0, else clears it.
    virtual void set_unread_mark(std::uint32_t unread) {}

    // Shows a notification and answers the server's id for it.
    virtual Result<std::uint32_t> show_notification(const Notification& n) { return fail("no notification server"); }
    // The same without waiting: `done` runs once with the answer, on whichever thread has it
    // (here, when the desktop answers at once). A server that does not answer holds no thread.
    virtual void show_notification_async(const Notification& n, std::function<void(Result<std::uint32_t>)> done) {
        done(show_notification(n));
    }
    // Withdraws a notification this process showed; failures are ignored.
    virtual void close_notification(std::uint32_t id) {}

    // Milliseconds since the last input in the session.
    virtual Result<std::uint64_t> idle_ms() { return fail("GetLastInputInfo failed"); }
    // Opens the desktop's settings page "camera", "microphone" or "notifications": starts the
    // desktop's settings program and waits until it has started, so it is called off the main thread.
    virtual Result<void> open_settings_page(const std::string& page) { return fail("no settings page for " + page); }
    // The URL schemes whose links the program takes, in the configuration's order.
    virtual std::vector<std::string> deep_link_schemes() { return {}; }
};

}  // namespace varnela
