#include "shell/shell.h"

#include <gio/gio.h>
#include <glib.h>

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QMimeData>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "assets/assets.h"
#include "commands/dispatch.h"
#include "core/dropped.h"
#include "core/heap.h"
#include "core/runtime.h"
#include "desktop/deep_link.h"
#include "loopback/loopback.h"
#include "shell/launcher_entry.h"
#include "shell/main_loop.h"
#include "shell/notifications.h"
#include "shell/page_notifications.h"
#include "shell/tray.h"
#include "shell/x11.h"
#include "shellcore/autostart.h"
#include "shellcore/bridge.h"
#include "shellcore/placement.h"
#include "shellcore/updater_plugin.h"
#include "store/store.h"

namespace varnela::shell {

namespace {

using nlohmann::json;

std::vector<std::string> g_args;

// The shell is made on the main thread, before any other thread of ours runs.
const std::thread::id g_main_thread = std::this_thread::get_id();

void log_line(const std::string& text) { std::fprintf(stderr, "[shell] %s\n", text.c_str()); }

// Runs `fn` on the main loop and waits for its result; on the main thread it runs at once.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
    if (std::this_thread::get_id() == g_main_thread) return fn();
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    run_on_main([task] { (*task)(); });
    return result.get();
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The application origin's pages, from the embedded asset table.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestMethod() != "GET") return job->fail(QWebEngineUrlRequestJob::RequestDenied);
        QByteArray path = job->requestUrl().path(QUrl::FullyEncoded).toUtf8();
        AssetReply asset = serve_asset(std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
        auto* body = new QBuffer(job);
        body->setData(asset.body.data(), static_cast<qsizetype>(asset.body.size()));
        job->reply(QByteArray::fromStdString(asset.content_type), body);
    }
};

// The registered media scheme: every stream is served by the loopback listener.
class MediaSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    MediaSchemeHandler(std::string base, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), base_(std::move(base)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (base_.empty()) return job->fail(QWebEngineUrlRequestJob::RequestFailed);
        QString rest = job->requestUrl().path(QUrl::FullyEncoded).mid(1);
        job->redirect(QUrl(qs(base_) + rest));
    }

private:
    std::string base_;
};

// No window zooms: the wheel with Ctrl, the zoom keys and pinch gestures stop here, before the
// engine sees them. Pages have fixed layouts sized for their windows.
class NoZoomFilter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Wheel:
                return static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier && in_shell_window(o);
            case QEvent::NativeGesture: {
                auto kind = static_cast<QNativeGestureEvent*>(e)->gestureType();
                return (kind == Qt::ZoomNativeGesture || kind == Qt::SmartZoomNativeGesture) && in_shell_window(o);
            }
            case QEvent::KeyPress:
            case QEvent::ShortcutOverride: {
                auto* k = static_cast<QKeyEvent*>(e);
                bool zoom_key = k->key() == Qt::Key_Plus || k->key() == Qt::Key_Equal || k->key() == Qt::Key_Minus ||
                                k->key() == Qt::Key_0 || k->key() == Qt::Key_ZoomIn || k->key() == Qt::Key_ZoomOut;
                bool ctrl = k->modifiers() & Qt::ControlModifier;
                return ((ctrl && zoom_key) || k->key() == Qt::Key_ZoomIn || k->key() == Qt::Key_ZoomOut) &&
                       in_shell_window(o);
            }
            default: return false;
        }
    }

private:
    static bool in_shell_window(QObject* o) {
        if (auto* widget = qobject_cast<QWidget*>(o)) return dynamic_cast<ShellWindow*>(widget->window()) != nullptr;
        if (auto* window = qobject_cast<QWindow*>(o))
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == window) return dynamic_cast<ShellWindow*>(top) != nullptr;
        return false;
    }
};

}  // namespace

ShellPage::ShellPage(QWebEngineProfile* profile, QtShell& shell, ShellWindow& w)
    : QWebEnginePage(profile, &w), shell_(shell), window_(w) {}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    return shell_.on_navigation(window_, url.toString(QUrl::FullyEncoded).toStdString(),
                                type == NavigationTypeLinkClicked, main_frame);
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                         const QString& source) {
    // Only a document that really replaced the page writes the mark: a navigation the guard
    // refused leaves the page, its listeners and its drops as they were.
    if (!document_mark.isEmpty() && message == document_mark) return shell_.on_page_replaced(window_);
    if (console_hook) console_hook(message, line, source);
}

