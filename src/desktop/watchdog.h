#pragma once
// The main web view watchdog: a thread that pings `main` (once its page has loaded) every cycle and
// warns once when three cycles in a row go unanswered. Display-free.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/result.h"

namespace varnela {

// The per-silence bookkeeping of the watchdog thread.
class WatchdogCycles {
public:
    enum class Outcome { Nothing, Warn, Recovered };
    // A cycle in which `main` did not exist or its page had not finished loading yet.
    void no_window() { missed_ = 0; }
    // A cycle that pinged `main`; `answered` when the pong counter moved meanwhile.
    Outcome finished(bool answered);
    std::uint32_t missed() const { return missed_; }

private:
    std::uint32_t missed_ = 0;
    bool warned_ = false;
};

// "[bekçi] main webview 3 turdur yanıt vermiyor (180 sn) — kullanıcı uyarıldı"
std::string watchdog_warning_line(std::uint32_t missed);

// The pong counter and the texts the page last supplied.
std::uint64_t watchdog_pongs();
// The stored (title, body), else the built-in Turkish texts.
std::pair<std::string, std::string> watchdog_texts();

// Shows the "not responding" notification; a failure is logged.
void warn_main_unresponsive(const App& app);

// Starts the detached watchdog thread; the error is the system's when it cannot start.
Result<void> spawn_watchdog(const App& app, std::chrono::milliseconds cycle = std::chrono::seconds(60));

}  // namespace varnela
