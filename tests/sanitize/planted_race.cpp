// A race of our own with one side in a GLib callback, planted so that a ThreadSanitizer run
// shows it is reported: the suppressions leave out GLib's own reports, never a stack of ours
// that merely passes through GLib. Built and run only in the ThreadSanitizer build, where its
// test passes when the report names the planted function.
#include <glib.h>

#include <thread>

namespace {

int counter = 0;  // deliberately unguarded

// Bumps the counter without any lock; the callback side runs inside g_main_context_dispatch.
__attribute__((noinline)) void planted_bump() { counter = counter + 1; }

gboolean bump_in_callback(gpointer) {
    planted_bump();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread looper([&] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    for (int i = 0; i < 2000; ++i) {
        g_main_context_invoke(context, bump_in_callback, nullptr);
        planted_bump();
    }
    g_main_context_invoke(
        context,
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    looper.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    return 0;
}
