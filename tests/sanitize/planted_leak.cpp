// A leak of our own of memory GLib allocated (g_malloc, called from a GLib callback), planted so
// that a LeakSanitizer run shows it is reported: the suppressions leave out what GLib keeps for
// the process, never a stack of ours that merely passes through GLib. Built and run only in the
// AddressSanitizer build, where its test passes when the report shows the g_malloc call in this file.
#include <glib.h>

#include <cstdio>

namespace {

// Ten buffers that nothing frees nor points to once this returns.
__attribute__((noinline)) void planted_forget() {
    for (int i = 0; i < 10; ++i) {
        volatile char* lost = static_cast<char*>(g_malloc(64));
        lost[0] = static_cast<char>(i);
    }
}

gboolean forget_in_callback(gpointer loop) {
    planted_forget();
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add(forget_in_callback, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    std::puts("planted");
    return 0;
}
