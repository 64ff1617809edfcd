#pragma once
// The IPC bridge's request and reply rules, apart from the web engine. Display-free.
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "core/percent.h"
#include "core/request.h"
#include "core/result.h"

namespace varnela::shell {

inline constexpr std::string_view kAppOrigin = "varnela-app://localhost";
inline constexpr std::string_view kAppBase = "varnela-app://localhost/";
inline constexpr std::string_view kIpcBase = "varnela-ipc://localhost/";
inline constexpr std::string_view kMediaBase = "varnela-media://localhost/";
inline constexpr std::string_view kInvokeKeyHeader = "Varnela-Invoke-Key";

// Whether the URI is a page of the application origin (scheme and host exactly, no port, no
// user part).
bool is_app_origin_uri(std::string_view uri);

// A request to the IPC scheme, as received.
struct IpcRequest {
    std::string uri;
    std::string method;
    Headers headers;
    Bytes body;
};

// A call read from a request: command name, payload, and the headers a raw command reads.
struct IpcCall {
    std::string command;
    std::variant<nlohmann::json, Bytes> payload = nlohmann::json::object();
    Headers headers;
};

// Reads the call when the request carries the run's invocation key and comes from the app
// origin; the error text says why it was dropped (for the log line, not for the page).
Result<IpcCall> read_ipc_call(const IpcRequest& request, std::string_view invoke_key);

struct HttpReply {
    int status = 200;
    std::string content_type;
    std::string body;
};

// 200 with JSON or raw bytes; a rejection is 400 with the JSON string.
HttpReply encode_reply(const Reply& reply);

// 128 random bits as 32 lower-case hex digits.
std::string random_key();

// The bridge script for one window's page: fills the template's placeholders
// (__VARNELA_LABEL__, __VARNELA_KEY__, __VARNELA_MEDIA__) with JSON strings.
std::string render_bridge_script(std::string_view script_template, const std::string& label,
                                 const std::string& key, const std::string& media_base);

// The bridge script built into the executable.
std::string_view bridge_script_template();

}  // namespace varnela::shell
