#pragma once
// The page bridge: the application origin, the per-view invocation key and the script that gives
// every page of our own views `window.__VARNELA_IPC__`. Display-free.
#include <string>
#include <string_view>

namespace varnela::shell {

inline constexpr std::string_view kAppOrigin = "varnela-app://localhost";
inline constexpr std::string_view kAppBase = "varnela-app://localhost/";
inline constexpr std::string_view kMediaBase = "varnela-media://localhost/";

// Whether the URI is a page of the application origin (scheme and host exactly, no port, no
// user part).
bool is_app_origin_uri(std::string_view uri);

// 128 random bits as 32 lower-case hex digits.
std::string random_key();

// What one view's bridge script is filled with.
struct BridgeValues {
    std::string label;        // the window's label
    std::string key;          // the view's own invocation key
    std::string ipc_base;     // where a raw call posts to; the command name is appended, percent-encoded
    std::string socket_base;  // the view's socket: its key is appended
    std::string media_base;   // where media elements load a stream from; the fileId is appended
};

// The bridge script for one window's page: fills the template's placeholders
// (__VARNELA_LABEL__, __VARNELA_KEY__, __VARNELA_IPC_BASE__, __VARNELA_SOCKET__, __VARNELA_MEDIA__)
// with JSON strings.
std::string render_bridge_script(std::string_view script_template, const BridgeValues& values);

// The bridge script built into the executable.
std::string_view bridge_script_template();

}  // namespace varnela::shell
