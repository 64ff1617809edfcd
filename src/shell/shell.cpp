#include "shell/shell.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "assets/assets.h"
#include "commands/dispatch.h"
#include "desktop/deep_link.h"
#include "desktop/deep_link.h"
#include "desktop/exe.h"
#include "media/media.h"
#include "shell/autostart.h"
#include "shell/ipc.h"
#include "shell/placement.h"
#include "store/store.h"

namespace varnela::shell {

namespace {

using nlohmann::json;

std::vector<std::string> g_args;

void log_line(const std::string& text) { std::fprintf(stderr, "[shell] %s\n", text.c_str()); }

gboolean run_fn(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

Headers read_headers(SoupMessageHeaders* h) {
    Headers out;
    if (!h) return out;
    soup_message_headers_foreach(
        h, [](const char* name, const char* value, gpointer data) {
            static_cast<Headers*>(data)->items.emplace_back(name, value);
        },
        &out);
    return out;
}

Bytes read_body(WebKitURISchemeRequest* req) {
    Bytes out;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (!in) return out;
    std::uint8_t buf[16384];
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    g_object_unref(in);
    return out;
}

// Answers a scheme request; takes over the caller's reference to the request.
void finish(WebKitURISchemeRequest* req, int status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(resp, status, nullptr);
    if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    // The page reads the type from the header fields, which replace the response's own type.
    if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(req);
}

void refuse(WebKitURISchemeRequest* req, const std::string& why) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why.c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    g_object_unref(req);
}

std::string view_uri(WebKitWebView* view) {
    const char* u = view ? webkit_web_view_get_uri(view) : nullptr;
    return u ? u : "";
}

const std::vector<std::pair<std::string, std::string>> kIpcCors = {
    {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
    {"Access-Control-Allow-Methods", "POST"},
    {"Access-Control-Allow-Headers", "*"},
    {"Access-Control-Expose-Headers", "Content-Type"},
    {"Cache-Control", "no-store"},
};

GdkMonitor* monitor_of(GtkWindow* w) {
    GdkDisplay* d = gdk_display_get_default();
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (gw) return gdk_display_get_monitor_at_window(d, gw);
    return gdk_display_get_primary_monitor(d);
}

MonitorInfo monitor_info(GdkMonitor* m) {
    MonitorInfo info;
    int s = gdk_monitor_get_scale_factor(m);
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    info.scale_factor = s;
    info.position = {g.x * s, g.y * s};
    info.size = {g.width * s, g.height * s};
    info.work_position = {wa.x * s, wa.y * s};
    info.work_size = {wa.width * s, wa.height * s};
    return info;
}

void set_feature(WebKitSettings* settings, const std::string& id, bool enabled) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (id == webkit_feature_get_identifier(f)) webkit_settings_set_feature_enabled(settings, f, enabled);
    }
    webkit_feature_list_unref(all);
}

std::string app_data_subdir(const char* base, const std::string& id) {
    return (std::filesystem::path(base) / id / "webview").string();
}

}  // namespace

void run_on_main(std::function<void()> fn) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_fn, new std::function<void()>(std::move(fn)),
                               free_fn);
}

void set_process_args(int argc, char** argv) { g_args.assign(argv, argv + argc); }
const std::vector<std::string>& process_args() { return g_args; }

GtkShell::GtkShell(AppContext ctx) : ctx_(std::move(ctx)), invoke_key_(random_key()), media_base_(kMediaBase) {}

GtkShell::~GtkShell() = default;

ShellWindow* GtkShell::find(const std::string& label) {
    for (auto& w : windows_)
        if (w->spec.label == label) return w.get();
    return nullptr;
}

ShellWindow* GtkShell::find(WebKitWebView* view) {
    for (auto& w : windows_)
        if (view && w->view == view) return w.get();
    return nullptr;
}

