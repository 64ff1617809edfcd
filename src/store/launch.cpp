/*
 * Opens a URI through GIO, adjusting the launch context by the entries of own_env_at_start() and
 * leaving this process's own environment untouched.
 */
#include "store/launch.h"

#include <gio/gio.h>

#include "core/own_env.h"

namespace varnela {

Result<void> launch_default_for_uri(const std::string& uri) {
    GAppLaunchContext* context = g_app_launch_context_new();
    // An entry without a value is unset, so the launched program does not inherit the current one.
    for (const auto& [name, value] : own_env_at_start()) {
        if (value)
            g_app_launch_context_setenv(context, name.c_str(), value->c_str());
        else
            g_app_launch_context_unsetenv(context, name.c_str());
    }
    GError* err = nullptr;
    bool ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
    g_object_unref(context);
    if (ok) return {};
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail(text);
}

}  // namespace varnela
