#include "shell/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "assets/assets.h"
#include "desktop/entries.h"
#include "desktop/tray.h"

namespace varnela::shell {

namespace {

struct Tray {
    App app;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
};
Tray* g_tray = nullptr;

GtkWidget* build_menu(const std::vector<MenuEntry>& entries, GtkWidget** open_item) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& e : entries) {
        GtkWidget* w = nullptr;
        if (e.kind == MenuEntry::Kind::Separator) {
            w = gtk_separator_menu_item_new();
        } else {
            w = gtk_menu_item_new_with_label(e.caption.c_str());
            gtk_widget_set_sensitive(w, e.enabled);
            if (e.kind == MenuEntry::Kind::Submenu) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(e.children, nullptr));
            } else {
                g_object_set_data_full(G_OBJECT(w), "varnela-id", g_strdup(e.id.c_str()), g_free);
                g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer) {
                                     const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "varnela-id"));
                                     if (g_tray && id) on_tray_menu_event(g_tray->app, id);
                                 }),
                                 nullptr);
                if (open_item && e.id == "open") *open_item = w;
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    return menu;
}

void apply_menu(const std::vector<MenuEntry>& entries) {
    GtkWidget* open_item = nullptr;
    GtkWidget* menu = build_menu(entries, &open_item);
    app_indicator_set_secondary_activate_target(g_tray->indicator, nullptr);
    app_indicator_set_menu(g_tray->indicator, GTK_MENU(menu));
    // The indicator has no left click: its secondary activation (middle click) opens.
    if (open_item) app_indicator_set_secondary_activate_target(g_tray->indicator, open_item);
    if (g_tray->menu) g_object_unref(g_tray->menu);
    g_tray->menu = GTK_WIDGET(g_object_ref_sink(menu));
}

Result<void> save_png(GdkPixbuf* pb, const std::filesystem::path& path) {
    GError* err = nullptr;
    if (!gdk_pixbuf_save(pb, path.c_str(), "png", &err, nullptr)) {
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return fail(text);
    }
    return {};
}

// The tray image and the same image with the unread dot in its lower right corner.
Result<void> write_icons(const std::filesystem::path& dir) {
    auto png = tray_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* err = nullptr;
    bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
              gdk_pixbuf_loader_close(loader, &err);
    GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!icon) {
        std::fprintf(stderr, "tray icon: %s\n", err ? err->message : "the image does not decode");
        std::fflush(stderr);
        _exit(101);
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(dir.string() + ": " + ec.message());
    if (auto r = save_png(icon, dir / "varnela-tray.png"); !r) return r;

    GdkPixbuf* marked = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    static auto dot = unread_dot_rgba();
    GdkPixbuf* dot_pb = gdk_pixbuf_new_from_data(dot.data(), GDK_COLORSPACE_RGB, TRUE, 8, kDotSize, kDotSize,
                                                 kDotSize * 4, nullptr, nullptr);
    int w = gdk_pixbuf_get_width(marked), h = gdk_pixbuf_get_height(marked);
    gdk_pixbuf_composite(dot_pb, marked, w - kDotSize, h - kDotSize, kDotSize, kDotSize, w - kDotSize, h - kDotSize,
                         1, 1, GDK_INTERP_NEAREST, 255);
    auto r = save_png(marked, dir / "varnela-tray-attention.png");
    g_object_unref(dot_pb);
    g_object_unref(marked);
    g_object_unref(loader);
    return r;
}

}  // namespace

Result<void> create_tray(const App& app, const std::vector<MenuEntry>& menu) {
    auto dir = std::filesystem::path(g_get_user_runtime_dir()) / "varnela" / "icons";
    if (auto r = write_icons(dir); !r) return fail("tray icon could not be written: " + r.error());
    g_tray = new Tray{app};
    g_tray->indicator = app_indicator_new_with_path("varnela-tray", "varnela-tray",
                                                    APP_INDICATOR_CATEGORY_COMMUNICATIONS, dir.c_str());
    if (!g_tray->indicator) return fail("tray icon could not be created");
    app_indicator_set_attention_icon_full(g_tray->indicator, "varnela-tray-attention", "");
    apply_menu(menu);
    app_indicator_set_status(g_tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

Result<void> set_tray_menu(const std::vector<MenuEntry>& menu) {
    if (!g_tray) return fail("no tray icon");
    apply_menu(menu);
    return {};
}

void set_tray_unread(std::uint32_t unread) {
    if (!g_tray) return;
    app_indicator_set_status(g_tray->indicator,
                             unread > 0 ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
    // Docks read the count from the LauncherEntry signal of the application's desktop entry.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(unread));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(unread > 0));
    std::string uri = std::string("application://") + kDesktopEntryName;
    g_dbus_connection_emit_signal(bus, nullptr, "/com/tiskaro/varnela/LauncherEntry", "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
    g_object_unref(bus);
}

}  // namespace varnela::shell
