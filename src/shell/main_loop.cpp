#include "shell/main_loop.h"

#include <utility>

namespace varnela::shell {

namespace {

gboolean run_fn(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_in_context(GMainContext* context, std::function<void()> fn) {
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_fn, new std::function<void()>(std::move(fn)), free_fn);
}

void run_on_main(std::function<void()> fn) { run_in_context(nullptr, std::move(fn)); }

}  // namespace varnela::shell
