/*
 * Swallows zoom input through one event filter on the application object, which sees events before
 * their receivers do. The filter first matches the kind of input, then asks whether the receiver
 * belongs to a `ShellWindow`; everything else passes on untouched.
 */
#include "shell/no_zoom.h"

#include <QApplication>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWindow>

#include "shell/shell.h"

namespace varnela::shell {

namespace {

class NoZoomFilter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            // The window test comes last, so plain scrolling never pays for the walk over the
            // top-level widgets.
            case QEvent::Wheel:
                return static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier && in_shell_window(o);
            case QEvent::NativeGesture: {
                auto kind = static_cast<QNativeGestureEvent*>(e)->gestureType();
                return (kind == Qt::ZoomNativeGesture || kind == Qt::SmartZoomNativeGesture) && in_shell_window(o);
            }
            case QEvent::KeyPress:
            case QEvent::ShortcutOverride: {
                auto* k = static_cast<QKeyEvent*>(e);
                bool zoom_key = k->key() == Qt::Key_Plus || k->key() == Qt::Key_Equal || k->key() == Qt::Key_Minus ||
                                k->key() == Qt::Key_0 || k->key() == Qt::Key_ZoomIn || k->key() == Qt::Key_ZoomOut;
                bool ctrl = k->modifiers() & Qt::ControlModifier;
                // Ctrl+0 is stopped while a bare 0 still types; the dedicated zoom keys are
                // stopped even without Ctrl.
                return ((ctrl && zoom_key) || k->key() == Qt::Key_ZoomIn || k->key() == Qt::Key_ZoomOut) &&
                       in_shell_window(o);
            }
            default: return false;
        }
    }

private:
    static bool in_shell_window(QObject* o) {
        if (auto* widget = qobject_cast<QWidget*>(o)) return dynamic_cast<ShellWindow*>(widget->window()) != nullptr;
        // A QWindow does not lead back to its widget, so the top-level widgets are searched for
        // its owner.
        if (auto* window = qobject_cast<QWindow*>(o))
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == window) return dynamic_cast<ShellWindow*>(top) != nullptr;
        return false;
    }
};

}  // namespace

// `qApp` must already exist; as parent it also deletes the filter.
void refuse_zoom() { qApp->installEventFilter(new NoZoomFilter(qApp)); }

}  // namespace varnela::shell
