#pragma once
// The desktop shell on Qt 6 Widgets and Qt WebEngine: the six windows of the window table, each
// with one web view, on two persistent profiles (the call windows' own, so that their renderer is
// not main's, and the one of the other windows); the application and media schemes; calls from
// the pages (handed over by the loopback listener) run where their route says; events to pages;
// the desktop integration (tray, notifications, idle time, settings panels) as the core's Platform.
// Its parts are defined in files of their own, one per reason to change (the README's map).
#include <QWebEnginePage>
#include <QWidget>

#include <functional>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/platform.h"
#include "shellcore/context.h"
#include "shellcore/events.h"
#include "shellcore/plugins.h"
#include "shellcore/routing.h"

class QWebEngineProfile;
class QWebEngineView;

namespace varnela {
class LoopbackListener;
struct LoopbackIpcCall;
}  // namespace varnela

namespace varnela::shell {

class ShellWindow;
class ShellPage;

class QtShell final : public Platform, public WindowHost {
public:
    explicit QtShell(AppContext ctx);
    ~QtShell() override;

    // Set before create_windows.
    void set_app(const App& app) { app_ = app; }
    // The call windows on the profile (and so the renderer) of the other windows.
    void set_calls_share_renderer(bool on) { calls_share_renderer_ = on; }
    // The listener that carries the pages' calls and media; the views' keys are registered with it.
    void set_listener(LoopbackListener* listener) { listener_ = listener; }
    LoopbackListener* listener() const { return listener_; }
    const AppContext& context() const { return ctx_; }
    const App& app() const { return app_; }
    // Told of every new document in a window (a test build's hooks; none in the release build).
    std::function<void(const std::string& label)> document_hook;

    // Creates the profiles, the schemes' handlers and the windows of the table (main thread).
    void create_windows();
    // Runs the event loop until an exit is requested; returns the exit code.
    int run_loop();
    bool restart_requested() const { return restart_; }

    ShellWindow* find(const std::string& label);
    // The secret store keeps this run's secrets in memory only: main's page is told once
    // (secrets:memory-only), as soon as it listens. Any thread.
    void notify_memory_only();

    // Platform
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void request_exit(int code) override;
    void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
    bool window_exists(const std::string& label) override;
    bool page_loaded(const std::string& label) override;
    bool window_visible(const std::string& label) override;
    void focus_window(const std::string& label) override;
    void request_window_attention(const std::string& label) override;
    Result<void> reload_window(const std::string& label) override;
    Result<void> set_tray_menu(const std::vector<MenuEntry>& menu) override;
    void set_unread_mark(std::uint32_t unread) override;
    Result<std::uint32_t> show_notification(const Notification& n) override;
    void show_notification_async(const Notification& n, std::function<void(Result<std::uint32_t>)> done) override;
    void close_notification(std::uint32_t id) override;
    Result<std::uint64_t> idle_ms() override;
    Result<void> open_settings_page(const std::string& page) override;
    std::vector<std::string> deep_link_schemes() override { return ctx_.deep_link_schemes; }

    // WindowHost
    std::vector<std::string> window_labels() const override;
    Result<void> act(const std::string& label, Action action) override;
    Result<void> set_always_on_top(const std::string& label, bool on) override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<void> set_position(const std::string& label, Point physical) override;
    Result<void> set_size(const std::string& label, Size logical) override;
    Result<void> set_badge_count(const std::string& label, std::optional<std::int64_t> count) override;
    Result<nlohmann::json> geometry(const std::string& label, Geometry what) override;
    Result<bool> query(const std::string& label, Query what) override;
    Result<std::string> title(const std::string& label) override;
    std::string theme(const std::string& label) override;
    double scale_factor(const std::string& label) override;
    std::optional<MonitorInfo> current_monitor(const std::string& label) override;
    std::optional<MonitorInfo> primary_monitor() override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<MonitorInfo> monitor_at(Point physical) override;
    Point cursor_position() override;
    void deliver(const std::string& event, const nlohmann::json& payload, const std::string& source,
                 const std::optional<std::string>& target) override;
    Result<void> open_url(const std::string& url) override;
    void restart() override;
    std::optional<std::string> current_deep_link() override;
    Result<bool> autostart_enabled() override;
    Result<void> set_autostart(bool on) override;

    // Window and page callbacks (main thread).
    void on_close_request(ShellWindow& w);
    void on_page_replaced(ShellWindow& w);
    void on_renderer_ended(ShellWindow& w, const std::string& status, int exit_code);
    bool on_navigation(ShellWindow& w, const std::string& url, bool clicked, bool main_frame);
    void on_drag(ShellWindow& w, const char* what, Point position, const std::vector<std::string>& paths);

private:
    // Has the listener hand each page's call to its handler, by way of the main thread or not.
    void take_page_calls();
    // A call from a page on the main thread, whose route goes through it.
    void run_page_call(LoopbackIpcCall call, const CallRoute& route);
    void apply_flags(ShellWindow& w);
    void make_page(ShellWindow& w);
    void restore_main_placement(ShellWindow& w);
    void save_main_placement();
    void deliver_memory_only();
    void restart_page(ShellWindow& w);
    void load_pages(bool session_stored);
    void load_page(ShellWindow& w);
    QWebEngineProfile* make_profile(const std::string& name, const std::string& folder);
    QWebEngineProfile* profile_of(const ShellWindow& w) const;

    AppContext ctx_;
    App app_;
    EventHub events_;
    std::unique_ptr<PluginRouter> router_;
    LoopbackListener* listener_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;       // main, login and settings
    QWebEngineProfile* call_profile_ = nullptr;  // the call windows
    bool calls_share_renderer_ = false;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    std::atomic<int> exit_code_{0};
    bool restart_ = false;
    std::uint64_t event_serial_ = 0;
    bool memory_only_pending_ = false;
    bool loop_ended_ = false;  // the pages are being taken down: no restarts
};

// One window of the table: a frameless top-level widget holding its web view.
class ShellWindow final : public QWidget {
public:
    ShellWindow(QtShell& shell, WindowSpec spec);

    WindowSpec spec;
    QWebEngineView* view = nullptr;
    ShellPage* page = nullptr;
    std::string invoke_key;
    bool allow_foreign_load = false;  // one load past the navigation guard (a test build's hooks)
    bool was_shown = false;
    std::atomic<bool> page_loaded{false};  // its page has finished a load once (read from any thread)
    std::optional<std::int64_t> badge;
    std::vector<std::chrono::steady_clock::time_point> page_restarts;  // after renderer ends

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QtShell& shell_;
};

// A view's page: the navigation guard, the console (a test build's hooks) and no pop-up windows.
class ShellPage final : public QWebEnginePage {
public:
    ShellPage(QWebEngineProfile* profile, QtShell& shell, ShellWindow& w);

    // Sees every console message of the page first; true when it took the message (a test
    // build's hooks; none in the release build).
    std::function<bool(const QString& message, int line, const QString& source)> console_hook;
    // The line a new document of this page writes to the console, from a world of its own
    // that the page's scripts cannot read, as soon as it is created.
    QString document_mark;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                  const QString& source) override;

private:
    QtShell& shell_;
    ShellWindow& window_;
};

// The process's own arguments, as main received them.
void set_process_args(int argc, char** argv);
const std::vector<std::string>& process_args();

}  // namespace varnela::shell
