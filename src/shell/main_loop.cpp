#include "shell/main_loop.h"

#include <utility>

// GLib hands a function over through its own queue and locks, which ThreadSanitizer cannot see:
// the system builds GLib without it. Without a word it would take every hand-over for a race,
// and a suppression wide enough to hide those hides real races of ours as well.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNELA_SEES_THREADS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VARNELA_SEES_THREADS 1
#endif
#ifdef VARNELA_SEES_THREADS
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace varnela::shell {

namespace {

// What the caller wrote before handing `fn` over comes before `fn` runs or is freed on the
// context's thread: the order GLib's queue keeps, told to ThreadSanitizer. Nothing elsewhere.
void handing_over(void* fn) {
#ifdef VARNELA_SEES_THREADS
    __tsan_release(fn);
#else
    (void)fn;
#endif
}

void taking_over(void* fn) {
#ifdef VARNELA_SEES_THREADS
    __tsan_acquire(fn);
#else
    (void)fn;
#endif
}

gboolean run_fn(gpointer data) {
    taking_over(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) {
    taking_over(data);
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void run_in_context(GMainContext* context, std::function<void()> fn) {
    auto* handed = new std::function<void()>(std::move(fn));
    handing_over(handed);
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_fn, handed, free_fn);
}

void run_on_main(std::function<void()> fn) { run_in_context(nullptr, std::move(fn)); }

}  // namespace varnela::shell