void set_process_args(int argc, char** argv) { g_args.assign(argv, argv + argc); }
const std::vector<std::string>& process_args() { return g_args; }

ShellWindow::ShellWindow(QtShell& shell, WindowSpec s) : spec(std::move(s)), shell_(shell) {}

void ShellWindow::closeEvent(QCloseEvent* e) {
    // Windows are never destroyed; the page (or the shell) decides what closing means.
    e->ignore();
    shell_.on_close_request(*this);
}

void ShellWindow::setVisible(bool visible) {
    // The native window may have been made again since the flags were set (the engine's drawing
    // surface asks for one of its own kind), so the taskbar state goes on just before mapping.
    if (visible && !isVisible() && spec.skip_taskbar) x11_skip_taskbar(static_cast<unsigned long>(winId()));
    QWidget::setVisible(visible);
}

void ShellWindow::showEvent(QShowEvent* e) {
    was_shown = true;
    QWidget::showEvent(e);
}

// Files dragged from the desktop reach the page both as the engine's own drop and as the shell's
// events with their paths: varnela://drag-enter {paths, position}, varnela://drag-over {position},
// varnela://drag-drop {paths, position}, varnela://drag-leave. Positions are physical pixels
// inside the window. The engine's own handling goes on after ours.
bool ShellWindow::eventFilter(QObject* o, QEvent* e) {
    if (!spec.drag_drop_enabled) return false;
    bool drag = e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove || e->type() == QEvent::Drop ||
                e->type() == QEvent::DragLeave;
    // The engine's own widget passes a drag on to the view, which takes it (and then the rest
    // of the drag).
    if (!drag || o != view) return false;
    auto position = [&](const QPointF& p) {
        double r = devicePixelRatioF();
        return Point{static_cast<int>(p.x() * r), static_cast<int>(p.y() * r)};
    };
    auto paths_of = [](const QMimeData* m) {
        std::vector<std::string> out;
        if (!m) return out;
        for (const QUrl& u : m->urls())
            if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
        return out;
    };
    switch (e->type()) {
        case QEvent::DragEnter: {
            auto* d = static_cast<QDragEnterEvent*>(e);
            shell_.on_drag(*this, "enter", position(d->position()), paths_of(d->mimeData()));
            break;
        }
        case QEvent::DragMove: {
            auto* d = static_cast<QDragMoveEvent*>(e);
            shell_.on_drag(*this, "over", position(d->position()), {});
            break;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            shell_.on_drag(*this, "drop", position(d->position()), paths_of(d->mimeData()));
            break;
        }
        case QEvent::DragLeave: shell_.on_drag(*this, "leave", {}, {}); break;
        default: break;
    }
    return false;
}

QtShell::QtShell(AppContext ctx) : ctx_(std::move(ctx)) {}

QtShell::~QtShell() = default;

ShellWindow* QtShell::find(const std::string& label) {
    for (auto& w : windows_)
        if (w->spec.label == label) return w.get();
    return nullptr;
}

// A persistent profile whose storage lives in `folder` of the user's data folder (it may hold the
// session record and the outbox, so never in a cache folder), serving both schemes.
QWebEngineProfile* QtShell::make_profile(const std::string& name, const std::string& folder) {
    auto data_dir = std::filesystem::path(g_get_user_data_dir()) / ctx_.identifier / folder;
    auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / ctx_.identifier / folder;
    auto* profile = new QWebEngineProfile(qs(name), qApp);
    profile->setPersistentStoragePath(qs(data_dir.string()));
    profile->setCachePath(qs(cache_dir.string()));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->installUrlSchemeHandler("varnela-app", new AppSchemeHandler(profile));
    profile->installUrlSchemeHandler(
        "varnela-media", new MediaSchemeHandler(listener_ ? listener_->media_base_url() : std::string(), profile));
    // The permission the pages are granted shows their notifications on the desktop.
    present_page_notifications(profile);
    return profile;
}

// The call windows' pages run on a profile of their own: the engine gives every profile its own
// renderer, so a call's controls and signalling never wait while main renders. What they share
// with the other windows (the call, settings, the lock) reaches them as native events and
// commands; their local storage (the chosen devices) is theirs alone.
QWebEngineProfile* QtShell::profile_of(const ShellWindow& w) const {
    return w.spec.label.rfind("call-", 0) == 0 && call_profile_ ? call_profile_ : profile_;
}

