/*
 * Detects when main's page stops answering and warns the user outside that page. A detached thread
 * pings main, sleeps one cycle and checks whether main_pong has moved the counter meanwhile.
 * WatchdogCycles turns the answers into at most one warning per silence and one recovery line. The
 * counter is atomic and the warning texts have their own lock, because the loop shares both with
 * main_pong's callers.
 */
#include "desktop/watchdog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/platform.h"
#include "desktop/desktop.h"

namespace varnela {

namespace {

std::atomic<std::uint64_t> g_pongs{0};
std::mutex g_texts_mu;
// Guarded by g_texts_mu; empty until a pong brings both a title and a body.
std::optional<std::pair<std::string, std::string>> g_texts;

void log_line(const std::string& text) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Takes its own copy of the app, since the detached thread outlives the call that started it.
[[noreturn]] void watchdog_loop(App app, std::chrono::milliseconds cycle) {
    WatchdogCycles cycles;
    for (;;) {
        // Read before the ping goes out: read afterwards, a quick answer could already be counted
        // and the cycle would pass for a missed one.
        std::uint64_t before = g_pongs.load();
        // Until main's page has loaded there is nobody to answer: the cycle does not count.
        if (!app.platform || !app.platform->page_loaded("main")) {
            std::this_thread::sleep_for(cycle);
            cycles.no_window();
            continue;
        }
        app.platform->emit_to("main", "app:ping", nullptr);
        std::this_thread::sleep_for(cycle);
        switch (cycles.finished(g_pongs.load() != before)) {
            case WatchdogCycles::Outcome::Warn:
                log_line(watchdog_warning_line(cycles.missed()));
                warn_main_unresponsive(app);
                break;
            case WatchdogCycles::Outcome::Recovered: log_line("[bekçi] main webview yeniden yanıt veriyor"); break;
            case WatchdogCycles::Outcome::Nothing: break;
        }
    }
}

}  // namespace

// Two misses in a row yield Nothing, the third Warn, later ones Nothing while warned_ holds. The
// next answer yields Recovered and restarts the count; after only two misses it yields Nothing.
WatchdogCycles::Outcome WatchdogCycles::finished(bool answered) {
    if (answered) {
        bool was_warned = warned_;
        missed_ = 0;
        warned_ = false;
        return was_warned ? Outcome::Recovered : Outcome::Nothing;
    }
    ++missed_;
    if (missed_ >= 3 && !warned_) {
        warned_ = true;
        return Outcome::Warn;
    }
    return Outcome::Nothing;
}

// Counts 60 seconds per missed cycle, so 3 misses read as 180.
std::string watchdog_warning_line(std::uint32_t missed) {
    return "[bekçi] main webview " + std::to_string(missed) + " turdur yanıt vermiyor (" +
           std::to_string(std::uint64_t(missed) * 60) + " sn) — kullanıcı uyarıldı";
}

std::uint64_t watchdog_pongs() { return g_pongs.load(); }

std::pair<std::string, std::string> watchdog_texts() {
    std::lock_guard lk(g_texts_mu);
    if (g_texts) return *g_texts;
    return {"Varnela yanıt vermiyor", "Bildirimler durmuş olabilir — uygulamayı yeniden başlatın."};
}

void warn_main_unresponsive(const App& app) {
    auto [title, body] = watchdog_texts();
    auto shown = app.platform ? app.platform->show_notification(Notification{title, body, true, 0, false, {}})
                              : Result<std::uint32_t>(fail("no notification server"));
    if (!shown) log_line("[bekçi] uyarı bildirimi gösterilemedi: " + shown.error());
}

void main_pong(const App&, const std::string& window_label, const std::optional<std::string>& title,
               const std::optional<std::string>& body) {
    // Only the page of main answers for main; another window's call is no sign of its life.
    if (window_label != "main") return;
    // Counted before the texts are looked at, so a pong without them is still a sign of life.
    g_pongs.fetch_add(1);
    if (title && body && !title->empty() && !body->empty()) {
        std::lock_guard lk(g_texts_mu);
        g_texts.emplace(*title, *body);
    }
}

Result<void> spawn_watchdog(const App& app, std::chrono::milliseconds cycle) {
    try {
        // The loop never returns, so the thread is detached, not joined; a thread that cannot
        // start throws, which becomes a failed result.
        std::thread(watchdog_loop, app, cycle).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace varnela
