#pragma once
// The loopback HTTP/1.1 listener between the web views and the native side: media streams for
// the views' media elements (which load only http(s) URLs) and the IPC calls of the pages, over
// one WebSocket per view (raw bodies are posted beside it and answered over it).
// Bound to 127.0.0.1 on two random ports, the second for raw bodies' posts only; every path
// begins with a 128-bit secret drawn for this run; the Host header must name the port it came
// to. Display-free: the shell registers a handler and the invocation keys of its views.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "core/app.h"
#include "core/request.h"
#include "core/result.h"

namespace varnela {

// A call read from an IPC request: command name, payload, and the request headers a raw command reads
// (the invoke key header removed).
struct IpcCall {
    std::string command;
    std::variant<nlohmann::json, Bytes> payload = nlohmann::json::object();
    Headers headers;
};

// A call that passed the route's checks: secret path segment, Host "127.0.0.1:<port>",
// Origin exactly "varnela-app://localhost", and a registered invoke key (header Varnela-Invoke-Key
// of a post, the last path segment of a socket's handshake; compared in constant time, and for a
// socket again at every call).
struct LoopbackIpcCall {
    std::string label;  // the window label the key was registered for
    IpcCall call;
    std::shared_ptr<Responder> responder;  // answer once, from any thread
};

// Called on a listener thread (a runtime worker for a body above 1 MiB) for each accepted call; it must
// return quickly (the shell hands a command that runs on the runtime to it at once, posts any other call
// to its main thread, and answers later through the responder).
using IpcHandler = std::function<void(LoopbackIpcCall)>;

class LoopbackListener {
public:
    // Binds 127.0.0.1 on a random port and starts serving; fails with the system's error text.
    static Result<std::unique_ptr<LoopbackListener>> start(const App& app);
    ~LoopbackListener();  // stops accepting, closes connections
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::string media_base_url() const;  // "http://127.0.0.1:<port>/<secret>/" ; a stream's URL = this + fileId
    // "http://127.0.0.1:<raw port>/<secret>/ipc/" ; POST to this + percent-encoded command. The
    // port of raw bodies serves these posts only; the other port takes them too.
    std::string ipc_base_url() const;
    // "ws://127.0.0.1:<port>/<secret>/ipc-socket/" ; a view's socket = this + its invoke key
    std::string socket_base_url() const;
    std::uint16_t port() const;

    // How many CORS preflights the IPC route has answered in this run.
    std::uint64_t preflights_answered() const;

    void set_ipc_handler(IpcHandler handler);                                    // before the first page loads
    void register_invoke_key(const std::string& key, const std::string& label);  // one random key per web view
    void forget_invoke_key(const std::string& key);

    struct Shared;

private:
    LoopbackListener() = default;

    std::shared_ptr<Shared> shared_;
    std::thread io_;
};

}  // namespace varnela
