#pragma once
// Small file-system helpers shared by the store and the network code.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/request.h"
#include "core/result.h"
#include "store/text.h"  // is_valid_utf8 and friends

namespace varnela {

// The system's text for an errno value.
std::string errno_text(int err);
// Creates the folder and every missing parent with owner-only modes; an existing folder is fine.
Result<void> create_private_dirs(const std::filesystem::path& dir);
// Writes every byte, retrying interrupted writes; a write that takes nothing is a failure.
Result<void> write_all(int fd, std::string_view bytes);
// The whole file, or none when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);
// A regular file read whole, refused with the upload texts when it is a folder or larger
// than `ceiling` bytes.
Result<Bytes> read_file_capped(const std::string& path, std::uint64_t ceiling);
// The whole file as UTF-8 text, or none when it does not exist.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

}  // namespace varnela
