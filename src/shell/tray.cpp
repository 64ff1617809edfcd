#include "shell/tray.h"

#include <unistd.h>

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include <cstdio>
#include <memory>
#include <string>

#include "assets/assets.h"
#include "desktop/tray.h"
#include "desktop/windows.h"

namespace varnela::shell {

namespace {

struct Tray {
    App app;
    QSystemTrayIcon* icon = nullptr;
    std::unique_ptr<QMenu> menu;
    QIcon plain, marked;
};
Tray* g_tray = nullptr;

void fill_menu(QMenu* menu, const std::vector<MenuEntry>& entries) {
    for (const auto& e : entries) {
        if (e.kind == MenuEntry::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        QString caption = QString::fromStdString(e.caption);
        if (e.kind == MenuEntry::Kind::Submenu) {
            QMenu* sub = menu->addMenu(caption);
            sub->setEnabled(e.enabled);
            fill_menu(sub, e.children);
            continue;
        }
        QAction* a = menu->addAction(caption);
        a->setEnabled(e.enabled);
        std::string id = e.id;
        QObject::connect(a, &QAction::triggered, a, [id] {
            if (g_tray) on_tray_menu_event(g_tray->app, id);
        });
    }
}

void apply_menu(const std::vector<MenuEntry>& entries) {
    auto menu = std::make_unique<QMenu>();
    fill_menu(menu.get(), entries);
    g_tray->icon->setContextMenu(menu.get());
    g_tray->menu = std::move(menu);  // the previous menu goes once the new one is set
}

// The tray image, and the same image with the amber unread dot in its lower right corner.
void make_icons(Tray& t) {
    auto png = tray_icon_png();
    QImage image;
    if (!image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) {
        std::fprintf(stderr, "tray icon: the image does not decode\n");
        std::fflush(stderr);
        _exit(101);
    }
    t.plain = QIcon(QPixmap::fromImage(image));
    static auto dot = unread_dot_rgba();
    QImage dot_image(dot.data(), kDotSize, kDotSize, kDotSize * 4, QImage::Format_RGBA8888);
    QImage marked = image.convertToFormat(QImage::Format_ARGB32);
    QPainter p(&marked);
    p.drawImage(marked.width() - kDotSize, marked.height() - kDotSize, dot_image);
    p.end();
    t.marked = QIcon(QPixmap::fromImage(marked));
}

}  // namespace

Result<void> create_tray(const App& app, const std::vector<MenuEntry>& menu) {
    g_tray = new Tray;
    g_tray->app = app;
    make_icons(*g_tray);
    g_tray->icon = new QSystemTrayIcon(g_tray->plain);
    // A left click brings the application to the front; the right click opens the menu.
    QObject::connect(g_tray->icon, &QSystemTrayIcon::activated, g_tray->icon,
                     [](QSystemTrayIcon::ActivationReason why) {
                         if (why == QSystemTrayIcon::Trigger && g_tray) show_main_window(g_tray->app);
                     });
    apply_menu(menu);
    g_tray->icon->show();
    return {};
}

Result<void> set_tray_menu(const std::vector<MenuEntry>& menu) {
    if (!g_tray) return fail("no tray icon");
    apply_menu(menu);
    return {};
}

void set_tray_unread(std::uint32_t unread) {
    if (!g_tray) return;
    g_tray->icon->setIcon(unread > 0 ? g_tray->marked : g_tray->plain);
}

}  // namespace varnela::shell
