// Stalled requests against a healthy one: N api_fetch calls to a server route that never answers
// stay in flight while healthy api_fetch calls are timed, against the same healthy calls with
// nothing stalled, interleaved round by round in one run. Also the CPU time, memory and threads
// that the stalled requests cost, per request.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory in KiB, and threads of the process.
long rss_kib() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
long threads() {
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

struct Spread {
    double median, low, high;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int stalled_count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = 3, healthy_per_round = 15;
    // Each stalled request holds a socket here and one in the server.
    rlimit fds{};
    ::getrlimit(RLIMIT_NOFILE, &fds);
    fds.rlim_cur = fds.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &fds);
    ::setenv("VARNELA_SERVICE_DOMAINS", ".varnela.test,.store.test", 1);
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("no_proxy", "*", 1);

    varnela::testing::TestServer server;
    varnela::testing::TempHome home;
    varnela::App app;
    varnela::ApiInflight inflight;
    const std::string healthy = server.url("acme.varnela.test", "/status/200");
    const std::string stall = server.url("acme.varnela.test", "/stall");

    auto one_healthy = [&] {
        auto t0 = Clock::now();
        auto r = varnela::api_fetch(app, inflight, "GET", healthy, {}, std::nullopt, false, std::nullopt);
        if (!r) {
            std::fprintf(stderr, "healthy request failed: %s\n", r.error().c_str());
            std::exit(1);
        }
        return ms_since(t0);
    };
    one_healthy();  // the first connection and TLS session

    std::vector<double> idle_ms, loaded_ms, cpu_per, kib_per, setup_ms;
    long thread_delta = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < healthy_per_round; ++i) idle_ms.push_back(one_healthy());

        server.clear_log();
        std::atomic<int> ended{0};
        const double cpu0 = cpu_seconds();
        const long rss0 = rss_kib(), threads0 = threads();
        const auto t0 = Clock::now();
        for (int i = 0; i < stalled_count; ++i)
            varnela::api_fetch_start(app, inflight, "GET", stall, {}, std::nullopt, false, std::string("stalled"),
                                     [&ended](varnela::Result<varnela::Bytes>) { ended.fetch_add(1); });
        while (server.log().size() < static_cast<std::size_t>(stalled_count) && ms_since(t0) < 120000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        setup_ms.push_back(ms_since(t0));
        // Held for a while: what the stalled requests cost once they wait.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = 0; i < healthy_per_round; ++i) loaded_ms.push_back(one_healthy());
        cpu_per.push_back((cpu_seconds() - cpu0) * 1e6 / stalled_count);
        kib_per.push_back(static_cast<double>(rss_kib() - rss0) / stalled_count);
        thread_delta = std::max(thread_delta, threads() - threads0);

        for (int i = 0; i < stalled_count; ++i) varnela::api_fetch_cancel(inflight, "stalled");
        while (ended.load() < stalled_count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    auto idle = spread(idle_ms), loaded = spread(loaded_ms), cpu = spread(cpu_per), kib = spread(kib_per),
         setup = spread(setup_ms);
    std::printf("healthy api_fetch, nothing stalled:       median %.2f ms (%.2f .. %.2f), %zu calls\n", idle.median,
                idle.low, idle.high, idle_ms.size());
    std::printf("healthy api_fetch, %d stalled in flight: median %.2f ms (%.2f .. %.2f), %zu calls; ratio %.2fx\n",
                stalled_count, loaded.median, loaded.low, loaded.high, loaded_ms.size(), loaded.median / idle.median);
    std::printf("all %d stalled requests at the server after: median %.0f ms (%.0f .. %.0f)\n", stalled_count,
                setup.median, setup.low, setup.high);
    std::printf("per stalled request: CPU %.1f us (%.1f .. %.1f), memory %.1f KiB (%.1f .. %.1f); threads added: %ld\n",
                cpu.median, cpu.low, cpu.high, kib.median, kib.low, kib.high, thread_delta);
    return 0;
}
