/*
 * Keeps single-use path grants per window label, with one mutex around every access to the map.
 */
#include "core/dropped.h"

namespace varnela {

void DroppedFiles::grant(const std::string& label, const std::vector<std::string>& paths) {
    std::lock_guard lk(mu_);
    auto& set = granted_[label];
    for (const auto& p : paths)
        if (!p.empty()) set.insert(p);
}

bool DroppedFiles::take(const std::string& label, const std::string& path) {
    std::lock_guard lk(mu_);
    auto it = granted_.find(label);
    if (it == granted_.end()) return false;
    // Paths are set members, so the same path granted twice before a take still allows one take.
    return it->second.erase(path) > 0;
}

void DroppedFiles::forget(const std::string& label) {
    std::lock_guard lk(mu_);
    granted_.erase(label);
}

}  // namespace varnela
