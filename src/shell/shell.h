#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the six windows with their web views, the
// application, IPC and media schemes, event delivery to pages and the plugin host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/platform.h"
#include "shell/context.h"
#include "shell/events.h"
#include "shell/plugins.h"

namespace varnela::shell {

struct ShellWindow {
    WindowSpec spec;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool allow_foreign_load = false;  // one load past the navigation guard (test hooks only)
    std::optional<std::int64_t> badge;
    // Native file drag-and-drop onto the page.
    bool drag_inside = false;
    bool drag_entered = false;
    bool drag_data_known = false;
    bool dropping = false;
    Point drag_position;  // physical pixels, of the last move
    std::vector<std::string> drag_paths;
};

class GtkShell final : public Platform, public WindowHost {
public:
    explicit GtkShell(AppContext ctx);
    ~GtkShell() override;

    // Set before create_windows.
    void set_app(const App& app) { app_ = app; }
    // The base URL pages use for media: the loopback listener's (media elements load only
    // http URLs) when it runs, else the varnela-media scheme.
    void set_media_base(std::string base) { media_base_ = std::move(base); }
    const AppContext& context() const { return ctx_; }
    const App& app() const { return app_; }
    const std::string& invoke_key() const { return invoke_key_; }

    // Creates the web context, the schemes and the windows of the table (main thread).
    void create_windows();
    // Runs the GTK main loop until an exit is requested; returns the exit code.
    int run_loop();
    bool restart_requested() const { return restart_; }
    // Keeps the size and position of `main` for the next start (the other windows always start
    // from the window table).
    void save_main_placement();

    ShellWindow* find(const std::string& label);
    ShellWindow* find(WebKitWebView* view);
    // Loads any URI into a window, once past the navigation guard (test hooks).
    void load_foreign(const std::string& label, const std::string& uri);

    // Platform
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void request_exit(int code) override;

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

    // Scheme requests and window signals (main thread).
    void on_app_request(WebKitURISchemeRequest* req);
    void on_ipc_request(WebKitURISchemeRequest* req);
    void on_media_request(WebKitURISchemeRequest* req);
    bool on_navigation(ShellWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void on_load_committed(ShellWindow& w);
    bool on_close_request(ShellWindow& w);
    void on_drag(ShellWindow& w, const char* what, int x, int y, GtkSelectionData* data);

private:
    WebKitWebView* create_view(ShellWindow& w, WebKitWebView* related);
    void apply_flags(ShellWindow& w);
    void connect_drag_events(ShellWindow& w);
    void restore_main_placement(ShellWindow& w);

    AppContext ctx_;
    App app_;
    EventHub events_;
    std::unique_ptr<PluginRouter> router_;
    std::string invoke_key_;
    std::string media_base_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    std::atomic<int> exit_code_{0};
    bool restart_ = false;
    std::uint64_t event_serial_ = 0;
    bool main_was_shown_ = false;
};

// Hands a function to the main loop; safe from any thread.
void run_on_main(std::function<void()> fn);

// The process's own arguments, as main received them.
void set_process_args(int argc, char** argv);
const std::vector<std::string>& process_args();

}  // namespace varnela::shell
