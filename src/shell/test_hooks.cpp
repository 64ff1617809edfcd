#include "shell/test_hooks.h"

#include <glib.h>

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "loopback/loopback.h"
#include "shell/shell.h"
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

bool hooks_on() {
    const char* on = std::getenv("VARNELA_TEST_HOOKS");
    return on && std::strcmp(on, "1") == 0;
}

// Loads any URI into the window, once past the navigation guard.
void load_foreign(QtShell& shell, const std::string& label, const std::string& uri) {
    ShellWindow* w = shell.find(label);
    if (!w || !w->view) return;
    w->allow_foreign_load = true;
    w->view->load(QUrl(QString::fromStdString(uri)));
}

// The native side's pulse into a window: every `ms` milliseconds the event "bench:pulse" goes to
// the window with the wall-clock time of its sending, as an event from the native side does.
QTimer* g_pulse = nullptr;

void pulse(QtShell& shell, const std::string& label, int ms) {
    delete g_pulse;
    g_pulse = nullptr;
    if (ms <= 0) return;
    g_pulse = new QTimer();
    g_pulse->setTimerType(Qt::PreciseTimer);
    QObject::connect(g_pulse, &QTimer::timeout, [&shell, label] {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        double t = std::chrono::duration<double, std::milli>(now).count();
        shell.deliver("bench:pulse", {{"t", t}}, kNativeSource, label);
    });
    g_pulse->start(ms);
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
        load_foreign(shell, label, rest);
        answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    } else if (cmd == "pulse") {
        pulse(shell, label, std::atoi(rest.c_str()));
        answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    } else if (cmd == "hold") {
        // The script goes to the page first, so that what it sends meets the main thread held.
        const std::size_t sp = rest.find(' ');
        const std::string path = rest.substr(0, sp), script = sp == std::string::npos ? "" : rest.substr(sp + 1);
        w->page->runJavaScript(QString::fromStdString(script));
        std::ifstream held(path);
        std::string got;
        std::getline(held, got);
        answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    } else if (cmd == "renderer") {
        // The process id of the renderer that runs the window's page (0 while it has none), so a
        // test can hold that renderer still and show that another window does not wait for it.
        answer({{"id", id}, {"ok", true}, {"value", static_cast<long long>(w->page->renderProcessPid())}});
    } else if (cmd == "listener") {
        LoopbackListener* l = shell.listener();
        if (!l) return answer({{"id", id}, {"ok", false}, {"error", "no listener"}});
        answer({{"id", id}, {"ok", true}, {"value", {{"preflights", l->preflights_answered()}}}});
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

void install(QtShell& shell) {
    g_prefix = "varnela-hook-" + random_key() + " ";
    for (const auto& label : shell.window_labels()) {
        ShellWindow* w = shell.find(label);
        if (!w || !w->page) continue;
        w->page->console_hook = [label](const QString& message, int line, const QString& source) {
            QByteArray m = message.toUtf8();
            if (!m.startsWith(QByteArray::fromStdString(g_prefix))) {
                std::fprintf(stderr, "[console %s] %s (%s:%d)\n", label.c_str(), m.constData(),
                             source.toUtf8().constData(), line);
                return true;
            }
            json answered = json::parse(m.constData() + g_prefix.size(), nullptr, false);
            if (!answered.is_discarded()) answer(answered);
            return true;
        };
    }
    shell.document_hook = [](const std::string& label) {
        std::fprintf(stderr, "[shell] new document in window %s\n", label.c_str());
    };
    GIOChannel* ch = g_io_channel_unix_new(0);
    g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, &shell);
    g_io_channel_unref(ch);
}

// The updater of a run under test reads a local manifest and trusts the test key.
void point_updater(AppContext& ctx) {
    auto& updater = ctx.plugins["updater"];
    if (!updater.is_object()) updater = json::object();
    if (const char* endpoint = std::getenv("VARNELA_TEST_UPDATER_ENDPOINT"))
        updater["endpoints"] = json::array({endpoint});
    if (const char* key = std::getenv("VARNELA_TEST_UPDATER_PUBKEY")) updater["pubkey"] = key;
}

}  // namespace

RunExtras test_run_extras() {
    RunExtras extras;
    if (!hooks_on()) return extras;
    extras.adjust_context = point_updater;
    const char* ms = std::getenv("VARNELA_TEST_WATCHDOG_MS");
    if (ms && std::atoi(ms) > 0) extras.watchdog_cycle = std::chrono::milliseconds(std::atoi(ms));
    extras.after_setup = install;
    const char* separate = std::getenv("VARNELA_TEST_SEPARATE_RENDERERS");
    extras.separate_renderers = separate && std::strcmp(separate, "1") == 0;
    const char* shared = std::getenv("VARNELA_TEST_SHARED_CALL_RENDERER");
    extras.calls_share_renderer = shared && std::strcmp(shared, "1") == 0;
    return extras;
}

}  // namespace varnela::shell
