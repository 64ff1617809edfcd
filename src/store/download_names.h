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

// An open file and where it is; the caller owns the descriptor.
struct CreatedFile {
    std::filesystem::path path;
    int fd = -1;
};

// A file that is still arriving: created exclusively under a hidden temporary name in the
// Downloads folder (made when missing), which no suggested name can take, and locked until it
// is published or released, also after the caller closes its descriptor. Temporary files there
// whose lock no running download of any process holds (left by a run that was killed) are
// removed first.
Result<CreatedFile> create_download_temp(const App& app);
// Forgets a temporary file that was deleted and lets its lock go (publish_download_file does
// it itself).
void release_download_temp(const std::filesystem::path& temp);
// Gives a complete temporary file the first free name for `suggested` beside it, never
// replacing an entry that exists; answers the path it took. The temporary name is gone then.
Result<std::filesystem::path> publish_download_file(const std::filesystem::path& temp, const std::string& suggested);

}  // namespace varnela
