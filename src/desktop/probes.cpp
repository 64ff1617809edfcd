/*
 * Answers questions about the desktop: camera and microphone consent from GNOME's privacy
 * settings, idle time and settings pages through Platform, and whether autostart can rely on the
 * executable's path. A target is first mapped to a settings key or page name, and an unknown
 * target is not an error.
 */
#include "desktop/probes.h"

#include <gio/gio.h>

#include "core/platform.h"
#include "desktop/desktop.h"
#include "desktop/entries.h"
#include "desktop/exe.h"

namespace varnela {

std::optional<std::string> consent_key(const std::string& target) {
    if (target == "camera") return "disable-camera";
    if (target == "microphone") return "disable-microphone";
    return std::nullopt;
}

std::optional<std::string> settings_page(const std::string& target) {
    if (target == "camera" || target == "microphone" || target == "notifications") return target;
    return std::nullopt;
}

std::optional<bool> privacy_setting(const std::string& key) {
    // Looked up first: GSettings aborts the process on a schema or key it does not know.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    // TRUE also searches the parent schema sources. The result is an owned reference, released at
    // the end of the function.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.privacy", TRUE);
    if (!schema) return std::nullopt;
    std::optional<bool> out;
    if (g_settings_schema_has_key(schema, key.c_str())) {
        GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key.c_str());
        // g_settings_get_boolean requires a boolean key, so the type is checked before the
        // settings object is made.
        bool boolean = g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE_BOOLEAN);
        g_settings_schema_key_unref(k);
        if (boolean) {
            GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
            out = g_settings_get_boolean(settings, key.c_str());
            g_object_unref(settings);
        }
    }
    g_settings_schema_unref(schema);
    return out;
}

std::string media_authorization_status(const std::string& target) {
    auto key = consent_key(target);
    if (!key) return "unknown";
    // The keys switch a device off, so true means denied. A setting that cannot be found counts as
    // granted.
    return privacy_setting(*key).value_or(false) ? "denied" : "granted";
}

// Only a "denied" status refuses, so a target without a consent key is allowed as well.
bool request_media_access(const std::string& target) { return media_authorization_status(target) != "denied"; }

Result<void> open_privacy_settings(const App& app, const std::string& target) {
    auto page = settings_page(target);
    if (!page) return {};
    if (!app.platform) return fail("no settings page for " + *page);
    return app.platform->open_settings_page(*page);
}

Result<std::uint64_t> idle_ms(const App& app) {
    if (!app.platform) return fail("GetLastInputInfo failed");
    return app.platform->idle_ms();
}

// An executable path that cannot be read counts as not stable.
bool autostart_path_stable() { return stable_exe_path(running_exe(), temp_dir()).has_value(); }

std::string screen_share_setup(const App&) { return "unsupported"; }
std::string screen_feature_dump(const App&) { return R"({"platform":"non-macos"})"; }

}  // namespace varnela