namespace {

// True for a native command that runs on the runtime's workers or one of its lanes, whichever
// thread hands it over.
bool runs_on_runtime(const std::string& command) {
    const std::optional<Command> found = select_command(command);
    return found && found->where != Where::Sync;
}

// Runs a page's call of a native command; a name that is none is rejected.
void dispatch_page_command(const App& app, LoopbackIpcCall call) {
    auto responder = call.responder;
    Invocation inv;
    inv.name = call.call.command;
    inv.payload = std::move(call.call.payload);
    inv.headers = std::move(call.call.headers);
    inv.app = app;
    inv.window_label = std::move(call.label);
    inv.responder = responder;
    const std::string name = inv.name;
    if (!dispatch_command(std::move(inv))) responder->respond(Reply::error("Command " + name + " not found"));
}

}  // namespace

void QtShell::create_windows() {
    router_ = std::make_unique<PluginRouter>(ctx_, app_, *this, events_);

    // Main, login and settings share one profile: local storage and IndexedDB are shared
    // between them and survive restarts.
    profile_ = make_profile("varnela", "webview");
    if (!calls_share_renderer_) call_profile_ = make_profile("varnela-calls", "webview-calls");

    if (listener_)
        listener_->set_ipc_handler([this](LoopbackIpcCall call) {
            // A command that runs on the runtime (a request, a transfer, a cache, file or store
            // command) is handed to it from here: by way of the main thread it would wait for
            // whatever that thread does for the windows (showing one, a file a plugin reads).
            if (runs_on_runtime(call.call.command)) return dispatch_page_command(app_, std::move(call));
            // The payload moves along; a raw body is never copied on its way to the command.
            auto moved = std::make_shared<LoopbackIpcCall>(std::move(call));
            run_on_main([this, moved] { handle_call(std::move(*moved)); });
        });

    qApp->installEventFilter(new NoZoomFilter(qApp));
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

// Loads the window's own address into its view.
void QtShell::load_page(ShellWindow& w) { w.view->load(QUrl(qs(std::string(kAppBase) + w.spec.url))); }

void QtShell::apply_flags(ShellWindow& w) {
    const WindowSpec& s = w.spec;
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (!s.decorations) flags |= Qt::FramelessWindowHint;
    if (s.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!s.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
    if (s.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (s.maximizable && s.resizable) flags |= Qt::WindowMaximizeButtonHint;
    if (s.closable) flags |= Qt::WindowCloseButtonHint;
    w.setWindowFlags(flags);
    w.setWindowTitle(qs(s.title));
    w.setWindowRole(qs(s.label));
    w.setObjectName(qs(s.label));
    if (!s.focus) w.setAttribute(Qt::WA_ShowWithoutActivating);

    int width = static_cast<int>(std::lround(s.width)), height = static_cast<int>(std::lround(s.height));
    if (!s.resizable) {
        w.setFixedSize(width, height);
    } else {
        if (s.min_width && s.min_height)
            w.setMinimumSize(static_cast<int>(std::lround(*s.min_width)), static_cast<int>(std::lround(*s.min_height)));
        w.resize(width, height);
    }
    if (s.center)
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            w.move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
        }

    auto* layout = new QVBoxLayout(&w);
    layout->setContentsMargins(0, 0, 0, 0);
    w.view = new QWebEngineView(&w);
    if (s.transparent) w.setAttribute(Qt::WA_TranslucentBackground);
    layout->addWidget(w.view);
    w.view->installEventFilter(&w);
    w.view->setAcceptDrops(s.drag_drop_enabled);
    w.invoke_key = random_key();
    if (listener_) listener_->register_invoke_key(w.invoke_key, s.label);
    make_page(w);

    // Every window exists for the life of the process, hidden or shown.
    w.winId();
}

// A new page for the window's view, with its settings, its bridge (the view's key) and its
// handlers; a page it replaces goes once the view shows the new one.
void QtShell::make_page(ShellWindow& w) {
    const WindowSpec& s = w.spec;
    ShellPage* old = w.page;
    w.page = new ShellPage(profile_of(w), *this, w);
    if (old) w.page->console_hook = old->console_hook;
    QWebEngineSettings* settings = w.page->settings();
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // The engine's own PDF viewer shows staged and received PDFs in their frames.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    // Calls ring and play remote media without a click in the window.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, s.label.rfind("call-", 0) != 0);

    if (s.transparent) w.page->setBackgroundColor(Qt::transparent);

    // The view's own key tells which window a call comes from.
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("varnela-bridge"));
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    BridgeValues values{s.label, w.invoke_key, listener_ ? listener_->ipc_base_url() : std::string(),
                        listener_ ? listener_->socket_base_url() : std::string(),
                        listener_ ? listener_->media_base_url() : std::string(kMediaBase)};
    bridge.setSourceCode(qs(render_bridge_script(bridge_script_template(), values)));
    w.page->scripts().insert(bridge);
    w.page->document_mark = qs("varnela-document " + random_key());
    QWebEngineScript mark;
    mark.setName(QStringLiteral("varnela-document"));
    mark.setInjectionPoint(QWebEngineScript::DocumentCreation);
    mark.setWorldId(QWebEngineScript::ApplicationWorld);
    mark.setRunsOnSubFrames(false);
    mark.setSourceCode(qs("console.info(" + json(w.page->document_mark.toStdString()).dump() + ");"));
    w.page->scripts().insert(mark);

    // Camera, microphone, screen capture and notifications for our own pages only. The
    // notification permission is the shell's own and given from the start: callers take an
    // undecided one as the shell's, and the engine would show nothing until a page had asked.
    ShellPage* page = w.page;
    page->setFeaturePermission(QUrl(qs(std::string(kAppOrigin))), QWebEnginePage::Notifications,
                               QWebEnginePage::PermissionGrantedByUser);
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         bool media = feature == QWebEnginePage::MediaAudioCapture ||
                                      feature == QWebEnginePage::MediaVideoCapture ||
                                      feature == QWebEnginePage::MediaAudioVideoCapture ||
                                      feature == QWebEnginePage::DesktopVideoCapture ||
                                      feature == QWebEnginePage::DesktopAudioVideoCapture ||
                                      feature == QWebEnginePage::Notifications;
                         bool ours = is_app_origin_uri(origin.toString().toStdString());
                         page->setFeaturePermission(origin, feature,
                                                    media && ours ? QWebEnginePage::PermissionGrantedByUser
                                                                  : QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                     [this, &w](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
                         const char* text = status == QWebEnginePage::NormalTerminationStatus     ? "normal"
                                            : status == QWebEnginePage::AbnormalTerminationStatus ? "abnormal"
                                            : status == QWebEnginePage::CrashedTerminationStatus  ? "crashed"
                                                                                                  : "killed";
                         on_renderer_ended(w, text, exit_code);
                     });
    w.view->setPage(page);

    if (old) old->deleteLater();
}

void QtShell::on_drag(ShellWindow& w, const char* what, Point position, const std::vector<std::string>& paths) {
    const std::string kind = what;
    const std::string& label = w.spec.label;
    json pos = {{"x", position.x}, {"y", position.y}};
    if (kind == "enter")
        return deliver("varnela://drag-enter", {{"paths", paths}, {"position", pos}}, kNativeSource, label);
    if (kind == "over") return deliver("varnela://drag-over", {{"position", pos}}, kNativeSource, label);
    if (kind == "drop") {
        // Only what the user dropped here may the page have read for upload.
        if (app_.dropped) app_.dropped->grant(label, paths);
        return deliver("varnela://drag-drop", {{"paths", paths}, {"position", pos}}, kNativeSource, label);
    }
    deliver("varnela://drag-leave", nullptr, kNativeSource, label);
}

void QtShell::restore_main_placement(ShellWindow& w) {
    auto dir = roaming_app_dir(app_);
    if (!dir) return;
    auto p = read_placement(*dir / kPlacementFile);
    if (!p) return;
    int width = std::max(p->width, static_cast<int>(w.spec.min_width.value_or(1)));
    int height = std::max(p->height, static_cast<int>(w.spec.min_height.value_or(1)));
    w.resize(width, height);
    // A position on no present monitor (one since unplugged) is dropped; the window centres.
    QRect saved(p->x, p->y, width, height);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(saved)) return w.move(p->x, p->y);
}

