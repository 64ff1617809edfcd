#pragma once
// Argument readers: each reads one parameter of an invocation and either gives its value or
// the rejection text that names the command and the key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "core/json_text.h"
#include "core/result.h"
#include "desktop/desktop.h"
#include "msgdb/msgdb.h"

namespace varnela {

// What every reader is given: the names only word the rejection text.
struct ArgItem {
    std::string_view command;
    std::string_view key;
    const Invocation& inv;
};

// The member under the key (possibly JSON null). Rejects a raw payload and a missing member.
Result<const nlohmann::json*> arg_json_value(const ArgItem& item);

Result<std::string> arg_string(const ArgItem& item);
Result<std::optional<std::string>> arg_opt_string(const ArgItem& item);
Result<std::int64_t> arg_i64(const ArgItem& item);
Result<std::optional<std::int64_t>> arg_opt_i64(const ArgItem& item);
Result<bool> arg_bool(const ArgItem& item);
Result<std::vector<std::string>> arg_string_list(const ArgItem& item);
Result<Bytes> arg_byte_list(const ArgItem& item);
Result<std::vector<MsgRowIn>> arg_msg_rows(const ArgItem& item);
Result<TrayState> arg_tray_state(const ArgItem& item);
Result<HeaderMap> arg_header_map(const ArgItem& item);

// The injected `request` of the raw-body commands; takes the payload out of the invocation.
RawRequest arg_raw_request(Invocation& inv);

// Reads TrayState from its JSON record; the error is the bare reason, not yet wrapped.
Result<TrayState> tray_state_from_json(const nlohmann::json& value);

}  // namespace varnela
