#include "loopback/media_route.h"

#include "loopback/routes.h"

namespace varnela::loopback {

void serve_media(const std::shared_ptr<Shared>& s, Connections& conns, Conn& c, RequestHead h) {
    const std::string* host = only_host(h.headers);
    if (!host || *host != s->host) return conns.send(c, media_reply(plain(400, "bad request"), false, true));
    if (h.headers.find("Transfer-Encoding") ||
        (h.headers.find("Content-Length") && *h.headers.find("Content-Length") != "0"))
        return conns.send(c, media_reply(plain(400, "bad request"), false, true));
    if (h.method != "GET" && h.method != "HEAD")
        return conns.send(c, media_reply(plain(405, "method not allowed"), false, c.close_after));
    if (!has_secret(*s, h.target)) return conns.send(c, media_reply(plain(404, "not found"), false, c.close_after));
    c.shown_secret = true;

    MediaRequest req;
    req.method = h.method;
    req.uri = "varnela-media://localhost/" + h.target.substr(1 + s->secret.size() + 1);
    req.headers = std::move(h.headers);
    conns.wait_for_reply(c);
    const bool head_only = req.method == "HEAD";
    // The reply's blocks go out as they arrive; a HEAD takes the head alone.
    MediaReplySink sink;
    sink.head = [s, id = c.id, head_only, close = c.close_after](MediaResponse r, bool body_follows) {
        s->post(id, body_follows ? media_head_reply(std::move(r), head_only, close)
                                 : media_reply(std::move(r), head_only, close));
    };
    sink.piece = [s, id = c.id, head_only, close = c.close_after](BlockPiece piece, bool last,
                                                                  const std::function<void()>& taken) {
        if (!head_only) s->post(id, media_piece(std::move(piece), last, close, taken));
    };
    sink.cut = [s, id = c.id, head_only] {
        if (!head_only) s->post(id, media_cut());
    };
    // The reply ends with its connection: a page that closes it (a seek elsewhere, the element or
    // the page gone) stops the fetch it waits on.
    media_protocol_stream(s->app, std::move(req), std::move(sink), c.gone.get_token());
}

}  // namespace varnela::loopback
