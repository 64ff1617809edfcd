/*
 * Checks and refusals shared by the media, post and socket routes. The two target tests look at
 * the path's shape alone and accept any first segment, so a route still has to call has_secret()
 * before it serves anything.
 */
#include "loopback/routes.h"

namespace varnela::loopback {

const std::string* only_host(const Headers& h) {
    const std::string* host = nullptr;
    for (const auto& [k, v] : h.items) {
        if (!ascii_iequals(k, "Host")) continue;
        if (host) return nullptr;
        host = &v;
    }
    return host;
}

bool has_secret(const Shared& s, std::string_view target) {
    const std::string prefix = "/" + s.secret + "/";
    return target.size() >= prefix.size() && equal_constant_time(target.substr(0, prefix.size()), prefix);
}

bool is_ipc_target(std::string_view target) {
    if (target.empty() || target[0] != '/') return false;
    auto slash = target.find('/', 1);
    // The closing slash keeps "/ipc/" apart from "/ipc-socket/", so no target passes both tests.
    return slash != std::string_view::npos && target.substr(slash).starts_with("/ipc/");
}

bool is_socket_target(std::string_view target) {
    if (target.empty() || target[0] != '/') return false;
    auto slash = target.find('/', 1);
    return slash != std::string_view::npos && target.substr(slash).starts_with("/ipc-socket/");
}

MediaResponse plain(int status, std::string_view text) {
    MediaResponse r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
    // HTTP requires a 405 to name the methods that are allowed.
    if (status == 405) r.headers.emplace_back("Allow", "GET, HEAD");
    r.body.assign(text.begin(), text.end());
    return r;
}

void refuse(Connections& conns, Conn& c, const std::string& why) {
    // The reason goes to the log alone; the client sees a bare 403.
    log_ipc(why);
    conns.send(c, refusal(403));
}

}  // namespace varnela::loopback