void QtShell::save_main_placement() {
    // A run in which main never appeared leaves the saved placement as it was.
    ShellWindow* w = find("main");
    if (!w || !w->was_shown) return;
    auto dir = roaming_app_dir(app_);
    if (!dir) return;
    WindowPlacement p;
    QRect frame = w->frameGeometry();
    p.x = frame.x();
    p.y = frame.y();
    p.width = w->width();
    p.height = w->height();
    if (auto r = write_placement(*dir / kPlacementFile, p); !r) log_line("window state not saved: " + r.error());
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

void QtShell::handle_call(LoopbackIpcCall call) {
    auto responder = call.responder;
    std::string& command = call.call.command;
    if (command.rfind("plugin:", 0) == 0) {
        json args = call.call.payload.index() == 0 ? std::move(std::get<0>(call.call.payload)) : json::object();
        if (!args.is_object()) args = json::object();
        if (command.rfind("plugin:updater|", 0) == 0)
            return updater_plugin_call(ctx_, app_, PluginCall{command, std::move(args), call.label, true}, responder);
        // The autostart entry is a file: it is read and written on the settings file's thread. A
        // file or link handed to the desktop waits on the file manager or the default handler (a
        // bus call, the handlers' files): it goes to the desktop lane. Either runs in the order
        // asked, and the answer comes from there.
        std::optional<Runtime::Lane> lane;
        if (command.rfind("plugin:autostart|", 0) == 0) lane = Runtime::Lane::Settings;
        if (command.rfind("plugin:opener|", 0) == 0) lane = Runtime::Lane::Desktop;
        if (lane && app_.runtime)
            return app_.runtime->spawn_in_order(
                *lane,
                [router = router_.get(), asked = PluginCall{command, std::move(args), call.label, true}, responder] {
                    auto result = router->call(asked);
                    responder->respond(result ? Reply::json(*result) : Reply::error(result.error()));
                });
        auto result = router_->call(PluginCall{command, std::move(args), call.label, true});
        responder->respond(result ? Reply::json(*result) : Reply::error(result.error()));
        if (result && command == "plugin:event|listen" && call.label == "main") deliver_memory_only();
        return;
    }
    dispatch_page_command(app_, std::move(call));
}

namespace {
constexpr const char* kMemoryOnlyEvent = "secrets:memory-only";
}  // namespace

void QtShell::notify_memory_only() {
    run_on_main([this] {
        memory_only_pending_ = true;
        deliver_memory_only();
    });
}

void QtShell::deliver_memory_only() {
    // Held until main's page listens, then delivered once.
    if (!memory_only_pending_ || events_.receivers(kMemoryOnlyEvent, std::string("main")).empty()) return;
    memory_only_pending_ = false;
    deliver(kMemoryOnlyEvent, nullptr, kNativeSource, std::string("main"));
}

void QtShell::emit(const std::string& event, const json& payload) {
    run_on_main([this, event, payload] { deliver(event, payload, kNativeSource, std::nullopt); });
}

void QtShell::emit_to(const std::string& label, const std::string& event, const json& payload) {
    run_on_main([this, label, event, payload] { deliver(event, payload, kNativeSource, label); });
}

void QtShell::request_exit(int code) {
    exit_code_ = code;
    run_on_main([code] { QCoreApplication::exit(code); });
}

void QtShell::deliver(const std::string& event, const json& payload, const std::string& source,
                      const std::optional<std::string>& target) {
    if (!is_event_name(event)) return;
    QString script = qs(event_delivery_script(event, payload, source, ++event_serial_));
    for (const auto& label : events_.receivers(event, target))
        if (ShellWindow* w = find(label); w && w->page) w->page->runJavaScript(script);
}

bool QtShell::on_navigation(ShellWindow& w, const std::string& url, bool clicked, bool main_frame) {
    bool stays =
        is_app_origin_uri(url) || url.rfind("about:", 0) == 0 || url.rfind("blob:" + std::string(kAppOrigin), 0) == 0;
    if (stays) return true;
    if (w.allow_foreign_load && main_frame) {
        w.allow_foreign_load = false;
        return true;
    }
    // Anything else leaves the app. The engine reports a script's navigation like a link's, so
    // the page's bridge says whether the user clicked a link to this URL just now: such a link
    // goes to the system's handler when the opener would open it; the window stays where it is.
    std::string label = w.spec.label;
    auto decide = [this, label, url](bool clicked) {
        if (clicked && ctx_.capability.url_allowed("plugin:opener|open_url", url)) {
            log_line("navigation of window " + label + " to " + url + " handed to the system");
            auto hand_over = [this, url] {
                if (auto r = open_url(url); !r) log_line(r.error());
            };
            if (!app_.runtime) return hand_over();
            app_.runtime->spawn_in_order(Runtime::Lane::Desktop, hand_over);
        } else {
            log_line("navigation of window " + label + " to " + url + " blocked");
        }
    };
    if (!clicked || !main_frame || !w.page) {
        decide(false);
        return false;
    }
    QString ask = qs("!!(window.__VARNELA_IPC__ && window.__VARNELA_IPC__.linkClicked(" + json(url).dump() + "))");
    w.page->runJavaScript(ask, [decide](const QVariant& v) { decide(v.toBool()); });
    return false;
}

// A new page starts with no listeners and with none of the old page's drops to read.
void QtShell::on_page_replaced(ShellWindow& w) {
    if (document_hook) document_hook(w.spec.label);
    events_.forget_window(w.spec.label);
    if (app_.dropped) app_.dropped->forget(w.spec.label);
}

namespace {

// A window's page starts again after its renderer ended, at most this often in this time.
constexpr std::size_t kMaxPageRestarts = 3;
constexpr std::chrono::minutes kPageRestartSpan{2};
constexpr std::chrono::milliseconds kPageRestartDelay{100};

// What a window shows once its page kept ending with its renderer.
const char* const kRendererGonePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Varnela</title></head>"
    "<body style=\"margin:0;height:100vh;display:flex;flex-direction:column;align-items:center;"
    "justify-content:center;gap:10px;padding:24px;box-sizing:border-box;background:#0b2e33;color:#f2f8f8;"
    "font:12.5px system-ui,sans-serif;text-align:center\">"
    "<div style=\"font-size:15.5px;font-weight:600\">Bu pencere çalışmayı sürdüremiyor</div>"
    "<div style=\"max-width:340px;color:#9fc4c7\">Sayfası art arda kapandı. Varnela'dan çıkıp yeniden açın.</div>"
    "<div style=\"max-width:340px;color:#9fc4c7\">This window's page kept closing. Quit Varnela and open it "
    "again.</div></body></html>";

}  // namespace

// The page went with its renderer (one renderer serves every window of a profile, so every
// page of the profile did): the window starts its own page again as a fresh start does, which boots from the
// stored session. A page that keeps ending stops being restarted and a plain notice takes its
// place, so a renderer that dies at once cannot loop forever.
void QtShell::on_renderer_ended(ShellWindow& w, const std::string& status, int exit_code) {
    const std::string& label = w.spec.label;
    log_line("renderer of window " + label + " ended (" + status + ", exit code " + std::to_string(exit_code) + ")");
    on_page_replaced(w);
    if (loop_ended_ || status == "normal" || !w.view) return;
    auto now = std::chrono::steady_clock::now();
    std::erase_if(w.page_restarts, [&](auto t) { return now - t > kPageRestartSpan; });
    if (w.page_restarts.size() >= kMaxPageRestarts) {
        log_line("page of window " + label + " ended " + std::to_string(kMaxPageRestarts + 1) +
                 " times within two minutes; it is not started again");
        w.allow_foreign_load = true;
        w.page->setHtml(QString::fromUtf8(kRendererGonePage));
        return;
    }
    w.page_restarts.push_back(now);
    // Not from inside the engine's report: a load started there may reach the new renderer
    // before the page's scripts do, and the page would boot without its bridge.
    QTimer::singleShot(kPageRestartDelay, w.view, [this, &w] {
        log_line("page of window " + w.spec.label + " starts again");
        restart_page(w);
    });
}

// A fresh page for the window, loaded with the window's own address. The dead page is not
// loaded again: the engine hands a page's scripts only to some of the pages that come back in
// a new renderer of the site, and a page without its bridge could not boot.
void QtShell::restart_page(ShellWindow& w) {
    make_page(w);
    load_page(w);
}

void QtShell::on_close_request(ShellWindow& w) {
    // The page decides what closing means (hide, or quit for main); without a page listener the
    // window hides.
    static const std::string kClose = "varnela://close-requested";
    if (!events_.receivers(kClose, w.spec.label).empty())
        deliver(kClose, nullptr, kNativeSource, w.spec.label);
    else
        w.hide();
}

// The window table is fixed once the windows exist, so the lookup is safe from any thread.
bool QtShell::window_exists(const std::string& label) { return find(label) != nullptr; }

bool QtShell::page_loaded(const std::string& label) {
    ShellWindow* w = find(label);
    return w && w->page_loaded;
}

bool QtShell::window_visible(const std::string& label) {
    ShellWindow* w = find(label);
    return w && w->isVisible();
}

// A hidden window is shown and takes the focus once mapped; a shown one, minimised or behind
// others, is asked of the window manager, which alone can bring a minimised window back.
void QtShell::focus_window(const std::string& label) {
    ShellWindow* w = find(label);
    if (!w) return;
    bool shown = w->isVisible();
    w->show();
    w->raise();
    w->activateWindow();
    if (shown) x11_activate(static_cast<unsigned long>(w->winId()));
}

void QtShell::request_window_attention(const std::string& label) {
    ShellWindow* w = find(label);
    // The active window needs no attention; the urgency ends when the window gets the focus.
    if (!w || w->isActiveWindow()) return;
    QApplication::alert(w);
}

Result<void> QtShell::reload_window(const std::string& label) {
    ShellWindow* w = find(label);
    if (!w || !w->view) return fail("no web view");
    w->view->reload();
    return {};
}

Result<void> QtShell::set_tray_menu(const std::vector<MenuEntry>& menu) { return shell::set_tray_menu(menu); }

void QtShell::set_unread_mark(std::uint32_t unread) { set_tray_unread(unread); }

Result<std::uint32_t> QtShell::show_notification(const Notification& n) { return shell::show_notification(n); }

void QtShell::show_notification_async(const Notification& n, std::function<void(Result<std::uint32_t>)> done) {
    shell::show_notification(n, std::move(done));
}

void QtShell::close_notification(std::uint32_t id) { shell::close_notification(id); }

Result<std::uint64_t> QtShell::idle_ms() { return x11_idle_ms(); }

Result<void> QtShell::open_settings_page(const std::string& page) {
    // GNOME's settings program names its panels after the page.
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    bool gnome = desktop && std::string(desktop).find("GNOME") != std::string::npos;
    gchar* program = gnome ? g_find_program_in_path("gnome-control-center") : nullptr;
    if (!program) return fail("Failed to open url: no settings panel for " + page + " is known on this desktop");
    const gchar* argv[] = {program, page.c_str(), nullptr};
    GError* err = nullptr;
    bool ok =
        g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    g_free(program);
    if (!ok) {
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return fail("Failed to open url: " + text);
    }
    return {};
}

std::vector<std::string> QtShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& w : windows_) out.push_back(w->spec.label);
    return out;
}

