#pragma once
// Answers to invocations: each reply function encodes a body's success value, or passes its
// error text on unchanged as the rejection.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "core/result.h"

namespace varnela {

// Answers the invocation once; later answers (and invocations without a responder) are dropped.
void respond(Invocation& inv, Reply reply);
Reply invoke_error_from_text(std::string text);

void reply_unit(Invocation& inv, const Result<void>& r);
void reply_bool(Invocation& inv, const Result<bool>& r);
void reply_u64(Invocation& inv, const Result<std::uint64_t>& r);
void reply_string(Invocation& inv, const Result<std::string>& r);
void reply_opt_string(Invocation& inv, const Result<std::optional<std::string>>& r);
void reply_string_list(Invocation& inv, const Result<std::vector<std::string>>& r);
void reply_seq_gaps(Invocation& inv, const Result<std::vector<std::pair<std::int64_t, std::int64_t>>>& r);
void reply_raw(Invocation& inv, Result<Bytes> r);
// The statistics, range and search records, in the key order their producer chose.
void reply_record(Invocation& inv, const Result<nlohmann::ordered_json>& r);

}  // namespace varnela
