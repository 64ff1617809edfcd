/*
 * Turns members of a call's JSON payload into typed values or an error text. The typed readers
 * share one route: member finds the value, a converter reads it and gives a bare reason on
 * failure, and wrap adds the key and the command to that reason. Converters call one another for
 * nested values, so they must not wrap, or the prefix would appear twice. The readers leave the
 * payload as it was, except arg_raw_request, which moves the body and headers out and so has to
 * come after any other reader of the same invocation.
 */
#include "commands/args.h"

#include <initializer_list>
#include <limits>

#include "core/json_limits.h"

namespace varnela {
namespace {

using nlohmann::json;

// The pattern with each "{}" replaced by the next part, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> parts) {
    // Inserted parts are not scanned again, so a reason that itself contains "{}" comes through
    // unchanged. Holes left over once the parts run out stay in the text as they are.
    std::string out;
    auto part = parts.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        bool hole = pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}';
        if (hole && part != parts.end()) {
            out += *part++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

Err invalid_type(const json& v, std::string_view expected) {
    // Checked before the type text is built, so a value for which duplicate_key_of gives a key is
    // reported by that key and not as a wrong type.
    if (auto key = duplicate_key_of(v)) return fail(fill("duplicate field `{}`", {*key}));
    return fail(fill("invalid type: {}, expected {}", {describe_json_value(v), expected}));
}

Err invalid_value(const json& v, std::string_view expected) {
    // For a value of the right JSON type but outside the range, such as 256 where a u8 is
    // expected; a string there goes to invalid_type.
    return fail(fill("invalid value: {}, expected {}", {describe_json_value(v), expected}));
}

Err wrap(const ArgItem& item, std::string_view reason) {
    // For example, "invalid args `state` for command `fuzz`: missing field `unread`".
    return fail(fill("invalid args `{}` for command `{}`: {}", {item.key, item.command, reason}));
}

// The member under the key; nullptr when there is none (or the payload is not an object).
Result<const json*> member(const ArgItem& item) {
    // Has to come before the std::get below, which throws when the payload holds bytes.
    if (item.inv.is_raw())
        return wrap(item, fill("command {} expected a value for key {} but the IPC call "
                               "used a bytes payload",
                               {item.command, item.key}));
    const json& payload = std::get<0>(item.inv.payload);
    if (auto key = duplicate_key_of(payload)) return wrap(item, fill("duplicate field `{}`", {*key}));
    if (!payload.is_object()) return static_cast<const json*>(nullptr);
    auto it = payload.find(item.key);
    // The pointer leads into the payload itself, so it is good only while the invocation's payload
    // stays unchanged. A member whose value is JSON null gives a real pointer, not nullptr.
    return it == payload.end() ? nullptr : &*it;
}

// Conversions of one JSON value; their errors are bare reasons.

Result<std::string> string_from(const json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<std::optional<std::string>> opt_string_from(const json& v) {
    if (v.is_null()) return std::optional<std::string>();
    auto s = string_from(v);
    if (!s) return fail(s.error());
    return std::optional<std::string>(std::move(*s));
}

// An integer in [lo, hi]. Fractions and exponents (stored as floating point, like numbers
// beyond the 64-bit range) are a type mismatch; an integer out of the range is a bad value.
Result<std::int64_t> integer_from(const json& v, std::int64_t lo, std::uint64_t hi, std::string_view expected) {
    // Tested first because is_number_integer is also true for unsigned numbers, and reading one
    // above the signed maximum as int64 would change its value. The cast below keeps the value
    // only while hi fits in int64, as it does for the callers here.
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u > hi || (lo > 0 && u < std::uint64_t(lo))) return invalid_value(v, expected);
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        // The upper bound is compared only for i >= 0: cast to unsigned, -1 would become the
        // largest 64-bit number and fail even as an i64.
        if (i < lo || (i >= 0 && std::uint64_t(i) > hi)) return invalid_value(v, expected);
        return i;
    }
    return invalid_type(v, expected);
}

Result<std::int64_t> i64_from(const json& v) {
    // So 9223372036854775807 is accepted, 9223372036854775808 is an invalid value, and 1.0 is an
    // invalid type.
    return integer_from(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

Result<bool> bool_from(const json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

// An array whose every element `element` reads; the first bad element is the reason.
template <class Out, class Element>
Result<Out> sequence_from(const json& v, Element element) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    Out out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto x = element(e);
        if (!x) return fail(x.error());
        // The cast narrows integers to the list's own element type; the element reader must
        // already have checked the range, as byte_list_from does with 0 to 255.
        out.push_back(static_cast<typename Out::value_type>(std::move(*x)));
    }
    return out;
}

Result<std::vector<std::string>> string_list_from(const json& v) {
    return sequence_from<std::vector<std::string>>(v, string_from);
}

Result<Bytes> byte_list_from(const json& v) {
    // [0, 255] is read, [0, 256] fails as an invalid value and [0, 1.5] as an invalid type; no
    // partial list is returned.
    return sequence_from<Bytes>(v, [](const json& e) { return integer_from(e, 0, 255, "u8"); });
}

Result<std::vector<MsgRowIn>> msg_rows_from(const json& v) {
    return sequence_from<std::vector<MsgRowIn>>(v, msg_row_from_json);
}

Result<HeaderMap> header_map_from(const json& v) {
    if (!v.is_object()) return invalid_type(v, "a map");
    HeaderMap out;
    out.reserve(v.size());
    // nlohmann::json keeps object members sorted by key, so the headers come out in that order and
    // not as they were sent.
    for (const auto& [k, e] : v.items()) {
        auto s = string_from(e);
        if (!s) return fail(s.error());
        out.emplace_back(k, std::move(*s));
    }
    return out;
}

// Reads an optional member of a record: absent and null are none.
template <class T, class Conv>
Result<void> opt_field(const json& record, const char* name, std::optional<T>& out, Conv conv) {
    auto it = record.find(name);
    // Success without touching out, so the caller's initial value stands.
    if (it == record.end() || it->is_null()) return {};
    auto v = conv(*it);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
}

// A record given as an array: its length within [least, most] (the fields beyond `least` taking
// their defaults); the texts name the record as `expected`.
Result<void> record_array_length(const json& v, std::size_t least, std::size_t most, std::string_view expected) {
    // With bounds 3 and 4, five elements give "invalid length 5, expected fewer elements in
    // array", and two give "invalid length 2, expected struct TrayState with 4 elements": the text
    // names the most, not the least.
    if (v.size() > most)
        return fail(fill("invalid length {}, expected fewer elements in array", {std::to_string(v.size())}));
    if (v.size() < least)
        return fail(fill("invalid length {}, expected {} with {} elements",
                         {std::to_string(v.size()), expected, std::to_string(most)}));
    return {};
}

// An optional field of a record given as an object (by name) or as an array (by position).
template <class T, class Conv>
Result<void> record_field(const json& record, const char* name, std::size_t index, std::optional<T>& out, Conv conv) {
    if (record.is_object()) return opt_field(record, name, out, conv);
    // A position past the end counts as none, like an absent name, which is what lets a trailing
    // field be left out of an array.
    if (index >= record.size() || record[index].is_null()) return {};
    auto v = conv(record[index]);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
}

Result<TrayLabels> tray_labels_from(const json& v) {
    if (!v.is_object() && !v.is_array()) return invalid_type(v, "struct TrayLabels");
    if (v.is_array()) {
        // An array must carry all nine labels, with null for those not set; an object may leave
        // any of them out.
        if (auto n = record_array_length(v, 9, 9, "struct TrayLabels"); !n) return fail(n.error());
    }
    TrayLabels l;
    // The order here is the order of the array form: the loop's index is the element's position,
    // so moving an entry changes which label a positional sender sets.
    const std::pair<const char*, std::optional<std::string>*> fields[] = {
        {"open", &l.open},
        {"snooze_title", &l.snooze_title},
        {"snooze_30", &l.snooze_30},
        {"snooze_60", &l.snooze_60},
        {"snooze_today", &l.snooze_today},
        {"snooze_forever", &l.snooze_forever},
        {"snooze_off", &l.snooze_off},
        {"settings", &l.settings},
        {"quit", &l.quit},
    };
    for (std::size_t i = 0; i < std::size(fields); ++i)
        if (auto r = record_field(v, fields[i].first, i, *fields[i].second, string_from); !r) return fail(r.error());
    return l;
}

// The shape of every reader of a JSON argument: look the member up, convert it, wrap the reason.
template <class T>
Result<T> required(const ArgItem& item, Result<T> (*conv)(const json&)) {
    // Errors from the lookup are already wrapped and pass through as they are; only the
    // converter's reason is wrapped below. JSON null counts as present and goes to the converter,
    // so a required string given as null is an invalid type, not a missing key.
    auto m = arg_json_value(item);
    if (!m) return fail(m.error());
    auto v = conv(**m);
    if (!v) return wrap(item, v.error());
    return v;
}

}  // namespace

Result<const json*> arg_json_value(const ArgItem& item) {
    auto m = member(item);
    if (!m) return m;
    if (!*m) return wrap(item, fill("command {} missing required key {}", {item.command, item.key}));
    return m;
}

Result<std::string> arg_string(const ArgItem& item) { return required(item, string_from); }

Result<std::optional<std::string>> arg_opt_string(const ArgItem& item) {
    auto m = member(item);
    if (!m) return fail(m.error());
    // An absent key ends here, while an explicit null is turned into none by opt_string_from.
    if (!*m) return std::optional<std::string>();
    auto v = opt_string_from(**m);
    if (!v) return wrap(item, v.error());
    return v;
}

Result<std::int64_t> arg_i64(const ArgItem& item) { return required(item, i64_from); }

Result<std::optional<std::int64_t>> arg_opt_i64(const ArgItem& item) {
    auto m = member(item);
    if (!m) return fail(m.error());
    // Null has to be caught here, since i64_from would reject it as an invalid type.
    if (!*m || (*m)->is_null()) return std::optional<std::int64_t>();
    auto v = i64_from(**m);
    if (!v) return wrap(item, v.error());
    return std::optional<std::int64_t>(*v);
}
Result<bool> arg_bool(const ArgItem& item) { return required(item, bool_from); }
Result<std::vector<std::string>> arg_string_list(const ArgItem& item) { return required(item, string_list_from); }
Result<Bytes> arg_byte_list(const ArgItem& item) { return required(item, byte_list_from); }
Result<std::vector<MsgRowIn>> arg_msg_rows(const ArgItem& item) { return required(item, msg_rows_from); }
Result<TrayState> arg_tray_state(const ArgItem& item) { return required(item, tray_state_from_json); }
Result<HeaderMap> arg_header_map(const ArgItem& item) { return required(item, header_map_from); }

Result<TrayState> tray_state_from_json(const json& v) {
    if (!v.is_object() && !v.is_array()) return invalid_type(v, "struct TrayState");
    if (v.is_array()) {
        // `unread`, `call_label`, `snooze_label` and, optionally, `labels`.
        if (auto n = record_array_length(v, 3, 4, "struct TrayState"); !n) return fail(n.error());
    }
    TrayState s;
    const json* unread = nullptr;
    if (v.is_array()) {
        // Within bounds, because the length check above demands at least three elements.
        unread = &v[0];
    } else if (auto it = v.find("unread"); it != v.end()) {
        unread = &*it;
    }
    if (!unread) return fail("missing field `unread`");
    // An explicit null is not taken as absent: it fails here as an invalid type.
    auto n = integer_from(*unread, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return fail(n.error());
    // Loses nothing, as the range was limited to 32 bits just above.
    s.unread = static_cast<std::uint32_t>(*n);
    // The numbers 1 to 3 are the places in the array form, after `unread` at 0, and must keep that
    // order.
    if (auto r = record_field(v, "call_label", 1, s.call_label, string_from); !r) return fail(r.error());
    if (auto r = record_field(v, "snooze_label", 2, s.snooze_label, string_from); !r) return fail(r.error());
    if (auto r = record_field(v, "labels", 3, s.labels, tray_labels_from); !r) return fail(r.error());
    return s;
}

RawRequest arg_raw_request(Invocation& inv) {
    RawRequest req;
    req.is_raw = inv.is_raw();
    // Only a bytes payload is taken; for a JSON payload the body is left as RawRequest starts it,
    // and is_raw tells the two apart. The headers are moved out in both cases.
    if (req.is_raw) req.body = std::move(std::get<1>(inv.payload));
    req.headers = std::move(inv.headers);
    return req;
}

}  // namespace varnela
