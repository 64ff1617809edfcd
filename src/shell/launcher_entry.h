#pragma once
// The count on the application's dock entry, over the LauncherEntry signal. Display-free: GDBus only.
#include <cstdint>
#include <optional>

namespace varnela::shell {

// Shows the count on the dock entry (hidden when nothing or 0). Returns at once: the count goes
// out from a thread of its own, after the counts set before it.
void set_launcher_count(std::optional<std::int64_t> count);

}  // namespace varnela::shell