Result<void> QtShell::act(const std::string& label, Action action) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    switch (action) {
        case Action::Show:
            // Shown windows come to the front; one that takes no focus on showing keeps it off.
            w->show();
            w->raise();
            break;
        case Action::Hide: w->hide(); break;
        case Action::Focus: focus_window(label); break;
        case Action::CloseRequest: on_close_request(*w); break;
        case Action::Minimize: w->showMinimized(); break;
        case Action::Unminimize:
            if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            break;
        case Action::ToggleMaximize:
            if (!w->spec.maximizable || !w->spec.resizable) return fail("window " + label + " cannot be maximized");
            if (w->isMaximized())
                w->showNormal();
            else
                w->showMaximized();
            break;
        case Action::Center: {
            QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
            if (!screen) break;
            QRect area = screen->availableGeometry();
            w->move(area.x() + (area.width() - w->width()) / 2, area.y() + (area.height() - w->height()) / 2);
            break;
        }
        case Action::StartDragging:
            if (QWindow* handle = w->windowHandle()) handle->startSystemMove();
            break;
    }
    return {};
}

Result<void> QtShell::set_always_on_top(const std::string& label, bool on) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    w->spec.always_on_top = on;
    bool visible = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) w->show();
    return {};
}

Result<void> QtShell::set_title(const std::string& label, const std::string& title) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    w->setWindowTitle(qs(title));
    return {};
}

