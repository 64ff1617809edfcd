// One window of the table: its flags and view, its close request, and the files dragged onto it
// told to its page.
#include "shell/shell.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <cmath>
#include <string>
#include <vector>

#include "core/dropped.h"
#include "loopback/loopback.h"
#include "shell/shell_text.h"
#include "shell/x11.h"
#include "shellcore/bridge.h"

namespace varnela::shell {

using nlohmann::json;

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

void QtShell::on_close_request(ShellWindow& w) {
    // The page decides what closing means (hide, or quit for main); without a page listener the
    // window hides.
    static const std::string kClose = "varnela://close-requested";
    if (!events_.receivers(kClose, w.spec.label).empty())
        deliver(kClose, nullptr, kNativeSource, w.spec.label);
    else
        w.hide();
}

}  // namespace varnela::shell
