// The window operations the core and the plugin router ask of the desktop, on the windows of
// the table, in physical pixels where they name positions.
#include "shell/shell.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWebEngineView>
#include <QWindow>

#include <cmath>
#include <string>
#include <vector>

#include "shell/launcher_entry.h"
#include "shell/shell_text.h"
#include "shell/x11.h"

namespace varnela::shell {

using nlohmann::json;

namespace {

// Qt reports screens in logical pixels, and the result is in physical ones: at a ratio of 1.5 a
// width of 1280 becomes 1920. Positions are scaled by the screen's own ratio, as cursor_position
// does, so the two can be compared. The name falls back to the screen's connector name where the
// model is empty.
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

// The window table is fixed once the windows exist, so the lookup is safe from any thread.
bool QtShell::window_exists(const std::string& label) { return find(label) != nullptr; }

// An unknown label reads as not loaded rather than as an error.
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
    // Read before show(), which would make it true for a hidden window as well and send that one
    // to the window manager too.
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

// An unknown label and a window without a view give the same error.
Result<void> QtShell::reload_window(const std::string& label) {
    ShellWindow* w = find(label);
    if (!w || !w->view) return fail("no web view");
    w->view->reload();
    return {};
}

std::vector<std::string> QtShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& w : windows_) out.push_back(w->spec.label);
    return out;
}

// Fails for an unknown label, or for a maximise toggle the window does not allow. Success means
// the request was made: the window manager may carry it out later or not at all, so a caller that
// needs the outcome has to query the state.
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
        // The window is not closed directly; on_close_request gets to handle it.
        case Action::CloseRequest: on_close_request(*w); break;
        case Action::Minimize: w->showMinimized(); break;
        case Action::Unminimize:
            // Clears just the minimised bit, so a window that was maximised before comes back
            // maximised; showNormal() would lose that.
            if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            break;
        case Action::ToggleMaximize:
            // Both flags are needed, the same rule by which query() answers Maximizable. The check
            // comes first, so a refused toggle changes nothing.
            if (!w->spec.maximizable || !w->spec.resizable) return fail("window " + label + " cannot be maximized");
            if (w->isMaximized())
                w->showNormal();
            else
                w->showMaximized();
            break;
        case Action::Center: {
            QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
            // With no screen at all the call succeeds and the window stays where it is.
            if (!screen) break;
            QRect area = screen->availableGeometry();
            // All values here are logical pixels, so no ratio is applied. The area's own origin is
            // added because panels and other monitors shift it: an area from x 1920, 1280 wide,
            // puts an 800 wide window at 1920 + 240 = 2160.
            w->move(area.x() + (area.width() - w->width()) / 2, area.y() + (area.height() - w->height()) / 2);
            break;
        }
        case Action::StartDragging:
            // The native window exists only once the widget has been created on the desktop;
            // before that there is nothing to drag and the call does nothing.
            if (QWindow* handle = w->windowHandle()) handle->startSystemMove();
            break;
    }
    return {};
}

Result<void> QtShell::set_always_on_top(const std::string& label, bool on) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    w->spec.always_on_top = on;
    // Changing a window flag makes Qt hide the window, so its visibility is noted first and a
    // shown window is shown again after. A hidden one stays hidden.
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

// The point is in physical pixels while Qt moves in logical ones, hence the division. The cast
// drops the fraction: x 101 at a ratio of 1.5 moves to 67.
Result<void> QtShell::set_position(const std::string& label, Point p) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    double r = w->devicePixelRatioF();
    w->move(static_cast<int>(p.x / r), static_cast<int>(p.y / r));
    return {};
}

// Unlike positions, the size is taken in logical pixels and not divided by the ratio. At a ratio
// of 2, a width of 400 set here reads back from geometry() as 800.
Result<void> QtShell::set_size(const std::string& label, Size size) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    // A fixed window has equal minimum and maximum sizes, which would clamp resize() to the old
    // size; setFixedSize moves both limits along.
    if (!w->spec.resizable)
        w->setFixedSize(size.width, size.height);
    else
        w->resize(size.width, size.height);
    return {};
}

Result<void> QtShell::set_badge_count(const std::string& label, std::optional<std::int64_t> count) {
    ShellWindow* w = find(label);
    if (!w) return fail("window not found: " + label);
    // The count is kept per window, but the launcher shows whichever was set last, from any
    // window. An empty count is passed on as it is.
    w->badge = count;
    // The desktop has one dock entry for the application; the page sets it from main.
    set_launcher_count(count);
    return {};
}

// Outer values include the window manager's frame, inner ones cover the client area. Each is
// scaled to physical pixels and rounded by itself: 801 at a ratio of 1.25 is 1001.25 and gives
// 1001.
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
        // The inner position is answered by the return after the switch.
        case Geometry::InnerPosition: break;
    }
    return json{{"x", px(w->geometry().x())}, {"y", px(w->geometry().y())}};
}

// Resizable, Maximizable, Minimizable and Closable come from the window's spec, while the other
// answers are read from the live widget and follow what the user or the window manager did.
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

// The label plays no part, since the palette belongs to the whole application. Lightness runs from
// 0 to 255: 127 counts as dark, 128 as light.
std::string QtShell::theme(const std::string&) {
    // A dark window colour in the desktop's palette means a dark theme.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
}

// An unknown window gives 1.0, which leaves any value scaled by it unchanged.
double QtShell::scale_factor(const std::string& label) {
    ShellWindow* w = find(label);
    return w ? w->devicePixelRatioF() : 1.0;
}

// Empty for an unknown window, or when there is no screen to fall back on.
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

// Takes a physical point. The right and bottom edges are exclusive: a monitor at x 0 with width
// 1920 holds 1919, while 1920 belongs to a neighbour starting there. Where monitors overlap, as
// when mirrored, the first in Qt's order wins.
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
    // The ratio is that of the screen under the cursor: (100, 50) at 1.5 gives (150, 75). Between
    // screens, where none is found, the logical position is returned as it is.
    double r = s ? s->devicePixelRatio() : 1.0;
    return {static_cast<int>(std::lround(p.x() * r)), static_cast<int>(std::lround(p.y() * r))};
}

}  // namespace varnela::shell
