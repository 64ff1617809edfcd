/*
 * Turns the result of a command body into the answer of its invocation: an error leaves as its
 * text, a value through an encoder for its type. Most reply functions share one template and
 * differ only in the lambda they give it.
 */
#include "commands/replies.h"

namespace varnela {
namespace {

using nlohmann::json;

template <class T, class Encode>
void reply_as(Invocation& inv, const Result<T>& r, Encode encode) {
    if (!r) return respond(inv, invoke_error_from_text(r.error()));
    respond(inv, encode(*r));
}

}  // namespace

void respond(Invocation& inv, Reply reply) {
    if (inv.responder) inv.responder->respond(std::move(reply));
}

Reply invoke_error_from_text(std::string text) { return Reply::error(std::move(text)); }

void reply_unit(Invocation& inv, const Result<void>& r) {
    if (!r) return respond(inv, invoke_error_from_text(r.error()));
    // A command without a value still answers, with JSON null, so the caller's wait ends.
    respond(inv, Reply::json(json(nullptr)));
}

void reply_bool(Invocation& inv, const Result<bool>& r) {
    reply_as(inv, r, [](bool v) { return Reply::json(json(v)); });
}

void reply_u64(Invocation& inv, const Result<std::uint64_t>& r) {
    reply_as(inv, r, [](std::uint64_t v) { return Reply::json(json(v)); });
}

void reply_string(Invocation& inv, const Result<std::string>& r) {
    reply_as(inv, r, [](const std::string& v) { return Reply::json(json(v)); });
}

void reply_opt_string(Invocation& inv, const Result<std::optional<std::string>>& r) {
    // No value becomes null while an empty string stays "", so the page can tell the two apart.
    reply_as(inv, r, [](const std::optional<std::string>& v) { return Reply::json(v ? json(*v) : json(nullptr)); });
}

void reply_string_list(Invocation& inv, const Result<std::vector<std::string>>& r) {
    reply_as(inv, r, [](const std::vector<std::string>& v) { return Reply::json(json(v)); });
}

void reply_seq_gaps(Invocation& inv, const Result<std::vector<std::pair<std::int64_t, std::int64_t>>>& r) {
    reply_as(inv, r, [](const std::vector<std::pair<std::int64_t, std::int64_t>>& gaps) {
        // Starts as an array so that no gaps gives [] and not null; gaps 3 to 5 and 9 to 9 give
        // [[3,5],[9,9]].
        json out = json::array();
        for (auto [from, to] : gaps) out.push_back(json::array({from, to}));
        return Reply::json(out);
    });
}

// Takes the result by value so that the bytes can be moved into the reply instead of copied.
void reply_raw(Invocation& inv, Result<Bytes> r) {
    if (!r) return respond(inv, invoke_error_from_text(r.error()));
    respond(inv, Reply::bytes(std::move(*r)));
}

void reply_record(Invocation& inv, const Result<nlohmann::ordered_json>& r) {
    reply_as(inv, r, [](const nlohmann::ordered_json& v) { return Reply::json(v); });
}

}  // namespace varnela
