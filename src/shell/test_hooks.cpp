#include "shell/test_hooks.h"

#include <glib.h>

#include <QWebEnginePage>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shellcore/bridge.h"

namespace varnela::shell {

namespace {

using nlohmann::json;

// Answers come back from the page as console lines with this run's own prefix.
std::string g_prefix;

void answer(const json& line) {
    std::string text = "HOOK " + line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The script runs as the body of an async function; its outcome is written to the console as
// one JSON line, which the page's console hook turns into the answer.
QString eval_script(const std::string& id, const std::string& body) {
    std::string tag = json(g_prefix).dump(), jid = json(id).dump();
    return QString::fromStdString(
        "(function () { const done = (r) => { let t; try { t = JSON.stringify(r); } catch (e) { t = "
        "JSON.stringify({id: " +
        jid + ", ok: false, error: String(e)}); } console.log(" + tag + " + t); };\n(async () => {\n" + body +
        "\n})().then((v) => done({id: " + jid + ", ok: true, value: v === undefined ? null : v}), (e) => done({id: " +
        jid + ", ok: false, error: String(e && e.message ? e.message : e)})); return 1; })()");
}

void handle(QtShell& shell, const std::string& line) {
    auto next = [&](std::size_t& at) {
        std::size_t sp = line.find(' ', at);
        std::string word = line.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
        at = sp == std::string::npos ? line.size() : sp + 1;
        return word;
    };
    std::size_t at = 0;
    std::string cmd = next(at), id = next(at), label = next(at), rest = line.substr(at);
    ShellWindow* w = shell.find(label);
    if (!w || !w->page) return answer({{"id", id}, {"ok", false}, {"error", "no window " + label}});
    if (cmd == "eval") {
        w->page->runJavaScript(eval_script(id, rest), [id](const QVariant& v) {
            // A script that does not even parse gives nothing back.
            if (!v.isValid()) answer({{"id", id}, {"ok", false}, {"error", "the script did not run"}});
        });
    } else if (cmd == "load") {
        shell.load_foreign(label, rest);
        answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    } else {
        answer({{"id", id}, {"ok", false}, {"error", "unknown hook " + cmd}});
    }
}

gboolean on_stdin(GIOChannel* c, GIOCondition, gpointer p) {
    gchar* text = nullptr;
    gsize len = 0;
    GIOStatus st = g_io_channel_read_line(c, &text, &len, nullptr, nullptr);
    if (st == G_IO_STATUS_NORMAL && text) {
        std::string line(text, len);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) handle(*static_cast<QtShell*>(p), line);
    }
    g_free(text);
    return st == G_IO_STATUS_NORMAL || st == G_IO_STATUS_AGAIN;
}

}  // namespace

bool separate_renderers_ForTesting() {
    const char* on = std::getenv("VARNELA_TEST_HOOKS");
    const char* separate = std::getenv("VARNELA_TEST_SEPARATE_RENDERERS");
    return on && std::strcmp(on, "1") == 0 && separate && std::strcmp(separate, "1") == 0;
}

void install_test_hooks_ForTesting(QtShell& shell) {
    const char* on = std::getenv("VARNELA_TEST_HOOKS");
    if (!on || std::strcmp(on, "1") != 0) return;
    g_prefix = "varnela-hook-" + random_key() + " ";
    for (const auto& label : shell.window_labels()) {
        ShellWindow* w = shell.find(label);
        if (!w || !w->page) continue;
        w->page->console_hook = [](const QString& message) {
            QByteArray m = message.toUtf8();
            if (!m.startsWith(QByteArray::fromStdString(g_prefix))) return false;
            json line = json::parse(m.constData() + g_prefix.size(), nullptr, false);
            if (!line.is_discarded()) answer(line);
            return true;
        };
    }
    GIOChannel* ch = g_io_channel_unix_new(0);
    g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, &shell);
    g_io_channel_unref(ch);
}

}  // namespace varnela::shell
