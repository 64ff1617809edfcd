// Round trips of api_fetch and download throughput, through the headless harness and in
// process, against two baselines of the same run on the same local server: one libcurl handle
// reused in this process, and the curl tool's cost per URL (its process start left out).
#include <sys/wait.h>

#include <curl/curl.h>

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

// Runs the curl tool once over `count` copies of the URL (one process, connections reused);
// answers the seconds it took, process start included.
double curl_process_run(const std::string& url, int count, const std::string& out) {
    std::string cmd = "curl -sS --noproxy '*' --fail";
    for (int i = 0; i < count; ++i) cmd += " -o " + out + " '" + url + "'";
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "curl failed: %s\n", url.c_str());
        std::exit(1);
    }
    return seconds_since(t0);
}

// The curl tool's cost of `count` more URLs: one process with count + 1 copies of the URL less
// one with a single copy, so that neither its start nor its first connection is in the figure.
double curl_run(const std::string& url, int count, const std::string& out = "/dev/null") {
    double one = curl_process_run(url, 1, out);
    double more = curl_process_run(url, count + 1, out);
    return std::max(0.0, more - one);
}

size_t to_string_sink(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

size_t to_file_sink(char* data, size_t size, size_t n, void* user) {
    return std::fwrite(data, size, n, static_cast<FILE*>(user)) * size;
}

// One libcurl handle kept for every request, as a client that reuses its connection would.
class ReusedHandle {
public:
    ReusedHandle() : e_(curl_easy_init()) {
        curl_easy_setopt(e_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(e_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e_, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(e_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e_, CURLOPT_BUFFERSIZE, 262144L);
    }
    ~ReusedHandle() { curl_easy_cleanup(e_); }
    ReusedHandle(const ReusedHandle&) = delete;
    ReusedHandle& operator=(const ReusedHandle&) = delete;

    // GETs the URL `count` times, each body into memory (or into `path` when given).
    double run(const std::string& url, int count, const std::string& path = {}) {
        curl_easy_setopt(e_, CURLOPT_URL, url.c_str());
        auto t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            body_.clear();  // the buffer keeps its room from one request to the next
            FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
            curl_easy_setopt(e_, CURLOPT_WRITEFUNCTION, f ? &to_file_sink : &to_string_sink);
            curl_easy_setopt(e_, CURLOPT_WRITEDATA, f ? static_cast<void*>(f) : &body_);
            CURLcode rc = curl_easy_perform(e_);
            if (f) std::fclose(f);
            if (rc != CURLE_OK) {
                std::fprintf(stderr, "libcurl failed: %s\n", curl_easy_strerror(rc));
                std::exit(1);
            }
        }
        return seconds_since(t0);
    }

private:
    CURL* e_;
    std::string body_;
};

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

// One row: the varnela figure, then each baseline with the ratio to it (varnela / baseline).
void report(const char* what, double ours, double handle, double curl, int count, double bytes_each) {
    auto ms = [&](double secs) { return 1000 * secs / count; };
    std::printf(
        "%-30s varnela %9.3f ms/op | libcurl handle %9.3f ms/op  %5.2fx | curl per URL "
        "%9.3f ms/op  %5.2fx",
        what, ms(ours), ms(handle), ours / handle, ms(curl), ours / curl);
    if (bytes_each > 0) std::printf("  (%.0f MB/s)", bytes_each * count / ours / 1e6);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int small_n = argc > 1 ? std::atoi(argv[1]) : 200;
    setenv("VARNELA_SERVICE_DOMAINS", ".varnela.test,.store.test", 1);
    varnela::testing::TestServer server;
    varnela::testing::InvokeClient c(
        "", {{"VARNELA_SERVICE_DOMAINS", ".varnela.test,.store.test"}, {"NO_PROXY", "*"}, {"no_proxy", "*"}});
    const auto downloads = std::filesystem::path(c.home()) / "Downloads";
    std::filesystem::create_directories(downloads);

    struct Case {
        const char* name;
        std::size_t bytes;
        int count;
    };
    ReusedHandle handle;
    for (const Case& k : {Case{"api_fetch 1 KiB", 1024, small_n}, Case{"api_fetch 10 MiB", 10 << 20, 10}}) {
        const std::string url = server.url("acme.varnela.test", "/bytes?cl=1&n=" + std::to_string(k.bytes));
        harness_fetch_run(c, url, 3);  // warm the pool, the handle and the server
        native_fetch_run(url, 3);
        handle.run(url, 3);
        double ours = harness_fetch_run(c, url, k.count);
        double native = native_fetch_run(url, k.count);
        double reused = handle.run(url, k.count);
        double curl = curl_run(url, k.count);
        report(k.name, ours, reused, curl, k.count, static_cast<double>(k.bytes));
        report((std::string(k.name) + " (in-process)").c_str(), native, reused, curl, k.count,
               static_cast<double>(k.bytes));
    }

    const std::size_t big = 200u << 20;
    const std::string url = server.url("files.store.test", "/bytes?cl=1&chunk=1048576&n=" + std::to_string(big));
    const int rounds = 3;
    double ours = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        auto r = c.call("download_to_file",
                        {{"id", "b"}, {"url", url}, {"name", "big.bin"}, {"headers", json::object()}}, 120000);
        ours += seconds_since(t0);
        if (!r.ok) {
            std::fprintf(stderr, "download failed: %s\n", r.err.c_str());
            return 1;
        }
        std::filesystem::remove(r.value.get<std::string>());
    }
    const std::string out = (downloads / "baseline.bin").string();
    handle.run(url, 1, out);
    double reused = handle.run(url, rounds, out);
    double curl = curl_run(url, rounds, out);
    std::filesystem::remove(out);
    report("download 200 MiB", ours, reused, curl, rounds, static_cast<double>(big));
    return 0;
}
