/*
 * Builds the tray menu from a state, draws the unread dot and routes menu choices. update_tray
 * hands the built menu to the platform; a chosen entry's id comes back through on_tray_menu_event,
 * so the ids set in build_tray_menu and those tested there must agree. Nothing is kept between
 * calls: each update rebuilds the whole menu.
 */
#include "desktop/tray.h"

#include "desktop/windows.h"

namespace varnela {

namespace {

// Returns a reference, possibly to a temporary made from a literal fallback, so the result must be
// copied within the same expression, as item's by-value parameter does. A label that is present
// but empty still wins over the fallback.
const std::string& caption(const std::optional<TrayLabels>& labels, std::optional<std::string> TrayLabels::*field,
                           const std::string& fallback) {
    if (labels && (*labels).*field) return *((*labels).*field);
    return fallback;
}

MenuEntry item(std::string id, std::string text, bool enabled = true) {
    return MenuEntry{MenuEntry::Kind::Item, std::move(id), std::move(text), enabled, {}};
}

MenuEntry separator() { return MenuEntry{MenuEntry::Kind::Separator, "", "", true, {}}; }

}  // namespace

std::vector<MenuEntry> build_tray_menu(const TrayState& s) {
    const auto& l = s.labels;
    std::string open_default = "Varnela'yı aç";
    // With 3 unread the default ends in " · 3"; a label from the state replaces the whole text,
    // and no count is added to it.
    if (s.unread > 0) open_default += " · " + std::to_string(s.unread);
    std::string snooze_default =
        s.snooze_label ? "Bildirimler duraklatıldı · " + *s.snooze_label : std::string("Bildirimleri duraklat");

    MenuEntry snooze{
        MenuEntry::Kind::Submenu, "snooze", caption(l, &TrayLabels::snooze_title, snooze_default), true, {}};
    snooze.children = {
        item("snooze:30", caption(l, &TrayLabels::snooze_30, "30 dakika")),
        item("snooze:60", caption(l, &TrayLabels::snooze_60, "1 saat")),
        item("snooze:today", caption(l, &TrayLabels::snooze_today, "Bugün")),
        item("snooze:forever", caption(l, &TrayLabels::snooze_forever, "Tekrar açana kadar")),
        separator(),
        item("snooze:off", caption(l, &TrayLabels::snooze_off, "Bildirimleri sürdür"), s.snooze_label.has_value()),
    };

    std::vector<MenuEntry> menu;
    menu.push_back(item("open", caption(l, &TrayLabels::open, open_default)));
    menu.push_back(separator());
    if (s.call_label) menu.push_back(item("call", *s.call_label));
    menu.push_back(std::move(snooze));
    menu.push_back(item("settings", caption(l, &TrayLabels::settings, "Ayarlar")));
    menu.push_back(separator());
    menu.push_back(item("quit", caption(l, &TrayLabels::quit, "Varnela'dan çık")));
    return menu;
}

std::array<std::uint8_t, kDotSize * kDotSize * 4> unread_dot_rgba() {
    std::array<std::uint8_t, kDotSize * kDotSize * 4> px{};
    for (int y = 0; y < kDotSize; ++y)
        for (int x = 0; x < kDotSize; ++x) {
            // The centre lies between pixels 7 and 8, which keeps the disc symmetrical. At x = 7,
            // row 1 gives 0.25 + 42.25 = 42.5 and is painted; row 0 gives 56.5, above 49, and
            // keeps its zero bytes.
            double dx = x - 7.5, dy = y - 7.5;
            if (dx * dx + dy * dy > 49) continue;
            std::uint8_t* p = &px[(y * kDotSize + x) * 4];
            p[0] = 0xE8, p[1] = 0xA3, p[2] = 0x3D, p[3] = 0xFF;
        }
    return px;
}

void on_tray_menu_event(const App& app, const std::string& id) {
    if (id == "quit") {
        if (app.platform) app.platform->request_exit(0);
        return;
    }
    if (id == "open") return show_main_window(app);
    app.emit("tray:action", id);
}

void update_tray(const App& app, const TrayState& state) {
    if (!app.platform) return;
    // A missing icon leaves everything as it was; the unread mark belongs to main.
    (void)app.platform->set_tray_menu(build_tray_menu(state));
    if (app.platform->window_exists("main")) app.platform->set_unread_mark(state.unread);
}

}  // namespace varnela
