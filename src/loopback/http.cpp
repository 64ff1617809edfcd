#include "loopback/http.h"

#include <nlohmann/json.hpp>

#include "core/json_limits.h"
#include "core/percent.h"
#include "net/client.h"

namespace varnela::loopback {
namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The media type of the Content-Type field, lower case, without parameters.
std::string media_type(const Headers& h) {
    const std::string* ct = h.find("Content-Type");
    if (!ct) return {};
    std::string t(trim_ows(std::string_view(*ct).substr(0, ct->find(';'))));
    for (auto& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t;
}

std::string status_line(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
}

// The head of a reply with a body of `length` bytes.
std::string reply_head(int status, std::string_view content_type, std::size_t length, bool close) {
    std::string head = status_line(status);
    head += "Access-Control-Allow-Origin: ";
    head += kAppOrigin;
    head += "\r\n";
    if (!content_type.empty()) {
        head += "Content-Type: ";
        head += content_type;
        head += "\r\n";
    }
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

}  // namespace

std::optional<RequestHead> parse_request_head(std::string_view text) {
    RequestHead h;
    auto eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
    h.method = line.substr(0, sp1);
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    h.version = line.substr(sp2 + 1);
    if (h.method.empty() || h.target.empty() || (h.version != "HTTP/1.1" && h.version != "HTTP/1.0"))
        return std::nullopt;
    while (eol != std::string_view::npos) {
        text.remove_prefix(eol + 2);
        eol = text.find("\r\n");
        std::string_view field = text.substr(0, eol);
        if (field.empty()) break;
        auto colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        std::string_view name = field.substr(0, colon);
        for (char c : name)
            if (c <= ' ' || c == 0x7F) return std::nullopt;
        h.headers.items.emplace_back(std::string(name), std::string(trim_ows(field.substr(colon + 1))));
    }
    return h;
}

std::optional<std::uint64_t> content_length(const Headers& headers) {
    const std::string* value = nullptr;
    for (const auto& [k, v] : headers.items) {
        if (!ascii_iequals(k, "Content-Length")) continue;
        if (value) return std::nullopt;
        value = &v;
    }
    if (!value) return 0;
    if (value->empty() || value->size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

Result<IpcCall> read_ipc_call(std::string_view command_path, const Headers& headers, Bytes body) {
    IpcCall call;
    call.command = percent_decode(command_path.substr(0, command_path.find_first_of("?#")));
    if (call.command.empty()) return fail("no command name");

    const std::string type = media_type(headers);
    if (type == "application/json") {
        if (!body.empty()) {
            auto value = parse_json_bounded(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
            if (!value) return fail(value.error());
            call.payload = std::move(*value);
        }
    } else if (type == "application/octet-stream") {
        call.payload = std::move(body);
    } else {
        return fail("content type " + type + " is neither JSON nor raw bytes");
    }
    for (const auto& [name, value] : headers.items)
        if (!ascii_iequals(name, kInvokeKeyHeader)) call.headers.items.emplace_back(name, value);
    return call;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string_view WireReply::body_bytes() const {
    if (const auto* text = std::get_if<std::string>(&body)) return *text;
    const Bytes& bytes = std::get<Bytes>(body);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

WireReply ipc_reply(Reply reply, bool close) {
    switch (reply.kind) {
        case Reply::Kind::Json:
            return {reply_head(200, "application/json", reply.text.size(), close), std::move(reply.text), close};
        case Reply::Kind::Raw:
            return {reply_head(200, "application/octet-stream", reply.raw.size(), close), std::move(reply.raw), close};
        case Reply::Kind::Error: break;
    }
    return ipc_rejection(reply.text, close);
}

WireReply ipc_rejection(std::string_view reason, bool close) {
    std::string text =
        nlohmann::json(std::string(reason)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string head = reply_head(400, "application/json", text.size(), close);
    return {std::move(head), std::move(text), close};
}

WireReply ipc_preflight(const Headers& request_headers, bool close) {
    std::string head = status_line(204);
    head += "Access-Control-Allow-Origin: ";
    head += kAppOrigin;
    head += "\r\nAccess-Control-Allow-Methods: POST\r\n";
    if (auto asked = request_headers.text("Access-Control-Request-Headers"); asked && !asked->empty())
        head += "Access-Control-Allow-Headers: " + *asked + "\r\n";
    head += "Access-Control-Max-Age: 600\r\n";
    if (auto pna = request_headers.text("Access-Control-Request-Private-Network"); pna && ascii_iequals(*pna, "true"))
        head += "Access-Control-Allow-Private-Network: true\r\n";
    head += "Content-Length: 0\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return {std::move(head), std::string(), close};
}

WireReply refusal(int status) {
    return {status_line(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n", std::string(), true};
}

WireReply media_reply(MediaResponse r, bool head_only, bool close) {
    std::string head = status_line(r.status);
    bool has_length = false;
    for (const auto& [name, value] : r.headers) {
        if (ascii_iequals(name, "Content-Length")) has_length = true;
        const bool origin = ascii_iequals(name, "Access-Control-Allow-Origin");
        head += name + ": " + (origin ? std::string(kAppOrigin) : value) + "\r\n";
    }
    if (!has_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    if (head_only) return {std::move(head), std::string(), close};
    return {std::move(head), std::move(r.body), close};
}

}  // namespace varnela::loopback
