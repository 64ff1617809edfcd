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

}  // namespace varnela::shell
