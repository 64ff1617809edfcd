// The dispatch's argument readers on any JSON payload, read as the IPC bridge reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/args.h"
#include "core/json_limits.h"

using namespace varnela;

// Input that does not parse as bounded JSON ends the run early. Otherwise one invocation carries
// the payload and the readers run over it under five fixed keys, so a key may be missing, of the
// wrong type or good. The results are dropped: an error is a normal outcome here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse_json_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    Invocation inv;
    inv.name = "fuzz";
    inv.payload = std::move(*parsed);
    for (const char* key : {"a", "rows", "state", "headers", "value"}) {
        const ArgItem item{inv.name, key, inv};
        (void)arg_json_value(item);
        (void)arg_string(item);
        (void)arg_opt_string(item);
        (void)arg_i64(item);
        (void)arg_bool(item);
        (void)arg_string_list(item);
        (void)arg_byte_list(item);
        (void)arg_msg_rows(item);
        (void)arg_tray_state(item);
        (void)arg_header_map(item);
    }
    return 0;
}
