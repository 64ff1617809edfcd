#pragma once
// Safe, free names in the Downloads folder.
#include <filesystem>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/result.h"

namespace varnela {

// The cleaned form of a suggested file name: no separators or reserved characters, no device
// name, at most 180 characters and 255 bytes, never empty.
std::string clean_download_name(const std::string& suggested);

// An open file, created exclusively under the first free name for `suggested` in the
// Downloads folder; the caller owns the descriptor.
struct CreatedFile {
    std::filesystem::path path;
    int fd = -1;
};
Result<CreatedFile> create_download_file(const App& app, const std::string& suggested);

}  // namespace varnela