void GtkShell::create_windows() {
    router_ = std::make_unique<PluginRouter>(ctx_, app_, *this, events_);

    // One persistent profile for all windows: local storage and IndexedDB are shared and
    // survive restarts.
    auto data_dir = app_data_subdir(g_get_user_data_dir(), ctx_.identifier);
    auto cache_dir = app_data_subdir(g_get_user_cache_dir(), ctx_.identifier);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "varnela-app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "varnela-ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "varnela-media");

    webkit_web_context_register_uri_scheme(
        web_context_, "varnela-app",
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkShell*>(self)->on_app_request(r); }, this, nullptr);
    webkit_web_context_register_uri_scheme(
        web_context_, "varnela-ipc",
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkShell*>(self)->on_ipc_request(r); }, this, nullptr);
    webkit_web_context_register_uri_scheme(
        web_context_, "varnela-media",
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkShell*>(self)->on_media_request(r); }, this,
        nullptr);

    // main, login and settings share one web process; each call window has its own, so a
    // busy call page delays no other window.
    WebKitWebView* shared = nullptr;
    for (const auto& spec : ctx_.windows) {
        if (!spec.create) continue;
        auto w = std::make_unique<ShellWindow>();
        w->spec = spec;
        bool joins_shared = spec.label == "main" || spec.label == "login" || spec.label == "settings";
        w->view = create_view(*w, joins_shared ? shared : nullptr);
        if (joins_shared && !shared) shared = w->view;
        apply_flags(*w);
        windows_.push_back(std::move(w));
    }
    if (ShellWindow* main = find("main")) restore_main_placement(*main);
    for (auto& w : windows_) {
        std::string uri = std::string(kAppBase) + w->spec.url;
        webkit_web_view_load_uri(w->view, uri.c_str());
        if (w->spec.visible) gtk_widget_show(GTK_WIDGET(w->window));
    }
}

WebKitWebView* GtkShell::create_view(ShellWindow& w, WebKitWebView* related) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string script = render_bridge_script(bridge_script_template(), w.spec.label, invoke_key_, media_base_);
    const char* allow[] = {"varnela-app://localhost/*", nullptr};
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VARNELA_TEST_HOOKS") != nullptr);
    for (const auto& [feature, on] : translate_browser_args(w.spec.additional_browser_args).features)
        set_feature(settings, feature, on);

    auto* obj = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                          "settings", settings, nullptr)
                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm,
                                          "settings", settings, nullptr);
    g_object_unref(ucm);
    g_object_unref(settings);
    auto* view = WEBKIT_WEB_VIEW(obj);

    struct Ctx {
        GtkShell* shell;
        ShellWindow* win;
    };
    auto* c = new Ctx{this, &w};
    g_signal_connect_data(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) -> gboolean {
            auto* c = static_cast<Ctx*>(p);
            return c->shell->on_navigation(*c->win, d, t);
        }),
        c, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags(0));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                         auto* c = static_cast<Ctx*>(p);
                         if (e == WEBKIT_LOAD_COMMITTED) c->shell->on_load_committed(*c->win);
                     }),
                     c);
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* r, gpointer) -> gboolean {
                         // Camera, microphone and notifications for our own pages only.
                         bool ours = is_app_origin_uri(view_uri(v)) && (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r) ||
                                                                        WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r));
                         if (ours) webkit_permission_request_allow(r);
                         else webkit_permission_request_deny(r);
                         return TRUE;
                     }),
                     nullptr);
    // Page-wide context menus are the page's business (it blocks them itself, text fields keep theirs).
    return view;
}

void GtkShell::apply_flags(ShellWindow& w) {
    const WindowSpec& s = w.spec;
    w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* win = w.window;
    gtk_window_set_title(win, s.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(std::lround(s.width)), static_cast<int>(std::lround(s.height)));
    gtk_window_set_resizable(win, s.resizable);
    if (s.min_width && s.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(std::lround(*s.min_width));
        hints.min_height = static_cast<int>(std::lround(*s.min_height));
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(win, s.decorations);
    gtk_window_set_deletable(win, s.closable);
    gtk_window_set_keep_above(win, s.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, s.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, s.skip_taskbar);
    gtk_window_set_focus_on_map(win, s.focus);
    gtk_window_set_accept_focus(win, s.focusable);
    if (s.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_role(win, s.label.c_str());
    gtk_widget_set_name(GTK_WIDGET(win), s.label.c_str());
    if (s.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win));
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(win), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w.view, &clear);
    }
    g_object_set_data(G_OBJECT(w.view), "varnela-shell", this);
    if (s.drag_drop_enabled) connect_drag_events(w);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));

    struct Ctx {
        GtkShell* shell;
        ShellWindow* win;
    };
    auto* c = new Ctx{this, &w};
    g_signal_connect_data(
        win, "delete-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
            auto* c = static_cast<Ctx*>(p);
            return c->shell->on_close_request(*c->win);
        }),
        c, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags(0));
    // Every window exists for the life of the process, hidden or shown.
    gtk_widget_realize(GTK_WIDGET(win));
}

