// The message cache's search on any match expression, as the search bar's text reaches it: the
// full-text index's query parser, the search's scope and paging, on a small cache made once. A
// failure is a text; the cache stays open and answers the next call.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "msgdb/msgdb.h"

using namespace varnela;

namespace {

App* app = nullptr;
MsgDb* db = nullptr;
std::filesystem::path* home = nullptr;

MsgRowIn row(const std::string& id, const std::string& conv, std::int64_t seq, const std::string& body) {
    MsgRowIn r;
    r.id = id;
    r.conv_id = conv;
    r.seq = seq;
    r.sender_id = "u1";
    r.type = "text";
    r.sent_at = "2024-01-01T00:00:0" + std::to_string(seq % 10) + "Z";
    r.body = body;
    r.body_norm = body;
    r.wire = "{\"id\":\"" + id + "\"}";
    return r;
}

void remove_home() { std::filesystem::remove_all(*home); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/fuzz-msgdb-search-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    home = new std::filesystem::path(tmpl);
    std::atexit(remove_home);
    ::setenv("HOME", tmpl, 1);
    ::setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
    // No keyring: the cache key is a plain file in the temporary home.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    app = new App;
    db = new MsgDb;
    if (auto r = msgdb_open(*app, *db, "u1", "acme", "acme.varnela.test"); !r) {
        std::fprintf(stderr, "open: %s\n", r.error().c_str());
        std::abort();
    }
    const char* bodies[] = {"merhaba dünya",    "toplantı notları",  "ışık ve çiçek",  "kod: a.b-c_d",
                            "NEAR yakın OR ve", "\"tırnak\" * ^ ()", "emoji 🎉 burada", ""};
    std::vector<MsgRowIn> rows;
    for (std::size_t i = 0; i < std::size(bodies); ++i)
        rows.push_back(row("m" + std::to_string(i), i % 2 ? "c1" : "c2", static_cast<std::int64_t>(i), bodies[i]));
    if (auto r = msgdb_upsert(*db, rows); !r) std::abort();
    return 0;
}

// The first byte picks the scope (a conversation or all) and the page; the rest is the match text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::optional<std::string> scope = (data[0] & 1) ? std::optional<std::string>("c1") : std::nullopt;
    const std::int64_t limit = (data[0] >> 1) & 0x1f;
    const std::int64_t offset = static_cast<std::int64_t>(data[0] >> 6) - 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)msgdb_search(*db, text, scope, limit, offset);
    if (!msgdb_search(*db, "\"merhaba\"*", std::nullopt, 5, 0)) std::abort();
    return 0;
}
