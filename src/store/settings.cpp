/*
 * Reads and replaces the settings file as one whole text; each call resolves the path first and
 * passes a path failure on unchanged.
 */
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

}  // namespace varnela
