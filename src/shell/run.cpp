#include "shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QStyleHints>
#include <QWebEngineUrlScheme>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>
#include <sstream>

#include "commands/states.h"
#include "core/own_env.h"
#include "core/runtime.h"
#include "desktop/deep_link.h"
#include "loopback/loopback.h"
#include "shell/accessibility_bus.h"
#include "shell/setup.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shellcore/context.h"
#include "store/store.h"
#include "updater/updater.h"

namespace varnela::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<Result<AppContext>> result;
};

void* build_app_context_thread(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->result.emplace(build_embedded_context());
    } catch (const std::exception& e) {
        job->result.emplace(fail(e.what()));
    }
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and joins it at once.
Result<AppContext> build_context_on_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    ContextJob job;
    pthread_t t;
    int rc = pthread_create(&t, &attr, build_app_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::fflush(stderr);
        _exit(101);
    }
    pthread_join(t, nullptr);
    if (!job.result) return fail("context thread ended without a context");
    return std::move(*job.result);
}

// The application origin and the media scheme, known to the engine before it starts: the origin
// is secure (local storage, camera and microphone work there) and may be fetched across origins.
void register_schemes() {
    for (const char* name : {"varnela-app", "varnela-media"}) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

// Hands the window table's browser switches to the engine as they stand. The engine reads its
// switches from QTWEBENGINE_CHROMIUM_FLAGS and then ignores the application's own arguments, so
// the switches join whatever that variable already holds (each once).
void pass_engine_switches(const AppContext& ctx, bool separate_renderers) {
    std::vector<std::string> words;
    if (const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
        std::istringstream in(given);
        for (std::string w; in >> w;) words.push_back(w);
    }
    std::vector<std::string> wanted = engine_switches(ctx.windows);
    // The windows of one profile show pages of one site: one renderer process for them instead
    // of one each keeps the client within its memory budget (three of the windows are hidden
    // most of the time). The call windows have a profile of their own, hence a renderer of their
    // own, which main's work cannot stall.
    if (!separate_renderers) wanted.push_back("--process-per-site");
    // No window zooms; a touch screen's pinch would scale the page's viewport inside the engine.
    wanted.push_back("--disable-pinch");
    for (auto& s : wanted)
        if (std::find(words.begin(), words.end(), s) == words.end()) words.push_back(std::move(s));
    std::string flags;
    for (const auto& w : words) flags += (flags.empty() ? "" : " ") + w;
    set_own_env("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str());
}

// A focused field's caret is drawn and does not blink. Each blink is a new frame of the page, and
// the toolkit then redraws and composites the whole window; under software GL that makes a field
// left focused (the idle lock's password, a search field) cost some 10 % of a core while the user
// does nothing. The engine reads the flash time when it makes a page, so this comes before the
// windows.
void hold_carets_still() { QGuiApplication::styleHints()->setCursorFlashTime(0); }

}  // namespace

int run(const RunExtras& extras) {
    // Before anything could replace the file, so a restart runs the file at this path.
    updater::remember_start_executable();
    // The shell draws through X11 (XWayland on Wayland desktops).
    set_own_env("QT_QPA_PLATFORM", "xcb");
    // Asked while the rest of the start goes on; the toolkit is set up from the answer below.
    auto accessibility = AccessibilityBusCheck::start();

    // The managed states, in their fixed order (MsgDb, ApiInflight, Downloads, Uploads,
    // MediaStreams, MediaStats, MediaBlocks), and the asynchronous runtime.
    static ManagedStates states;
    static Runtime runtime;

    auto ctx = build_context_on_thread();
    if (!ctx) {
        std::fprintf(stderr, "failed to build the generated context: %s\n", ctx.error().c_str());
        std::fflush(stderr);
        return 101;
    }
    if (extras.adjust_context) extras.adjust_context(*ctx);

    // One process per user: a second start hands its arguments to the first and ends here.
    take_start_link(process_args(), ctx->deep_link_schemes);
    auto instance = SingleInstance::claim(ctx->identifier, process_args());
    if (!instance)
        std::fprintf(stderr, "[single-instance] %s\n", instance.error().c_str());
    else if (!*instance)
        _exit(0);
    // What an install interrupted by a kill left beside the executable; the one running
    // instance is the only one that updates.
    updater::remove_stale_update_files(updater::start_executable().value_or(std::filesystem::path()));

    // Chromium refuses its sandbox to root; a normal user always keeps it.
    if (geteuid() == 0) {
        set_own_env("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fprintf(stderr, "[shell] running as root: the engine's sandbox is off\n");
    }
    register_schemes();
    pass_engine_switches(*ctx, extras.separate_renderers);
    accessibility.settle();
    // The toolkit gets the program name only: the process's arguments are links for the deep-link
    // intake, not options.
    static std::string argv0 = process_args().empty() ? "varnela" : process_args()[0];
    static char* argv[] = {argv0.data(), nullptr};
    static int argc = 1;
    QCoreApplication::setApplicationName(QStringLiteral("varnela"));
    QGuiApplication::setDesktopFileName(QStringLiteral("varnela"));
    auto* qt_app = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    hold_carets_still();

    static QtShell shell(std::move(*ctx));
    shell.set_app(make_app(states, shell, runtime));
    if (instance && *instance)
        (*instance)->serve([](const std::vector<std::string>& args, const std::string& cwd) {
            on_second_instance(shell.app(), args, cwd);
        });
    // Pages reach the native side, and media elements their streams, through the listener.
    static std::unique_ptr<LoopbackListener> listener;
    if (auto started = LoopbackListener::start(shell.app())) {
        listener = std::move(*started);
        shell.set_listener(listener.get());
    } else {
        std::fprintf(stderr, "[shell] loopback listener not started: %s\n", started.error().c_str());
    }

    // A dismissed keyring prompt leaves this run's secrets in memory only; main says so.
    set_memory_only_listener([] { shell.notify_memory_only(); });

    // The windows of the table with their web views, then the setup step.
    shell.set_calls_share_renderer(extras.calls_share_renderer);
    shell.create_windows();
    if (auto r = setup_app(shell.app(), shell.context(), extras.watchdog_cycle); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        return 1;
    }
    if (extras.after_setup) extras.after_setup(shell);

    int code = shell.run_loop();
    // The engine shuts down with the application object and writes its storage out.
    delete qt_app;
    std::fflush(stdout);
    std::fflush(stderr);
    if (shell.restart_requested()) {
        const auto& args = process_args();
        const char* argv0 = args.empty() ? "varnela" : args[0].c_str();
        // The file the process started from: after an update it holds the new version.
        std::string why = updater::restart_process(argv0);
        std::fprintf(stderr, "[shell] restart failed: %s\n", why.c_str());
    }
    // Workers end with the process; nothing of ours runs after the loop.
    _exit(code);
}

}  // namespace varnela::shell
