#pragma once
// An invocation of a native command as the IPC bridge (or the command harness) hands it over.
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/request.h"

namespace varnela {

// The answer to an invocation: JSON text, raw bytes, or a rejection text.
struct Reply {
    enum class Kind { Json, Raw, Error };
    Kind kind = Kind::Json;
    std::string text;  // JSON text for Json, the rejection text for Error
    Bytes raw;         // for Raw

    // Text that is not valid UTF-8 (a file name, a system message) is sent with U+FFFD in
    // place of the bad bytes rather than failing the answer.
    static Reply json(const nlohmann::json& value) {
        return {Kind::Json, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
    }
    static Reply json(const nlohmann::ordered_json& value) {
        return {Kind::Json, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {}};
    }
    static Reply bytes(Bytes b) { return {Kind::Raw, {}, std::move(b)}; }
    static Reply error(std::string t) { return {Kind::Error, std::move(t), {}}; }
};

// Answers an invocation at most once, from any thread. A responder made with a way to send
// pieces lets a byte reply go out while it is still being made: the pieces, in order, then the
// answer's own bytes make up the whole reply. Its token fires when the page that asked has
// gone (its socket closed): work started for the call stops there, since no one reads the answer.
class Responder {
public:
    explicit Responder(std::function<void(Reply)> fn, std::function<void(Bytes)> piece = {},
                       std::stop_token page_gone = {})
        : fn_(std::move(fn)), piece_(std::move(piece)), page_gone_(std::move(page_gone)) {}
    bool takes_pieces() const { return static_cast<bool>(piece_); }
    const std::stop_token& page_gone() const { return page_gone_; }
    // Sends the next piece of the byte reply; nothing once the invocation is answered.
    void piece(Bytes bytes) {
        std::lock_guard lk(mu_);
        if (fn_ && piece_) piece_(std::move(bytes));
    }
    void respond(Reply reply) {
        std::function<void(Reply)> fn;
        {
            std::lock_guard lk(mu_);
            fn = std::move(fn_);
            fn_ = nullptr;
        }
        if (fn) fn(std::move(reply));
    }

private:
    std::mutex mu_;
    std::function<void(Reply)> fn_;
    const std::function<void(Bytes)> piece_;
    const std::stop_token page_gone_;
};

struct Invocation {
    std::string name;
    std::variant<nlohmann::json, Bytes> payload = nlohmann::json::object();
    Headers headers;
    App app;
    std::string window_label;  // the calling web view
    std::shared_ptr<Responder> responder;

    bool is_raw() const { return payload.index() == 1; }
    // Fires when the calling page has gone; never for a caller without a page.
    std::stop_token page_gone() const { return responder ? responder->page_gone() : std::stop_token(); }
};

}  // namespace varnela
