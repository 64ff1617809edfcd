// The strict reader of one MsgRowIn: an object with the eleven keys, or an array of the eleven
// values in the same order.
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "core/json_limits.h"
#include "core/json_text.h"
#include "msgdb/msgdb.h"

namespace varnela {

namespace {

using nlohmann::json;

using Member = std::variant<std::string MsgRowIn::*, std::optional<std::string> MsgRowIn::*, std::int64_t MsgRowIn::*,
                            bool MsgRowIn::*>;

// One entry ties a JSON key to the row member it fills. The alternative held by the member pointer
// also selects the type check in read_into and, for an optional string, lets read_object accept a
// missing key.
struct Field {
    const char* key;
    Member member;
};

// The fields in their fixed order; the array form follows it too.
const Field kFields[] = {
    {"id", &MsgRowIn::id},
    {"convId", &MsgRowIn::conv_id},
    {"seq", &MsgRowIn::seq},
    {"senderId", &MsgRowIn::sender_id},
    {"senderName", &MsgRowIn::sender_name},
    {"type", &MsgRowIn::type},
    {"sentAt", &MsgRowIn::sent_at},
    {"body", &MsgRowIn::body},
    {"bodyNorm", &MsgRowIn::body_norm},
    {"deleted", &MsgRowIn::deleted},
    {"wire", &MsgRowIn::wire},
};
constexpr std::size_t kFieldCount = std::size(kFields);

Err invalid_type(const json& v, const char* expected) {
    return fail("invalid type: " + describe_json_value(v) + ", expected " + expected);
}

// Tries the member kinds in turn and stores the value only after its type check passes, so a
// failed read leaves that member as it was.
Result<void> read_into(MsgRowIn& row, const Member& member, const json& v) {
    if (auto* text = std::get_if<std::string MsgRowIn::*>(&member)) {
        if (!v.is_string()) return invalid_type(v, "a string");
        row.*(*text) = v.get<std::string>();
        return {};
    }
    if (auto* opt = std::get_if<std::optional<std::string> MsgRowIn::*>(&member)) {
        // Null leaves the optional member untouched; both callers start from a new row, so it
        // stays empty, just as when the key is missing.
        if (v.is_null()) return {};
        if (!v.is_string()) return invalid_type(v, "a string");
        row.*(*opt) = v.get<std::string>();
        return {};
    }
    if (auto* flag = std::get_if<bool MsgRowIn::*>(&member)) {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        row.*(*flag) = v.get<bool>();
        return {};
    }
    // The three other kinds have returned by now, so the variant must hold the integer pointer; a
    // fifth kind would need its own branch above, or this get throws.
    auto number = std::get<std::int64_t MsgRowIn::*>(member);
    // The unsigned case goes first because is_number_integer is also true for unsigned values.
    // Without the bound, 9223372036854775808 would turn negative in the cast.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return fail("invalid value: integer `" + v.dump() + "`, expected i64");
        }
        row.*number = static_cast<std::int64_t>(v.get<std::uint64_t>());
        return {};
    }
    // A float fails here even when it is whole: 5.0 is refused, while -5 is read.
    if (!v.is_number_integer()) return invalid_type(v, "i64");
    row.*number = v.get<std::int64_t>();
    return {};
}

Result<MsgRowIn> read_object(const json& obj) {
    MsgRowIn row;
    // Going by the table rather than the object's keys makes the first bad field in table order
    // the one reported.
    for (const auto& field : kFields) {
        auto it = obj.find(field.key);
        if (it == obj.end()) {
            if (std::holds_alternative<std::optional<std::string> MsgRowIn::*>(field.member)) {
                continue;
            }
            return fail(std::string("missing field `") + field.key + "`");
        }
        if (auto r = read_into(row, field.member, *it); !r) return fail(r.error());
    }
    return row;
}

Result<MsgRowIn> read_array(const json& arr) {
    // Position alone identifies a value here, so an absent sender name must still take its place
    // as null; ten values are refused.
    if (arr.size() != kFieldCount) {
        return fail("invalid length " + std::to_string(arr.size()) + ", expected struct MsgRowIn with 11 elements");
    }
    MsgRowIn row;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (auto r = read_into(row, kFields[i].member, arr[i]); !r) return fail(r.error());
    }
    return row;
}

}  // namespace

// One row from an object (unknown keys ignored, `senderName` optional) or an array of exactly
// eleven values; every value must have its exact JSON type.
Result<MsgRowIn> msg_row_from_json(const nlohmann::json& value) {
    // This comes before the shape is looked at, so a reported duplicate takes precedence over any
    // missing field or wrong type.
    if (auto key = duplicate_key_of(value)) return fail("duplicate field `" + *key + "`");
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return invalid_type(value, "struct MsgRowIn");
}

}  // namespace varnela
