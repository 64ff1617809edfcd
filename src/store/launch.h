#pragma once
// Starting another program from this one: what it is handed is the environment the process
// started with (core/own_env.h), never the settings the process made for itself.
#include <string>

#include "core/result.h"

namespace varnela {

// Hands the URI to the desktop's default handler for it, as one argument; the error is the
// desktop's own text.
Result<void> launch_default_for_uri(const std::string& uri);

}  // namespace varnela
