/*
 * Sets up and tears down what the network tests run against. A temporary home is made by
 * redirecting environment variables, and a node server runs as a child process joined to the test
 * by two pipes. The server prints its port as its first output line, and every URL a test asks for
 * is built from that number. The log methods are ordinary HTTPS requests to that same server, so
 * they need it running and go through the client in net/client.h.
 */
#include "support.h"

#include "net/client.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace varnela::testing {
namespace {

std::filesystem::path make_temp_dir(const char* tag) {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; the same string then holds the real path.
    std::string templ = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

std::string source_dir() { return VARNELA_NET_TEST_DIR; }

}  // namespace

TempHome::TempHome() : root_(make_temp_dir("varnela-home")) {
    // The final 1 replaces values already set, so the user's own folders are not used even when
    // the XDG variables are defined.
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
    std::filesystem::create_directories(downloads());
}

TempHome::~TempHome() {
    // With an error_code, remove_all reports failure without throwing, which matters because an
    // exception leaving a destructor ends the process.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

void Recorder::emit(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lk(mu_);
    events_.emplace_back(event, payload);
}

std::vector<nlohmann::json> Recorder::events(const std::string& name) {
    std::lock_guard lk(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& [n, p] : events_)
        if (n == name) out.push_back(p);
    return out;
}

TestServer::TestServer(bool h2) : certs_(make_temp_dir("varnela-certs")) {
    std::string issue = source_dir() + "/../../testing/tls/issue-cert.sh " + certs_.string() +
                        " acme.varnela.test beta.varnela.test other.varnela.test files.store.test "
                        "cdn.store.test outside.example.test";
    // The script has to finish before the fork, since the child is handed this folder at startup.
    if (std::system(issue.c_str()) != 0) throw std::runtime_error("issue-cert.sh failed");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::string script = source_dir() + "/server.js";
        if (h2)
            execlp("node", "node", script.c_str(), certs_.c_str(), "h2", nullptr);
        else
            execlp("node", "node", script.c_str(), certs_.c_str(), nullptr);
        // Reached only if exec fails. The exit closes the pipe, so the parent reads no line, atoi
        // gives 0 and the constructor throws.
        _exit(127);
    }
    close(in[0]);
    // The parent must drop its copy of the write end, or the read loop below would never see end
    // of file when the child dies.
    close(out[1]);
    stdin_fd_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("test server did not start");
}

TestServer::~TestServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting reaps the child, and it ensures the server has gone before its certificate
        // folder is removed.
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(certs_, ec);
}

std::string TestServer::url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

nlohmann::json TestServer::log() const {
    auto r = get_buffered(url("acme.varnela.test", "/log"), {}, std::nullopt);
    if (!r) throw std::runtime_error("test server log: " + r.error());
    return nlohmann::json::parse(r->body);
}

void TestServer::clear_log() const {
    if (!get_buffered(url("acme.varnela.test", "/log/clear"), {}, std::nullopt))
        throw std::runtime_error("test server log clear failed");
}

}  // namespace varnela::testing
