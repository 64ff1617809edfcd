#pragma once
// A budget of log lines for messages that outside requests can cause at will: the first lines of
// each window of time are written, later ones only counted, and the next line written reports
// how many were held back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace varnela::loopback {

class LogBudget {
public:
    using Clock = std::chrono::steady_clock;
    LogBudget(std::size_t lines_per_window, Clock::duration window) : lines_(lines_per_window), window_(window) {}

    struct Verdict {
        bool write = false;
        std::uint64_t dropped_before = 0;  // lines held back since the last one written
    };
    // Whether a line may be written at `now`.
    Verdict admit(Clock::time_point now) {
        std::lock_guard lk(mu_);
        if (!started_ || now - window_start_ >= window_) {
            started_ = true;
            window_start_ = now;
            used_ = 0;
        }
        if (used_ >= lines_) {
            ++dropped_;
            return {};
        }
        ++used_;
        Verdict v{true, dropped_};
        dropped_ = 0;
        return v;
    }

private:
    std::mutex mu_;
    const std::size_t lines_;
    const Clock::duration window_;
    bool started_ = false;
    Clock::time_point window_start_{};
    std::size_t used_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace varnela::loopback