// Files dragged from the desktop reach the page both as the engine's own drop and as the shell's
// events with their paths: varnela://drag-enter {paths, position}, varnela://drag-over
// {position}, varnela://drag-drop {paths, position}, varnela://drag-leave. Positions are
// physical pixels inside the window. The engine's own handling goes on after ours.
void GtkShell::connect_drag_events(ShellWindow& w) {
    struct Ctx {
        GtkShell* shell;
        ShellWindow* win;
    };
    auto* c = new Ctx{this, &w};
    g_signal_connect_data(
        w.view, "drag-motion",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, int x, int y, guint, gpointer p) -> gboolean {
            auto* c = static_cast<Ctx*>(p);
            c->shell->on_drag(*c->win, "motion", x, y, nullptr);
            return FALSE;
        }),
        c, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags(0));
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer p) {
                         auto* c = static_cast<Ctx*>(p);
                         c->shell->on_drag(*c->win, "leave", 0, 0, nullptr);
                     }),
                     c);
    g_signal_connect(w.view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, int x, int y, guint, gpointer p) -> gboolean {
                         auto* c = static_cast<Ctx*>(p);
                         c->shell->on_drag(*c->win, "drop", x, y, nullptr);
                         return FALSE;
                     }),
                     c);
    g_signal_connect(w.view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, int x, int y, GtkSelectionData* d, guint, guint,
                                    gpointer p) {
                         auto* c = static_cast<Ctx*>(p);
                         c->shell->on_drag(*c->win, "data", x, y, d);
                     }),
                     c);
}

void GtkShell::on_drag(ShellWindow& w, const char* what, int x, int y, GtkSelectionData* data) {
    const std::string kind = what;
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    if (kind == "motion" || kind == "drop") w.drag_position = {x * s, y * s};
    json position = {{"x", w.drag_position.x}, {"y", w.drag_position.y}};
    const std::string& label = w.spec.label;
    auto enter = [&] {
        w.drag_entered = true;
        deliver("varnela://drag-enter", {{"paths", w.drag_paths}, {"position", position}}, kNativeSource, label);
    };
    auto drop = [&] {
        w.dropping = false;
        w.drag_inside = false;
        w.drag_entered = false;
        deliver("varnela://drag-drop", {{"paths", w.drag_paths}, {"position", position}}, kNativeSource, label);
    };
    if (kind == "data") {
        // The engine asks for the data while the drag moves (and sometimes again at the drop).
        w.drag_paths.clear();
        if (gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr) {
            for (gchar** u = uris; *u; ++u)
                if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                    w.drag_paths.emplace_back(path);
                    g_free(path);
                }
            g_strfreev(uris);
        }
        w.drag_data_known = true;
        if (w.dropping) return drop();
        if (w.drag_inside && !w.drag_entered) enter();
        return;
    }
    if (kind == "motion") {
        if (!w.drag_inside) {
            w.drag_inside = true;
            w.drag_entered = false;
            w.drag_data_known = false;
            w.drag_paths.clear();
            return;
        }
        // Without data by the second move, the drag carries no files.
        if (!w.drag_entered) return enter();
        deliver("varnela://drag-over", {{"position", position}}, kNativeSource, label);
        return;
    }
    if (kind == "drop") {
        if (w.drag_data_known) return drop();
        w.dropping = true;
        return;
    }
    // GTK sends a leave just before every drop; only a leave that no drop follows within the
    // same turn of the loop ends the drag.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            auto* w = static_cast<ShellWindow*>(p);
            auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(w->view), "varnela-shell"));
            if (!w->dropping && w->drag_inside) {
                w->drag_inside = false;
                w->drag_entered = false;
                w->drag_paths.clear();
                shell->deliver("varnela://drag-leave", nullptr, kNativeSource, w->spec.label);
            }
            return G_SOURCE_REMOVE;
        },
        &w, nullptr);
}

