#include "shell/x11.h"

#include <QGuiApplication>

#include <algorithm>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace varnela::shell {

namespace {

Display* display() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The X server's time now, as a user action's time: a property change on a window of our own
// answers with its time stamp (a round trip to the X server, which answers at once).
Time server_time(Display* d) {
    static Window stamp = 0;
    if (!stamp) {
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        stamp =
            XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attrs);
    }
    Atom name = XInternAtom(d, "_VARNELA_TIME_STAMP", False);
    XChangeProperty(d, stamp, name, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    XWindowEvent(d, stamp, PropertyChangeMask, &e);
    return e.xproperty.time;
}

// The window where the window manager reads this window's user time: the toolkit keeps it in
// a window of its own (_NET_WM_USER_TIME_WINDOW).
Window user_time_window(Display* d, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window out = window;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_USER_TIME_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
}

}  // namespace

Result<std::uint64_t> x11_idle_ms() {
    Display* x = display();
    if (!x) return fail("GetLastInputInfo failed");
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(x, &event_base, &error_base)) return fail("GetLastInputInfo failed");
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return fail("GetLastInputInfo failed");
    Status ok = XScreenSaverQueryInfo(x, DefaultRootWindow(x), info);
    std::uint64_t idle = static_cast<std::uint32_t>(info->idle);
    XFree(info);
    if (!ok) return fail("GetLastInputInfo failed");
    return idle;
}

void x11_skip_taskbar(unsigned long window) {
    Display* d = display();
    if (!d) return;
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom wanted[] = {XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                     XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
    // Added to the states already there, each once.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(d, window, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32)
        atoms.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
    if (data) XFree(data);
    for (Atom a : wanted)
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    XChangeProperty(d, window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    XFlush(d);
}

void x11_activate(unsigned long window) {
    // A connection of our own: the time stamp's event is read off it, and the toolkit's
    // connection keeps every event of its own.
    static Display* d = XOpenDisplay(nullptr);
    if (!d || !window) return;
    Time now = server_time(d);
    // The user time says the window was just used, so focus-stealing prevention lets it come.
    unsigned long user_time = now;
    XChangeProperty(d, user_time_window(d, window), XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&user_time), 1);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // from an application
    e.xclient.data.l[1] = static_cast<long>(now);
    e.xclient.data.l[2] = 0;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

}  // namespace varnela::shell
