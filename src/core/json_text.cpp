#include "core/json_text.h"

namespace varnela {
namespace {
using json = nlohmann::json;

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + dump(v) + "`";
        case json::value_t::number_float: return "floating point `" + dump(v) + "`";
        case json::value_t::string: return "string " + dump(v);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
    }
    return "value";
}

}  // namespace varnela
