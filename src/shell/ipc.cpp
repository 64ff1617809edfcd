/*
 * Turns a raw request to the IPC scheme into a command call, and a command's reply into an HTTP
 * answer. A run's key from random_key reaches the page through render_bridge_script, comes back in
 * a request header and is compared in read_ipc_call. Nothing here keeps state, so the caller must
 * pass the same key to both.
 */
#include "shell/ipc.h"

#include <random>

namespace varnela::shell {

extern const char kEmbeddedBridgeScript[];

namespace {

// Differences are gathered over the full length, so the time taken does not tell where the first
// wrong character is.
bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string media_type(const Headers& h) {
    const std::string* ct = h.find("Content-Type");
    if (!ct) return {};
    // "Application/JSON ; charset=utf-8" gives "application/json".
    std::string t = ct->substr(0, ct->find(';'));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    for (auto& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t;
}

void replace_all(std::string& s, std::string_view what, const std::string& with) {
    // The search resumes after the inserted text, so a value that contains the placeholder cannot
    // loop forever.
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

Result<IpcCall> read_ipc_call(const IpcRequest& request, std::string_view invoke_key) {
    if (request.uri.substr(0, kIpcBase.size()) != kIpcBase) return fail("not an IPC address");
    if (request.method != "POST") return fail("method " + request.method + " is not POST");
    const std::string* key = request.headers.find(kInvokeKeyHeader);
    // An empty expected key refuses every request, rather than matching an empty header.
    if (!key || invoke_key.empty() || !equal_constant_time(*key, invoke_key)) return fail("invocation key missing or wrong");
    if (const std::string* origin = request.headers.find("Origin"); origin && *origin != kAppOrigin)
        return fail("origin " + *origin + " is not the application origin");

    IpcCall call;
    std::string_view path = std::string_view(request.uri).substr(kIpcBase.size());
    // Cut before decoding, so an encoded %3F stays part of the name: a%3Fb?c=1 gives the command
    // a?b.
    path = path.substr(0, path.find_first_of("?#"));
    call.command = percent_decode(path);
    if (call.command.empty()) return fail("no command name");

    std::string type = media_type(request.headers);
    if (type == "application/json") {
        if (request.body.empty()) {
            call.payload = nlohmann::json::object();
        } else {
            // The last argument turns exceptions off; bad input comes back as a discarded value.
            auto j = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
            if (j.is_discarded()) return fail("body is not valid JSON");
            call.payload = std::move(j);
        }
    } else if (type == "application/octet-stream") {
        call.payload = request.body;
    } else {
        return fail("content type " + type + " is neither JSON nor raw bytes");
    }
    for (const auto& [name, value] : request.headers.items)
        if (!ascii_iequals(name, kInvokeKeyHeader)) call.headers.items.emplace_back(name, value);
    return call;
}

HttpReply encode_reply(const Reply& reply) {
    switch (reply.kind) {
        case Reply::Kind::Json:
            return {200, "application/json", reply.text};
        case Reply::Kind::Raw:
            return {200, "application/octet-stream", std::string(reply.raw.begin(), reply.raw.end())};
        case Reply::Kind::Error:
            break;
    }
    // Invalid UTF-8 in the error text is replaced, where the default handler would throw.
    return {400, "application/json",
            nlohmann::json(reply.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::string random_key() {
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t v = rd();
        // Lowest four bits first: 0x1234abcd is written dcba4321.
        for (int n = 0; n < 8; ++n, v >>= 4) out.push_back(hex[v & 15]);
    }
    return out;
}

std::string render_bridge_script(std::string_view script_template, const std::string& label,
                                 const std::string& key, const std::string& media_base) {
    std::string s(script_template);
    // dump() adds the quotes and escapes, so the template's placeholders must stand unquoted: main
    // becomes "main".
    replace_all(s, "__VARNELA_LABEL__", nlohmann::json(label).dump());
    replace_all(s, "__VARNELA_KEY__", nlohmann::json(key).dump());
    replace_all(s, "__VARNELA_MEDIA__", nlohmann::json(media_base).dump());
    return s;
}

std::string_view bridge_script_template() { return kEmbeddedBridgeScript; }

}  // namespace varnela::shell
