#pragma once
// OS probes: camera and microphone consent from the desktop's privacy settings, and the
// settings page a target names. Display-free.
#include <optional>
#include <string>

namespace varnela {

// The privacy key of a target ("camera" → disable-camera, "microphone" → disable-microphone).
std::optional<std::string> consent_key(const std::string& target);
// The settings page of a target: "camera", "microphone", "notifications", else none.
std::optional<std::string> settings_page(const std::string& target);
// Reads a boolean of org.gnome.desktop.privacy; nothing when the schema or the key is absent.
std::optional<bool> privacy_setting(const std::string& key);

}  // namespace varnela
