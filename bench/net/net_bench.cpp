// Round trips of api_fetch and download throughput through the headless harness, against the
// curl tool doing the same requests to the same local server in the same run.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net.h"
#include "support.h"
#include "support/invoke_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs the curl tool once over `count` copies of the URL (one process, connections reused, as
// the harness reuses its pool); answers the seconds it took.
double curl_run(const std::string& url, int count, const std::string& out = "/dev/null") {
    std::string cmd = "curl -sS --noproxy '*' --fail";
    for (int i = 0; i < count; ++i) cmd += " -o " + out + " '" + url + "'";
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "curl failed: %s\n", url.c_str());
        std::exit(1);
    }
    return seconds_since(t0);
}

double harness_fetch_run(varnela::testing::InvokeClient& c, const std::string& url, int count) {
    json args = {{"method", "GET"}, {"url", url}, {"headers", json::object()}, {"followRedirects", false}};
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto r = c.call("api_fetch", args, 60000);
        if (!r.ok) {
            std::fprintf(stderr, "api_fetch failed: %s\n", r.err.c_str());
            std::exit(1);
        }
    }
    return seconds_since(t0);
}

double native_fetch_run(const std::string& url, int count) {
    varnela::App app;
    varnela::ApiInflight inflight;
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto r = varnela::api_fetch(app, inflight, "GET", url, {}, std::nullopt, false, std::nullopt);
        if (!r) {
            std::fprintf(stderr, "api_fetch failed: %s\n", r.error().c_str());
            std::exit(1);
        }
    }
    return seconds_since(t0);
}

void report(const char* what, double ours, double curl, int count, double bytes_each) {
    std::printf("%-28s varnela %9.3f ms/op  curl %9.3f ms/op  ratio %.2fx", what, 1000 * ours / count,
                1000 * curl / count, ours / curl);
    if (bytes_each > 0)
        std::printf("  (%.0f MB/s vs %.0f MB/s)", bytes_each * count / ours / 1e6, bytes_each * count / curl / 1e6);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int small_n = argc > 1 ? std::atoi(argv[1]) : 200;
    setenv("VARNELA_SERVICE_DOMAINS", ".varnela.test,.store.test", 1);
    varnela::testing::TestServer server;
    varnela::testing::InvokeClient c("", {{"VARNELA_SERVICE_DOMAINS", ".varnela.test,.store.test"},
                                          {"NO_PROXY", "*"}, {"no_proxy", "*"}});
    const auto downloads = std::filesystem::path(c.home()) / "Downloads";
    std::filesystem::create_directories(downloads);

    struct Case {
        const char* name;
        std::size_t bytes;
        int count;
    };
    for (const Case& k : {Case{"api_fetch 1 KiB", 1024, small_n}, Case{"api_fetch 10 MiB", 10 << 20, 10}}) {
        const std::string url = server.url("acme.varnela.test", "/bytes?cl=1&n=" + std::to_string(k.bytes));
        harness_fetch_run(c, url, 3);  // warm the pool and the server
        curl_run(url, 3);
        native_fetch_run(url, 3);
        double ours = harness_fetch_run(c, url, k.count);
        double native = native_fetch_run(url, k.count);
        double curl = curl_run(url, k.count);
        report(k.name, ours, curl, k.count, static_cast<double>(k.bytes));
        report((std::string(k.name) + " (in-process)").c_str(), native, curl, k.count, static_cast<double>(k.bytes));
    }

    const std::size_t big = 200u << 20;
    const std::string url = server.url("files.store.test", "/bytes?cl=1&chunk=1048576&n=" + std::to_string(big));
    const int rounds = 3;
    double ours = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        auto r = c.call("download_to_file", {{"id", "b"}, {"url", url}, {"name", "big.bin"}, {"headers", json::object()}},
                        120000);
        ours += seconds_since(t0);
        if (!r.ok) {
            std::fprintf(stderr, "download failed: %s\n", r.err.c_str());
            return 1;
        }
        std::filesystem::remove(r.value.get<std::string>());
    }
    const std::string out = (downloads / "curl.bin").string();
    double curl = 0;
    for (int i = 0; i < rounds; ++i) curl += curl_run(url, 1, out);
    std::filesystem::remove(out);
    report("download 200 MiB", ours, curl, rounds, static_cast<double>(big));
    return 0;
}
