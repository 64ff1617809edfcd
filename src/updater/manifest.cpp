// The update manifest, semantic versions and the updater's configuration.
#include <charconv>

#include "core/json_limits.h"
#include "updater/updater.h"

namespace varnela::updater {
namespace {

using nlohmann::json;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A numeric part: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> number_part(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits that overflow 64 bits are refused here: 18446744073709551616 sets ec, although
    // all_digits accepts it.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool valid_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    // An all-digit identifier must also pass number_part, so "01" is refused while "0a1" is fine.
    // compare_versions relies on this when it dereferences number_part without a check.
    return !all_digits(s) || number_part(s).has_value();
}

std::string text_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Cuts the text in two steps: "1.2.3-rc.1+b5" loses "+b5", then splits at the first '-' into core
// "1.2.3" and pre "rc.1". Build metadata is not kept, so versions differing only there compare as
// equal.
Result<Version> parse_version(std::string_view text) {
    const std::string shown(text.substr(0, 64));
    const Err bad = fail("not a semantic version: " + shown);
    if (text.size() > 256) return bad;
    text = text.substr(0, text.find('+'));
    std::string_view core = text.substr(0, text.find('-'));
    std::string_view pre = core.size() < text.size() ? text.substr(core.size() + 1) : std::string_view();
    // A dash with nothing after it, as in "1.2.3-", would otherwise pass for a plain release.
    if (core.size() < text.size() && pre.empty()) return bad;

    Version v;
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return bad;
        auto n = number_part(core.substr(0, dot));
        if (!n) return bad;
        *parts[i] = *n;
        core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
    }
    while (!pre.empty()) {
        auto dot = pre.find('.');
        std::string_view id = pre.substr(0, dot);
        if (!valid_identifier(id)) return bad;
        v.pre.emplace_back(id);
        if (dot == std::string_view::npos) break;
        pre = pre.substr(dot + 1);
        // Catches a trailing dot, as in "1.2.3-rc.", which would otherwise end the loop with the
        // last identifier missing.
        if (pre.empty()) return bad;
    }
    return v;
}

// Returns -1, 0 or 1. Both versions should come from parse_version, since their identifiers are
// taken as already validated.
int compare_versions(const Version& a, const Version& b) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A release ranks above its pre-releases.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Compares as numbers, so rc.2 ranks below rc.10; as text it would rank above.
            if (int c = cmp(*number_part(x), *number_part(y))) return c;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // With all shared identifiers equal, the longer list ranks higher: "rc" is below "rc.1".
    return cmp(a.pre.size(), b.pre.size());
}

Result<Release> parse_manifest(std::string_view json_text, std::string_view platform) {
    auto doc = parse_json_bounded(json_text, 32);
    if (!doc || !doc->is_object()) return fail("the update manifest is not a JSON object");
    const json& m = *doc;
    Release r;
    r.version = text_member(m, "version");
    // A missing or non-string version arrives here as empty text and is refused by parse_version.
    if (auto v = parse_version(r.version); !v) return fail("the update manifest's version is " + v.error());
    r.notes = text_member(m, "notes");
    r.pub_date = text_member(m, "pub_date");

    // Without a "platforms" member, url and signature are read from the manifest's top level. Once
    // that member exists, the requested platform must be in it; there is no falling back to the
    // top level.
    const json* entry = &m;
    if (auto platforms = m.find("platforms"); platforms != m.end()) {
        if (!platforms->is_object()) return fail("the update manifest's platforms is not an object");
        auto it = platforms->find(std::string(platform));
        if (it == platforms->end() || !it->is_object())
            return fail("the update manifest has no release for platform " + std::string(platform));
        entry = &*it;
    }
    r.url = text_member(*entry, "url");
    r.signature = text_member(*entry, "signature");
    if (r.url.empty() || r.signature.empty())
        return fail("the update manifest's release for " + std::string(platform) + " lacks its url or signature");
    return r;
}

Result<Settings> settings_from_config(const nlohmann::json& plugin, const std::string& current_version,
                                      const std::filesystem::path& executable) {
    Settings s;
    s.current_version = current_version;
    s.executable = executable;
    // A plugin value that is not an object yields an empty list and fails the next check, so the
    // pubkey lookup below runs on an object.
    const json endpoints = plugin.is_object() ? plugin.value("endpoints", json::array()) : json::array();
    if (!endpoints.is_array() || endpoints.size() != 1 || !endpoints[0].is_string())
        return fail("the updater needs exactly one endpoint");
    s.endpoint = endpoints[0].get<std::string>();
    // A missing key is passed on as empty text, which parse_public_key reports as not configured.
    s.pubkey = plugin.value("pubkey", std::string());
    return s;
}

}  // namespace varnela::updater
