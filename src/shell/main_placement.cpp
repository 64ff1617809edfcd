// Main's placement: the size and position it had at the last end, given back at start when a
// present monitor shows it, and written at the end of a run in which main was shown.
#include "shell/shell.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "shell/shell_text.h"
#include "shellcore/placement.h"
#include "store/store.h"

namespace varnela::shell {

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

}  // namespace varnela::shell
