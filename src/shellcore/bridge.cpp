/*
 * Recognises the application's own pages, draws random keys and fills in the bridge script.
 * bridge_script_template supplies the text, and render_bridge_script replaces its placeholders
 * with the fields of BridgeValues.
 */
#include "shellcore/bridge.h"

#include <random>

#include <nlohmann/json.hpp>

namespace varnela::shell {

extern const char kEmbeddedBridgeScript[];

namespace {

void replace_all(std::string& s, std::string_view what, const std::string& with) {
    // The search resumes after the inserted text, so a value that contains the placeholder cannot
    // loop.
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

}  // namespace

bool is_app_origin_uri(std::string_view uri) {
    if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    if (uri.size() == kAppOrigin.size()) return true;
    char next = uri[kAppOrigin.size()];
    return next == '/' || next == '?' || next == '#';
}

std::string random_key() {
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t v = rd();
        // The low digit comes first: 0x1234abcd gives "dcba4321".
        for (int n = 0; n < 8; ++n, v >>= 4) out.push_back(hex[v & 15]);
    }
    return out;
}

std::string render_bridge_script(std::string_view script_template, const BridgeValues& values) {
    std::string s(script_template);
    // dump() adds quotes and escapes, so main becomes "main" and the placeholders need no quotes
    // of their own.
    replace_all(s, "__VARNELA_LABEL__", nlohmann::json(values.label).dump());
    replace_all(s, "__VARNELA_KEY__", nlohmann::json(values.key).dump());
    replace_all(s, "__VARNELA_IPC_BASE__", nlohmann::json(values.ipc_base).dump());
    replace_all(s, "__VARNELA_SOCKET__", nlohmann::json(values.socket_base).dump());
    replace_all(s, "__VARNELA_MEDIA__", nlohmann::json(values.media_base).dump());
    return s;
}

std::string_view bridge_script_template() { return kEmbeddedBridgeScript; }

}  // namespace varnela::shell
