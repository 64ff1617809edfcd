#pragma once
// A loopback HTTP/1.1 listener that serves `varnela-media` requests to the web views' media
// elements, which load only http(s) URLs. Bound to 127.0.0.1 on a random port; every path
// begins with a 128-bit secret drawn for this run; the Host header must name the listener;
// GET and HEAD only. Requests go to the same request function as the custom scheme.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/result.h"

namespace varnela {

class MediaListener {
public:
    // Binds and starts serving; fails with the system's error text.
    static Result<std::unique_ptr<MediaListener>> start(const App& app);
    // Stops accepting and closes open connections.
    ~MediaListener();
    MediaListener(const MediaListener&) = delete;
    MediaListener& operator=(const MediaListener&) = delete;

    // "http://127.0.0.1:<port>/<secret>/": a stream's URL is this followed by its fileId.
    std::string base_url() const;
    std::uint16_t port() const { return port_; }

    struct Shared;

private:
    MediaListener() = default;
    void accept_loop();

    std::shared_ptr<Shared> shared_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;
};

}  // namespace varnela