Result<void> QtShell::set_position(const std::string& label, Point p) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    double r = w->devicePixelRatioF();
    w->move(static_cast<int>(p.x / r), static_cast<int>(p.y / r));
    return {};
}

Result<void> QtShell::set_size(const std::string& label, Size size) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    if (!w->spec.resizable)
        w->setFixedSize(size.width, size.height);
    else
        w->resize(size.width, size.height);
    return {};
}

Result<void> QtShell::set_badge_count(const std::string& label, std::optional<std::int64_t> count) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    w->badge = count;
    // The desktop has one dock entry for the application; the page sets it from main.
    set_launcher_count(count);
    return {};
}

Result<json> QtShell::geometry(const std::string& label, Geometry what) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    double r = w->devicePixelRatioF();
    auto px = [r](int v) { return static_cast<int>(std::lround(v * r)); };
    switch (what) {
        case Geometry::OuterSize:
            return json{{"width", px(w->frameGeometry().width())}, {"height", px(w->frameGeometry().height())}};
        case Geometry::InnerSize: return json{{"width", px(w->width())}, {"height", px(w->height())}};
        case Geometry::OuterPosition: return json{{"x", px(w->frameGeometry().x())}, {"y", px(w->frameGeometry().y())}};
        case Geometry::InnerPosition: break;
    }
    return json{{"x", px(w->geometry().x())}, {"y", px(w->geometry().y())}};
}

