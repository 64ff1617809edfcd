#pragma once
// Test fixtures: an isolated home folder, an event recorder, and the HTTPS test server.
#include <string>
#include <vector>
#include <mutex>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/platform.h"

namespace varnela::testing {

// HOME and the XDG folders point into a fresh temporary folder while it lives.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path downloads() const { return root_ / "Downloads"; }

private:
    std::filesystem::path root_;
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);
// The permission bits of a path.
unsigned mode_of(const std::filesystem::path& p);

// Records every event the core emits.
class Recorder : public Platform {
public:
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void request_exit(int) override {}
    std::vector<nlohmann::json> events(const std::string& name);

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// The node HTTPS server of server.js with a leaf certificate for the test host names.
class TestServer {
public:
    explicit TestServer(bool h2 = false);
    ~TestServer();
    int port() const { return port_; }
    // https://<host>:<port><path>
    std::string url(const std::string& host, const std::string& path) const;
    // The requests the server saw since the last clear.
    nlohmann::json log() const;
    void clear_log() const;

private:
    int port_ = 0;
    int pid_ = -1;
    int stdin_fd_ = -1;
    std::filesystem::path certs_;
};

}  // namespace varnela::testing