void GtkShell::restore_main_placement(ShellWindow& w) {
    g_signal_connect(w.window, "map", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         static_cast<GtkShell*>(p)->main_was_shown_ = true;
                     }),
                     this);
    auto dir = roaming_app_dir(app_);
    if (!dir) return;
    auto p = read_placement(*dir / kPlacementFile);
    if (!p) return;
    int width = std::max(p->width, static_cast<int>(w.spec.min_width.value_or(1)));
    int height = std::max(p->height, static_cast<int>(w.spec.min_height.value_or(1)));
    gtk_window_set_default_size(w.window, width, height);
    // A position on no present monitor (one since unplugged) is dropped; the window centres.
    GdkRectangle saved{p->x, p->y, width, height};
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkRectangle g, overlap;
        gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &g);
        if (gdk_rectangle_intersect(&saved, &g, &overlap)) {
            gtk_window_set_position(w.window, GTK_WIN_POS_NONE);
            gtk_window_move(w.window, p->x, p->y);
            return;
        }
    }
}

void GtkShell::save_main_placement() {
    // A run in which main never appeared leaves the saved placement as it was.
    ShellWindow* w = find("main");
    if (!w || !main_was_shown_) return;
    auto dir = roaming_app_dir(app_);
    if (!dir) return;
    WindowPlacement p;
    gtk_window_get_position(w->window, &p.x, &p.y);
    gtk_window_get_size(w->window, &p.width, &p.height);
    if (auto r = write_placement(*dir / kPlacementFile, p); !r) log_line("window state not saved: " + r.error());
}

int GtkShell::run_loop() {
    gtk_main();
    save_main_placement();
    return exit_code_.load();
}

void GtkShell::emit(const std::string& event, const json& payload) {
    run_on_main([this, event, payload] { deliver(event, payload, kNativeSource, std::nullopt); });
}

void GtkShell::request_exit(int code) {
    exit_code_ = code;
    run_on_main([] { gtk_main_quit(); });
}

void GtkShell::deliver(const std::string& event, const json& payload, const std::string& source,
                       const std::optional<std::string>& target) {
    if (!is_event_name(event)) return;
    std::string script = event_delivery_script(event, payload, source, ++event_serial_);
    for (const auto& label : events_.receivers(event, target))
        if (ShellWindow* w = find(label))
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::on_app_request(WebKitURISchemeRequest* req) {
    g_object_ref(req);
    const char* path = webkit_uri_scheme_request_get_path(req);
    AssetReply asset = serve_asset(path ? path : "/");
    finish(req, 200, asset.content_type, std::move(asset.body));
}

void GtkShell::on_ipc_request(WebKitURISchemeRequest* req) {
    g_object_ref(req);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    ShellWindow* w = find(view);
    std::string page = view_uri(view);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    if (!w || !is_app_origin_uri(page)) {
        log_line("IPC request dropped: not from an application page (" + page + ")");
        return refuse(req, "IPC refused");
    }
    if (method && std::string(method) == "OPTIONS") return finish(req, 204, "", "", kIpcCors);

    IpcRequest in{uri, method ? method : "GET", read_headers(webkit_uri_scheme_request_get_http_headers(req)),
                  read_body(req)};
    auto call = read_ipc_call(in, invoke_key_);
    if (!call) {
        log_line("IPC request dropped from window " + w->spec.label + ": " + call.error());
        return refuse(req, "IPC refused");
    }

    auto answer = [req](const Reply& reply) {
        HttpReply out = encode_reply(reply);
        finish(req, out.status, out.content_type, std::move(out.body), kIpcCors);
    };

    if (call->command.rfind("plugin:", 0) == 0) {
        json args = call->payload.index() == 0 ? std::get<0>(call->payload) : json::object();
        if (!args.is_object()) args = json::object();
        auto result = router_->call(PluginCall{call->command, std::move(args), w->spec.label, true});
        return answer(result ? Reply::json(*result) : Reply::error(result.error()));
    }

    Invocation inv;
    inv.name = call->command;
    inv.payload = std::move(call->payload);
    inv.headers = std::move(call->headers);
    inv.app = app_;
    inv.window_label = w->spec.label;
    // The reply may come from a worker; the request is finished on the main loop.
    inv.responder = std::make_shared<Responder>([answer](Reply reply) {
        run_on_main([answer, reply = std::move(reply)] { answer(reply); });
    });
    auto responder = inv.responder;
    std::string name = inv.name;
    if (!dispatch_command(std::move(inv))) responder->respond(Reply::error("Command " + name + " not found"));
}

void GtkShell::on_media_request(WebKitURISchemeRequest* req) {
    g_object_ref(req);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    MediaRequest mr{method ? method : "GET", webkit_uri_scheme_request_get_uri(req),
                    read_headers(webkit_uri_scheme_request_get_http_headers(req))};
    media_protocol_handler(app_, std::move(mr), [req](MediaResponse resp) {
        run_on_main([req, resp = std::move(resp)] {
            std::string type;
            std::vector<std::pair<std::string, std::string>> headers;
            for (const auto& [k, v] : resp.headers) {
                if (ascii_iequals(k, "Content-Type")) type = v;
                headers.emplace_back(k, v);
            }
            finish(req, resp.status, type, std::string(resp.body.begin(), resp.body.end()), headers);
        });
    });
}

bool GtkShell::on_navigation(ShellWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* u = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = u ? u : "";
    bool stays = is_app_origin_uri(uri) || uri.rfind("about:", 0) == 0 ||
                 uri.rfind("blob:" + std::string(kAppOrigin), 0) == 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (stays || w.allow_foreign_load)) {
        w.allow_foreign_load = false;
        return false;
    }
    // Anything else leaves the app: a clicked link goes to the system's handler when the
    // opener would open it; the window itself stays where it is.
    bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if ((clicked || webkit_navigation_action_is_user_gesture(action)) &&
        ctx_.capability.url_allowed("plugin:opener|open_url", uri)) {
        log_line("navigation of window " + w.spec.label + " to " + uri + " handed to the system");
        if (auto r = open_url(uri); !r) log_line(r.error());
    } else {
        log_line("navigation of window " + w.spec.label + " to " + uri + " blocked");
    }
    webkit_policy_decision_ignore(decision);
    return true;
}

