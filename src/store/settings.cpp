#include "core/sys.h"
#include "store/store.h"

namespace varnela {

Result<std::optional<std::string>> settings_get(const App& app) {
    auto path = settings_path(app);
    if (!path) return fail(path.error());
    return read_text_file(*path);
}

Result<void> settings_set(const App& app, const std::string& value) {
    auto path = settings_path(app);
    if (!path) return fail(path.error());
    return write_atomic(*path, value);
}

Result<std::filesystem::path> settings_path(const App& app) {
    auto root = roaming_app_dir(app);
    if (!root) return root;
    auto made = create_private_dirs(*root);
    if (!made) return fail(made.error());
    return *root / "settings.json";
}

}  // namespace varnela