Result<bool> QtShell::query(const std::string& label, Query what) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    switch (what) {
        case Query::Visible: return w->isVisible();
        case Query::Focused: return w->isActiveWindow();
        case Query::Minimized: return w->isMinimized();
        case Query::Maximized: return w->isMaximized();
        case Query::Fullscreen: return w->isFullScreen();
        case Query::Resizable: return w->spec.resizable;
        case Query::Maximizable: return w->spec.maximizable && w->spec.resizable;
        case Query::Minimizable: return w->spec.minimizable;
        case Query::Closable: return w->spec.closable;
        case Query::Decorated: return !(w->windowFlags() & Qt::FramelessWindowHint);
        case Query::Enabled: return w->isEnabled();
        case Query::AlwaysOnTop: return bool(w->windowFlags() & Qt::WindowStaysOnTopHint);
    }
    return false;
}

Result<std::string> QtShell::title(const std::string& label) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    return w->windowTitle().toStdString();
}

std::string QtShell::theme(const std::string&) {
    // A dark window colour in the desktop's palette means a dark theme.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
}

double QtShell::scale_factor(const std::string& label) {
    ShellWindow* w = find(label);
    return w ? w->devicePixelRatioF() : 1.0;
}

namespace {

MonitorInfo monitor_info(QScreen* s) {
    MonitorInfo info;
    double r = s->devicePixelRatio();
    auto px = [r](int v) { return static_cast<int>(std::lround(v * r)); };
    QRect g = s->geometry(), wa = s->availableGeometry();
    info.name = s->model().isEmpty() ? s->name().toStdString() : s->model().toStdString();
    info.scale_factor = r;
    info.position = {px(g.x()), px(g.y())};
    info.size = {px(g.width()), px(g.height())};
    info.work_position = {px(wa.x()), px(wa.y())};
    info.work_size = {px(wa.width()), px(wa.height())};
    return info;
}

}  // namespace