void GtkShell::on_load_committed(ShellWindow& w) { events_.forget_window(w.spec.label); }

bool GtkShell::on_close_request(ShellWindow& w) {
    // The page decides what closing means (hide, or quit for main); without a page listener
    // the window hides. Windows are never destroyed.
    static const std::string kClose = "varnela://close-requested";
    if (!events_.receivers(kClose, w.spec.label).empty()) deliver(kClose, nullptr, kNativeSource, w.spec.label);
    else gtk_widget_hide(GTK_WIDGET(w.window));
    return true;
}

void GtkShell::load_foreign(const std::string& label, const std::string& uri) {
    ShellWindow* w = find(label);
    if (!w) return;
    w->allow_foreign_load = true;
    webkit_web_view_load_uri(w->view, uri.c_str());
}

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& w : windows_) out.push_back(w->spec.label);
    return out;
}

Result<void> GtkShell::act(const std::string& label, Action action) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    GtkWindow* win = w->window;
    switch (action) {
        case Action::Show:
            gtk_widget_show(GTK_WIDGET(win));
            break;
        case Action::Hide:
            gtk_widget_hide(GTK_WIDGET(win));
            break;
        case Action::Focus:
            gtk_window_present_with_time(win, GDK_CURRENT_TIME);
            break;
        case Action::CloseRequest:
            on_close_request(*w);
            break;
        case Action::Minimize:
            gtk_window_iconify(win);
            break;
        case Action::Unminimize:
            gtk_window_deiconify(win);
            break;
        case Action::ToggleMaximize:
            if (!w->spec.maximizable || !gtk_window_get_resizable(win)) return fail("window " + label + " cannot be maximized");
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
            else gtk_window_maximize(win);
            break;
        case Action::Center: {
            GdkRectangle wa;
            gdk_monitor_get_workarea(monitor_of(win), &wa);
            int ww, wh;
            gtk_window_get_size(win, &ww, &wh);
            gtk_window_move(win, wa.x + (wa.width - ww) / 2, wa.y + (wa.height - wh) / 2);
            break;
        }
        case Action::StartDragging: {
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            int x = 0, y = 0;
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
            break;
        }
    }
    return {};
}

Result<void> GtkShell::set_always_on_top(const std::string& label, bool on) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    w->spec.always_on_top = on;
    gtk_window_set_keep_above(w->window, on);
    return {};
}

Result<void> GtkShell::set_title(const std::string& label, const std::string& title) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    gtk_window_set_title(w->window, title.c_str());
    return {};
}

Result<void> GtkShell::set_position(const std::string& label, Point p) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    gtk_window_move(w->window, p.x / s, p.y / s);
    return {};
}

