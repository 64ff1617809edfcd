#pragma once
// The application handle of a test or benchmark process, over an isolated home folder.
#include <filesystem>

#include "core/app.h"

namespace media_test {

// Points HOME and the XDG folders at a fresh temporary folder, admits the stand-in store's
// names to the URL scope and ignores SIGPIPE; returns the folder. Call before anything else.
std::filesystem::path isolate_home();
// The process's handle; its states live until the process ends (tasks are detached).
const varnela::App& app();

}  // namespace media_test
