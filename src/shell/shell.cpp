// The shell's life: the windows of the table made at start, their pages loaded, shown ones
// first, the event loop run, and everything taken down in order at its end.
#include "shell/shell.h"

#include <QApplication>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/runtime.h"
#include "loopback/loopback.h"
#include "shell/main_loop.h"
#include "shell/no_zoom.h"
#include "shell/notifications.h"
#include "store/store.h"

namespace varnela::shell {

namespace {

// The process's own arguments, set once by main.
std::vector<std::string> g_args;

}  // namespace

void set_process_args(int argc, char** argv) { g_args.assign(argv, argv + argc); }
const std::vector<std::string>& process_args() { return g_args; }

QtShell::QtShell(AppContext ctx) : ctx_(std::move(ctx)) {}

QtShell::~QtShell() = default;

ShellWindow* QtShell::find(const std::string& label) {
    for (auto& w : windows_)
        if (w->spec.label == label) return w.get();
    return nullptr;
}

void QtShell::create_windows() {
    router_ = std::make_unique<PluginRouter>(ctx_, app_, *this, events_);

    // Main, login and settings share one profile: local storage and IndexedDB are shared
    // between them and survive restarts.
    profile_ = make_profile("varnela", "webview");
    if (!calls_share_renderer_) call_profile_ = make_profile("varnela-calls", "webview-calls");

    take_page_calls();

    refuse_zoom();
    for (const auto& spec : ctx_.windows) {
        if (!spec.create) continue;
        auto w = std::make_unique<ShellWindow>(*this, spec);
        apply_flags(*w);
        windows_.push_back(std::move(w));
    }
    if (ShellWindow* main = find("main")) restore_main_placement(*main);
    for (auto& w : windows_)
        QObject::connect(w->view, &QWebEngineView::loadFinished, w->view, [win = w.get()](bool ok) {
            if (ok) win->page_loaded = true;
        });
    // Whether a session is stored decides which window's page loads first and whether login
    // shows; it is a look at the disk, so it is made off this thread and the pages load once known.
    if (!app_.runtime) return load_pages(false);
    app_.runtime->spawn_in_order(Runtime::Lane::SecretStore, [this] {
        const bool stored = secret_stored(app_, "session");
        run_on_main([this, stored] { load_pages(stored); });
        // Main's boot reads the session first thing: the keyring's answer (a round trip to the
        // Secret Service, and its unlock where it is locked) is asked while the engine starts
        // instead of after main's page has loaded. Its memory-only notice waits for main's page.
        if (stored) warm_secret_store();
    });
}

// How long the hidden windows' pages wait for the shown ones at most.
constexpr std::chrono::seconds kHiddenPagesAtLatest{5};

// The shown windows' pages load first, the hidden ones once those have finished loading: the
// pages of a profile run in its one renderer, all of them are answered by the scheme handler on
// the main thread, and the window the user waits for would otherwise boot behind five that
// nobody sees yet. With a session stored no window is shown here: main's page loads first and
// shows main once its boot has read the session (login when it finds none), so the login window
// is never mapped on the way.
void QtShell::load_pages(bool session_stored) {
    auto hidden = std::make_shared<std::vector<ShellWindow*>>();
    auto waiting = std::make_shared<int>(0);
    auto load_hidden = [this, hidden] {
        // A window given another page meanwhile (a restart after its renderer ended) keeps it.
        for (ShellWindow* w : *hidden)
            if (w->view->url().isEmpty()) load_page(*w);
        hidden->clear();
    };
    for (auto& w : windows_) {
        const bool first = session_stored ? w->spec.label == "main" : w->spec.visible;
        if (!first) {
            hidden->push_back(w.get());
            continue;
        }
        ++*waiting;
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(w->view, &QWebEngineView::loadFinished, w->view, [once, waiting, load_hidden](bool) {
            QObject::disconnect(*once);
            if (--*waiting == 0) load_hidden();
        });
        load_page(*w);
        if (!session_stored) w->show();
    }
    if (*waiting == 0) return load_hidden();
    // A shown page that never finishes loading holds back nobody else's for long.
    QTimer::singleShot(kHiddenPagesAtLatest, qApp, load_hidden);
}

// How often the heap's free pages go back to the system.
constexpr std::chrono::seconds kHeapReleaseCycle{15};

int QtShell::run_loop() {
    // On a worker: the release walks every thread's heap, which the main thread need not wait for.
    auto* release = new QTimer(qApp);
    QObject::connect(release, &QTimer::timeout, qApp, [this] {
        if (app_.runtime) app_.runtime->spawn([] { release_free_heap(); });
    });
    release->start(kHeapReleaseCycle);
    QApplication::exec();
    loop_ended_ = true;
    save_main_placement();
    // A toast withdrawn moments ago (at sign-out, say) still leaves the desktop.
    shell::finish_notifications(std::chrono::seconds(2));
    // The pages go before the profile, and the engine shuts down with the application, so that
    // local storage written moments ago reaches the disk.
    for (auto& w : windows_) {
        if (listener_) listener_->forget_invoke_key(w->invoke_key);
        w->hide();
        delete w->view;
        w->view = nullptr;
        delete w->page;
        w->page = nullptr;
    }
    delete call_profile_;
    call_profile_ = nullptr;
    delete profile_;
    profile_ = nullptr;
    return exit_code_.load();
}

void QtShell::request_exit(int code) {
    exit_code_ = code;
    run_on_main([code] { QCoreApplication::exit(code); });
}

void QtShell::restart() {
    restart_ = true;
    request_exit(0);
}

}  // namespace varnela::shell