std::optional<MonitorInfo> QtShell::current_monitor(const std::string& label) {
    ShellWindow* w = find(label);
    if (!w) return std::nullopt;
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    return monitor_info(s);
}

std::optional<MonitorInfo> QtShell::primary_monitor() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    return monitor_info(s);
}

std::vector<MonitorInfo> QtShell::monitors() {
    std::vector<MonitorInfo> out;
    for (QScreen* s : QGuiApplication::screens()) out.push_back(monitor_info(s));
    return out;
}

std::optional<MonitorInfo> QtShell::monitor_at(Point p) {
    for (const auto& m : monitors())
        if (p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + m.size.width &&
            p.y < m.position.y + m.size.height)
            return m;
    return std::nullopt;
}

Point QtShell::cursor_position() {
    QPoint p = QCursor::pos();
    QScreen* s = QGuiApplication::screenAt(p);
    double r = s ? s->devicePixelRatio() : 1.0;
    return {static_cast<int>(std::lround(p.x() * r)), static_cast<int>(std::lround(p.y() * r))};
}

Result<void> QtShell::open_url(const std::string& url) {
    // Handed to the desktop's default handler as one argument; no shell command line.
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return fail("Failed to open url: " + text);
    }
    return {};
}

void QtShell::restart() {
    restart_ = true;
    request_exit(0);
}

std::optional<std::string> QtShell::current_deep_link() {
    auto links = varnela::current_deep_link();
    if (links.empty()) return std::nullopt;
    return links.back();
}

Result<bool> QtShell::autostart_enabled() { return XdgAutostart(ctx_.product_name).enabled(); }

Result<void> QtShell::set_autostart(bool on) { return XdgAutostart(ctx_.product_name).set(on); }

}  // namespace varnela::shell