Result<void> GtkShell::set_size(const std::string& label, Size size) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    gtk_window_resize(w->window, size.width, size.height);
    return {};
}

Result<void> GtkShell::set_badge_count(const std::string& label, std::optional<std::int64_t> count) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    w->badge = count;
    return {};
}

Result<json> GtkShell::geometry(const std::string& label, Geometry what) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    int a = 0, b = 0;
    // Frameless windows: the outer and inner rectangles are the same.
    if (what == Geometry::OuterSize || what == Geometry::InnerSize) {
        gtk_window_get_size(w->window, &a, &b);
        return json{{"width", a * s}, {"height", b * s}};
    }
    gtk_window_get_position(w->window, &a, &b);
    return json{{"x", a * s}, {"y", b * s}};
}

Result<bool> GtkShell::query(const std::string& label, Query what) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    GtkWindow* win = w->window;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
    GdkWindowState st = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
    switch (what) {
        case Query::Visible: return bool(gtk_widget_get_visible(GTK_WIDGET(win)));
        case Query::Focused: return bool(gtk_window_is_active(win));
        case Query::Minimized: return (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
        case Query::Maximized: return bool(gtk_window_is_maximized(win));
        case Query::Fullscreen: return (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        case Query::Resizable: return bool(gtk_window_get_resizable(win));
        case Query::Maximizable: return w->spec.maximizable && gtk_window_get_resizable(win);
        case Query::Minimizable: return w->spec.minimizable;
        case Query::Closable: return bool(gtk_window_get_deletable(win));
        case Query::Decorated: return bool(gtk_window_get_decorated(win));
        case Query::Enabled: return bool(gtk_widget_get_sensitive(GTK_WIDGET(win)));
        case Query::AlwaysOnTop: return w->spec.always_on_top;
    }
    return false;
}

Result<std::string> GtkShell::title(const std::string& label) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    const char* t = gtk_window_get_title(w->window);
    return std::string(t ? t : "");
}

std::string GtkShell::theme(const std::string&) {
    GtkSettings* s = gtk_settings_get_default();
    gboolean dark = FALSE;
    gchar* name = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    bool is_dark = dark || theme.find("dark") != std::string::npos || theme.find("Dark") != std::string::npos;
    return is_dark ? "dark" : "light";
}

double GtkShell::scale_factor(const std::string& label) {
    ShellWindow* w = find(label);
    return w ? gtk_widget_get_scale_factor(GTK_WIDGET(w->window)) : 1.0;
}

std::optional<MonitorInfo> GtkShell::current_monitor(const std::string& label) {
    ShellWindow* w = find(label);
    if (!w) return std::nullopt;
    GdkMonitor* m = monitor_of(w->window);
    if (!m) return std::nullopt;
    return monitor_info(m);
}

std::optional<MonitorInfo> GtkShell::primary_monitor() {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    return monitor_info(m);
}

std::vector<MonitorInfo> GtkShell::monitors() {
    std::vector<MonitorInfo> out;
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_info(gdk_display_get_monitor(d, i)));
    return out;
}

std::optional<MonitorInfo> GtkShell::monitor_at(Point p) {
    for (const auto& m : monitors())
        if (p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + m.size.width &&
            p.y < m.position.y + m.size.height)
            return m;
    return std::nullopt;
}

Point GtkShell::cursor_position() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(gdk_seat_get_pointer(seat), &screen, &x, &y);
    int s = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    return {x * s, y * s};
}

Result<void> GtkShell::open_url(const std::string& url) {
    // Handed to the desktop's default handler as one argument; no shell command line.
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return fail("Failed to open url: " + text);
    }
    return {};
}

void GtkShell::restart() {
    restart_ = true;
    request_exit(0);
}

std::optional<std::string> GtkShell::current_deep_link() {
    auto links = varnela::current_deep_link();
    if (links.empty()) return std::nullopt;
    return links.back();
}

Result<bool> GtkShell::autostart_enabled() { return autostart_is_enabled(autostart_entry_path()); }

Result<void> GtkShell::set_autostart(bool on) {
    auto exe = running_exe();
    if (!exe) return fail("executable path unknown");
    return autostart_set(autostart_entry_path(), ctx_.product_name, *exe, on);
}

}  // namespace varnela::shell
