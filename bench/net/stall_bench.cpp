// Stalled transfers against healthy ones: N api_fetch calls, downloads or media block fetches to a
// server route that never answers stay in flight while a healthy api_fetch and a healthy download
// are timed, against the same healthy calls with nothing stalled, interleaved round by round in
// one run. Also the CPU time, memory and threads that the stalled transfers cost, per transfer.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/states.h"
#include "media/internal.h"
#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// User plus system time of the whole process, every thread included, so a difference of two
// readings also counts work done on background threads.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory in KiB, and threads of the process.
long rss_kib() {
    std::ifstream in("/proc/self/statm");
    // The first two fields of statm are the total and the resident size, both counted in pages.
    // With 4096-byte pages each page is 4 KiB, so 100 resident pages give 400.
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
long threads() {
    long n = 0;
    // The kernel lists one directory here per live thread, the calling one included.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

struct Spread {
    double median, low, high;
};
// Takes its own copy, so sorting leaves the caller's samples in order. The vector must not be
// empty. An even count gives the upper of the two middle values: for 4 samples, the one at index
// 2.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// One kind of stalled transfer: how to start one (`ended` counts its end) and how to end them all.
struct Stalled {
    const char* name;
    // `ended` is held by reference until the transfer's callback has run, so it must outlive every
    // transfer started with it.
    std::function<void(int i, std::atomic<int>& ended)> start;
    std::function<void(int count)> cancel_all;
};

// Samples of one kind, gathered over all rounds. The idle and loaded lists get 15 values per
// round, 45 in all; the others get one per round. `thread_delta` keeps the largest rise seen.
struct Figures {
    std::vector<double> idle_api, loaded_api, idle_download, loaded_download, cpu_per, kib_per, setup_ms;
    long thread_delta = 0;
};

void print_line(const char* what, const std::vector<double>& v, const char* unit) {
    auto s = spread(v);
    std::printf("  %-44s median %9.2f %s (%.2f .. %.2f), %zu samples\n", what, s.median, unit, s.low, s.high, v.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int stalled_count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = 3, healthy_per_round = 15;
    // Each stalled transfer holds a socket here and one in the server.
    rlimit fds{};
    ::getrlimit(RLIMIT_NOFILE, &fds);
    // A process may raise its soft limit up to the hard one without privileges.
    fds.rlim_cur = fds.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &fds);
    // The 512 leaves room for the descriptors used besides the stalled sockets: the default 1000
    // transfers need a limit of at least 1512.
    if (fds.rlim_cur < static_cast<rlim_t>(stalled_count) + 512) {
        std::printf("skipped: %d stalled transfers need more open files than the limit of %lu\n", stalled_count,
                    static_cast<unsigned long>(fds.rlim_cur));
        // A status of its own tells a skipped run from a finished one (0) and a failed healthy
        // call (1).
        return 77;
    }
    ::setenv("VARNELA_SERVICE_DOMAINS", ".varnela.test,.store.test", 1);
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("no_proxy", "*", 1);

    varnela::testing::TestServer server;
    varnela::testing::TempHome home;
    varnela::testing::Recorder platform;
    varnela::Runtime runtime;
    varnela::ManagedStates states;
    const varnela::App app = varnela::make_app(states, platform, runtime);
    const std::string healthy = server.url("acme.varnela.test", "/status/200");
    const std::string healthy_file = server.url("files.store.test", "/bytes?n=1000&cl=1");
    const std::string stall = server.url("files.store.test", "/stall");

    // Passes no request id, unlike the stalled calls, which go by "stalled".
    auto one_api = [&] {
        auto t0 = Clock::now();
        auto r = varnela::api_fetch(app, states.api_inflight, "GET", healthy, {}, std::nullopt, false, std::nullopt);
        if (!r) {
            std::fprintf(stderr, "healthy request failed: %s\n", r.error().c_str());
            std::exit(1);
        }
        return ms_since(t0);
    };
    auto one_download = [&] {
        auto t0 = Clock::now();
        auto r = varnela::download_to_file(app, states.downloads, "healthy", healthy_file, "healthy.bin", {});
        // Read before the checks and the removal of the file, so that neither is in the figure.
        const double ms = ms_since(t0);
        // An error and an empty result, which means cancelled, both end the run: neither is the
        // time of a whole download.
        if (!r || !*r) {
            std::fprintf(stderr, "healthy download failed: %s\n", r ? "cancelled" : r.error().c_str());
            std::exit(1);
        }
        std::filesystem::remove(**r);  // the next one takes the same name, not "healthy (N).bin"
        return ms;
    };
    one_api();  // the first connections and TLS sessions
    one_download();

    std::stop_source media_stop;
    const std::vector<Stalled> kinds = {
        {"api_fetch",
         [&](int, std::atomic<int>& ended) {
             varnela::api_fetch_start(app, states.api_inflight, "GET", stall, {}, std::nullopt, false,
                                      std::string("stalled"),
                                      [&ended](varnela::Result<varnela::Bytes>) { ended.fetch_add(1); });
         },
         [&](int count) {
             // All transfers of this kind share one id, so cancel is called once for each that was
             // started.
             for (int i = 0; i < count; ++i) varnela::api_fetch_cancel(states.api_inflight, "stalled");
         }},
        {"download",
         [&](int, std::atomic<int>& ended) {
             varnela::download_start(app, states.downloads, "stalled", stall, "stalled.bin", {},
                                     [&ended](varnela::Result<std::optional<std::string>>) { ended.fetch_add(1); });
         },
         [&](int count) {
             for (int i = 0; i < count; ++i) varnela::download_cancel(states.downloads, "stalled");
         }},
        {"media block fetch",
         [&](int i, std::atomic<int>& ended) {
             // Ids run from "stalled-0" up and repeat in each round, so later rounds overwrite the
             // same records instead of adding more.
             const std::string id = "stalled-" + std::to_string(i);
             {
                 // The record is in place before the fetch that names it starts, and the inner
                 // scope releases the lock before that call.
                 std::lock_guard lk(states.media_streams.mu);
                 states.media_streams.by_id[id] = varnela::StreamRec{stall, "", "video/mp4", {}};
             }
             varnela::media::fetch_block_start(app, id, 0, media_stop.get_token(),
                                               [&ended](varnela::media::FetchResult) { ended.fetch_add(1); });
         },
         [&](int) {
             media_stop.request_stop();
             // A stop source stays stopped once asked, so the next round needs a new one;
             // otherwise its fetches would start with a token already stopped.
             media_stop = std::stop_source();
         }},
    };

    std::vector<Figures> figures(kinds.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            Figures& f = figures[k];
            // Healthy calls are timed just before the load in each round, so slow drift of the
            // machine falls on both sides of the comparison.
            for (int i = 0; i < healthy_per_round; ++i) {
                f.idle_api.push_back(one_api());
                f.idle_download.push_back(one_download());
            }

            // Drops the healthy requests from the log, since the wait below takes its size as the
            // number of stalled requests that arrived.
            server.clear_log();
            std::atomic<int> ended{0};
            const double cpu0 = cpu_seconds();
            const long rss0 = rss_kib(), threads0 = threads();
            const auto t0 = Clock::now();
            for (int i = 0; i < stalled_count; ++i) kinds[k].start(i, ended);
            // Goes on once all requests have reached the server, or after 120 seconds with those
            // that have. The 50 ms poll is also the grain of `setup_ms`.
            while (server.log().size() < static_cast<std::size_t>(stalled_count) && ms_since(t0) < 120000)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            f.setup_ms.push_back(ms_since(t0));
            // Held for a while: what the stalled transfers cost once they wait.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            for (int i = 0; i < healthy_per_round; ++i) {
                f.loaded_api.push_back(one_api());
                f.loaded_download.push_back(one_download());
            }
            // Covers starting the transfers, the two-second hold and the 30 healthy calls, but not
            // the cancelling. For example, 0.5 s over 1000 transfers is 500 us each.
            f.cpu_per.push_back((cpu_seconds() - cpu0) * 1e6 / stalled_count);
            // A signed difference, so it can fall below zero if resident memory shrank meanwhile.
            f.kib_per.push_back(static_cast<double>(rss_kib() - rss0) / stalled_count);
            f.thread_delta = std::max(f.thread_delta, threads() - threads0);

            // The wait after this must see every callback: they write to `ended`, which goes out
            // of scope at the end of this pass, and a leftover transfer would load the next kind's
            // idle figures.
            kinds[k].cancel_all(stalled_count);
            while (ended.load() < stalled_count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Figures& f = figures[k];
        std::printf("%d stalled %s transfers:\n", stalled_count, kinds[k].name);
        print_line("healthy api_fetch, nothing stalled", f.idle_api, "ms");
        print_line("healthy api_fetch, stalled in flight", f.loaded_api, "ms");
        print_line("healthy download, nothing stalled", f.idle_download, "ms");
        print_line("healthy download, stalled in flight", f.loaded_download, "ms");
        print_line("all stalled at the server after", f.setup_ms, "ms");
        print_line("CPU per stalled transfer", f.cpu_per, "us");
        print_line("memory per stalled transfer", f.kib_per, "KiB");
        std::printf("  %-44s %ld\n", "threads added while they wait", f.thread_delta);
    }
    return 0;
}
