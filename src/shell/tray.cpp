#include "shell/tray.h"

#include <unistd.h>

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "assets/assets.h"
#include "desktop/tray.h"
#include "desktop/windows.h"
#include "shell/status_item.h"

namespace varnela::shell {

namespace {

// Which icon shows the tray: the item of our own, which a watcher shows, or, where no watcher
// with a host is registered, the toolkit's icon, which docks in an XEmbed tray. Until the item's
// thread has asked the bus, the menu and the unread state wait here.
struct Tray {
    App app;
    enum class Kind { Deciding, Item, Toolkit } kind = Kind::Deciding;
    std::vector<MenuEntry> menu;
    bool menu_changed = false;  // since the item was given its first menu
    std::uint32_t unread = 0;
    QImage plain, marked;  // the toolkit's icon: the tray image as it is
    QSystemTrayIcon* icon = nullptr;
    std::unique_ptr<QMenu> qmenu;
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
    g_tray->qmenu = std::move(menu);  // the previous menu goes once the new one is set
}

QIcon icon_of(const Tray& t) { return QIcon(QPixmap::fromImage(t.unread ? t.marked : t.plain)); }

// The toolkit's icon, with the menu and the unread state as they are now.
void create_toolkit_icon(Tray& t) {
    t.icon = new QSystemTrayIcon(icon_of(t));
    // A left click brings the application to the front; the right click opens the menu.
    QObject::connect(t.icon, &QSystemTrayIcon::activated, t.icon, [](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger && g_tray) show_main_window(g_tray->app);
    });
    apply_menu(t.menu);
    t.icon->show();
}

QImage decode(std::span<const std::uint8_t> png) {
    QImage image;
    if (!image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) {
        std::fprintf(stderr, "tray icon: the image does not decode\n");
        std::fflush(stderr);
        _exit(101);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The image with the amber unread dot in its lower right corner, half the image wide.
QImage with_dot(const QImage& plain) {
    static auto dot = unread_dot_rgba();
    QImage dot_image(dot.data(), kDotSize, kDotSize, kDotSize * 4, QImage::Format_RGBA8888);
    QImage marked = plain.copy();
    int side = plain.width() / 2;
    QPainter p(&marked);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(plain.width() - side, plain.height() - side, side, side), dot_image);
    p.end();
    return marked;
}

void make_images(Tray& t) {
    t.plain = decode(tray_icon_png());
    t.marked = with_dot(t.plain);
}

// The sizes panels draw tray icons at: from the tray image up to its own size, from the
// application icon (the same drawing) above it, so none is blown up.
std::vector<QImage> sized_images(const QImage& tray) {
    QImage large = decode(app_icon_png());
    std::vector<QImage> out;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        const QImage& source = side <= tray.width() ? tray : large;
        out.push_back(source.width() == side
                          ? source
                          : source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return out;
}

StatusIcon status_icon(const QImage& source) {
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    StatusIcon out{image.width(), image.height(), {}};
    out.argb.reserve(static_cast<std::size_t>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            for (int part : {qAlpha(line[x]), qRed(line[x]), qGreen(line[x]), qBlue(line[x])})
                out.argb.push_back(static_cast<std::uint8_t>(part));
    }
    return out;
}

void use_item(Tray& t) {
    t.kind = Tray::Kind::Item;
    if (t.menu_changed) set_status_item_menu(t.menu);
    set_status_item_unread(t.unread);
}

void on_decided(bool item) {
    Tray& t = *g_tray;
    if (item) return use_item(t);
    t.kind = Tray::Kind::Toolkit;
    create_toolkit_icon(t);
}

// A watcher with a host came after the start: its panel shows the item, and the toolkit's icon,
// docked where it could be, goes.
void on_appeared() {
    Tray& t = *g_tray;
    if (t.kind == Tray::Kind::Item) return;
    if (t.icon) t.icon->hide();
    t.menu_changed = true;
    use_item(t);
}

}  // namespace

Result<void> create_tray(const App& app, const std::vector<MenuEntry>& menu, const std::string& title) {
    g_tray = new Tray;
    g_tray->app = app;
    g_tray->menu = menu;
    make_images(*g_tray);
    StatusItemSpec spec;
    spec.id = QCoreApplication::applicationName().toStdString();
    spec.title = title;
    for (const QImage& image : sized_images(g_tray->plain)) {
        spec.plain.push_back(status_icon(image));
        spec.marked.push_back(status_icon(with_dot(image)));
    }
    spec.menu = menu;
    spec.on_activate = [] {
        if (g_tray) show_main_window(g_tray->app);
    };
    spec.on_menu_choice = [](const std::string& id) {
        if (g_tray) on_tray_menu_event(g_tray->app, id);
    };
    start_status_item(std::move(spec), on_decided, on_appeared);
    return {};
}

Result<void> set_tray_menu(const std::vector<MenuEntry>& menu) {
    if (!g_tray) return fail("no tray icon");
    g_tray->menu = menu;
    switch (g_tray->kind) {
        case Tray::Kind::Deciding: g_tray->menu_changed = true; break;
        case Tray::Kind::Item: set_status_item_menu(menu); break;
        case Tray::Kind::Toolkit: apply_menu(menu); break;
    }
    return {};
}

void set_tray_unread(std::uint32_t unread) {
    if (!g_tray) return;
    g_tray->unread = unread;
    switch (g_tray->kind) {
        case Tray::Kind::Deciding: break;
        case Tray::Kind::Item: set_status_item_unread(g_tray->unread); break;
        case Tray::Kind::Toolkit: g_tray->icon->setIcon(icon_of(*g_tray)); break;
    }
}

}  // namespace varnela::shell
