#include "shell/test_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varnela::shell {

namespace {

using nlohmann::json;

void answer(const json& line) {
    std::string text = "HOOK " + line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

struct EvalCtx {
    std::string id;
};

void on_eval_done(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<EvalCtx> ctx(static_cast<EvalCtx*>(data));
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
    if (!v) {
        answer({{"id", ctx->id}, {"ok", false}, {"error", err ? err->message : "failed"}});
        if (err) g_error_free(err);
        return;
    }
    json value = nullptr;
    if (!jsc_value_is_undefined(v)) {
        char* text = jsc_value_to_json(v, 0);
        if (text) value = json::parse(text, nullptr, false);
        g_free(text);
    }
    g_object_unref(v);
    answer({{"id", ctx->id}, {"ok", true}, {"value", value}});
}

void handle(GtkShell& shell, const std::string& line) {
    auto next = [&](std::size_t& at) {
        std::size_t sp = line.find(' ', at);
        std::string word = line.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
        at = sp == std::string::npos ? line.size() : sp + 1;
        return word;
    };
    std::size_t at = 0;
    std::string cmd = next(at), id = next(at), label = next(at), rest = line.substr(at);
    ShellWindow* w = shell.find(label);
    if (!w) return answer({{"id", id}, {"ok", false}, {"error", "no window " + label}});
    if (cmd == "eval") {
        webkit_web_view_call_async_javascript_function(w->view, rest.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       on_eval_done, new EvalCtx{id});
    } else if (cmd == "load") {
        shell.load_foreign(label, rest);
        answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    } else {
        answer({{"id", id}, {"ok", false}, {"error", "unknown hook " + cmd}});
    }
}

}  // namespace

void install_test_hooks(GtkShell& shell) {
    const char* on = std::getenv("VARNELA_TEST_HOOKS");
    if (!on || std::strcmp(on, "1") != 0) return;
    GIOChannel* ch = g_io_channel_unix_new(0);
    g_io_add_watch(
        ch, GIOCondition(G_IO_IN | G_IO_HUP),
        [](GIOChannel* c, GIOCondition cond, gpointer p) -> gboolean {
            gchar* text = nullptr;
            gsize len = 0;
            GIOStatus st = g_io_channel_read_line(c, &text, &len, nullptr, nullptr);
            if (st == G_IO_STATUS_NORMAL && text) {
                std::string line(text, len);
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                if (!line.empty()) handle(*static_cast<GtkShell*>(p), line);
            }
            g_free(text);
            return st == G_IO_STATUS_NORMAL || st == G_IO_STATUS_AGAIN;
        },
        &shell);
    g_io_channel_unref(ch);
}

}  // namespace varnela::shell
