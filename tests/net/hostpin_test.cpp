/*
 * Checks which host texts can be pinned and which URLs are in scope as a result. A table feeds raw
 * text to normalize_pin_host and compares either the normalised host or the error message. The
 * Scope tests then set, load and clear pins and read the outcome through is_url_allowed. That call
 * takes no App, so the pins it consults are shared beyond any single App object and must be
 * cleared between tests. A last table covers redirect targets, which are judged without pins.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/hostpin.h"
#include "net/net.h"
#include "store/store.h"
#include "support.h"

namespace varnela {
namespace {

// Refusals are compared as whole strings, so a change to the wording of a message has to be made
// here too.
constexpr const char* kSyntax = "host sözdizimi geçersiz (şema/yol/joker içeremez)";
constexpr const char* kSingle = "tek-etiketli host pinlenemez (alan adı gerekli)";
constexpr const char* kIp = "IP-literal pinlenemez — sunucu alan adıyla tanımlanmalı";
constexpr const char* kLabel = "host etiketi geçersiz";

struct PinCase {
    std::string input;
    std::string expect;  // the text form, or the error text
};

TEST(NormalizePinHost, AcceptsAndRefusesAsTheRulesSay) {
    // One byte over the 63 that DNS allows in a label.
    const std::string long_label(64, 'a');
    // Three labels of 63, one of 62 and three dots: 189 + 62 + 3 = 254, one over the DNS name
    // limit of 253. Each label is legal by itself, so only the total length can cause the refusal.
    std::string host254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                          std::string(62, 'd');  // 254 bytes
    // Some inputs break several rules, and the expected text fixes which one is reported. The
    // 261-byte run of one letter is also a single label and an overlong one, yet must give the
    // length error. ":443" has no host but gives the single-label error, not the empty one.
    const std::vector<PinCase> cases = {
        {"  Example.ORG  ", "example.org"},
        {"example.org:443", "example.org"},
        {"example.org:8443", "example.org:8443"},
        {"example.org:+8443", "example.org:8443"},
        {"example.org:0", "port geçersiz"},
        {"example.org:", "port geçersiz"},
        {"example.org:65536", "port geçersiz"},
        {"example.org:80:81", "port geçersiz"},
        {"example.org:+", "port geçersiz"},
        {"example.org:-1", "port geçersiz"},
        {"", "host boş"},
        {" \t\u00a0", "host boş"},
        {"localhost", kSingle},
        {"localhost:3000", kSingle},
        {"app.localhost", "localhost pinlenemez"},
        {":443", kSingle},
        {"::1", "port geçersiz"},
        {"[::1]", kSyntax},
        {"10.0.0.1", kIp},
        {"10.0.0.1:8443", kIp},
        // Every spelling that a URL parser reads as an IPv4 address.
        {"1.2.3", kIp},
        {"127.1", kIp},
        {"0x7f.1", kIp},
        {"0177.0.0.1", kIp},
        {"example.0x", kIp},
        {"example.08", kIp},
        {"https://example.org", kSyntax},
        {"user@example.org", kSyntax},
        {"*.example.org", kSyntax},
        {"exa mple.org", kSyntax},
        {"example.org/path", kSyntax},
        {"example.org.", kLabel},
        {"example..org", kLabel},
        {"-a.example.org", kLabel},
        {"a_b.example.org", kLabel},
        {"ex\u00e4mple.org", kLabel},
        {long_label + ".org", kLabel},
        {std::string(261, 'a'), "host çok uzun"},
        {host254, "host çok uzun"},
        {"1a.example.org", "1a.example.org"},
        {"EXAMPLE.0xg", "example.0xg"},
        {"I.example.org", "i.example.org"},  // ASCII rules, never a dotless ı
    };
    // Accepted and refused inputs share one comparison, so a host accepted by mistake shows up in
    // the failure as its normalised text.
    for (const auto& c : cases) {
        auto r = normalize_pin_host(c.input);
        std::string got = r ? r->text() : r.error();
        EXPECT_EQ(got, c.expect) << "input: " << c.input;
    }
}

// Uses EXPECT because ASSERT needs a function returning void. After a parse failure the test is
// already marked failed and continues with a default Url.
Url url_of(const std::string& text) {
    auto u = parse_url(text);
    EXPECT_TRUE(u.ok()) << text << ": " << (u ? "" : u.error());
    return u ? *u : Url{};
}

class Scope : public ::testing::Test {
protected:
    // Clearing on both sides keeps a pin from leaking in from an earlier test or out to a later
    // one.
    void SetUp() override { host_pin_clear(app); }
    void TearDown() override { host_pin_clear(app); }
    // Declared before app, so the temporary home exists when App is constructed and outlasts it.
    varnela::testing::TempHome home;
    App app;
};

TEST_F(Scope, SuffixesAdmitSubdomainsOnAnyPortButNeverTheBareDomain) {
    // The test command sets VARNELA_SERVICE_DOMAINS=.varnela.test,.store.test
    ASSERT_EQ(service_domain_suffixes(), (std::vector<std::string>{".varnela.test", ".store.test"}));
    // "evilvarnela.test" ends in "varnela.test" but not in ".varnela.test", so it shows that the
    // suffix's leading dot is part of the match.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://acme.varnela.test/api", true},
        {"https://ACME.Varnela.Test:8443/x", true},
        {"https://files.store.test/o?sig=1", true},
        {"https://varnela.test/", false},
        {"https://evilvarnela.test/", false},
        {"http://acme.varnela.test/", false},
        {"wss://acme.varnela.test/", false},
        {"https://127.0.0.1/", false},
        {"https://[::1]/", false},
        {"https://outside.example.test/", false},
        {"https://0x7f.1.varnela.test/", true},  // a name: its last label is not numeric
    };
    for (const auto& [text, allowed] : cases) EXPECT_EQ(is_url_allowed(url_of(text)), allowed) << text;
}

TEST_F(Scope, PinsMatchHostAndPort) {
    EXPECT_FALSE(is_url_allowed(url_of("https://example.org/")));
    // A pin without a port means 443: the URL with an explicit :443 matches, while :8443 does not.
    ASSERT_TRUE(host_pin_session_set(app, "example.org").ok());
    EXPECT_TRUE(is_url_allowed(url_of("https://EXAMPLE.org/")));
    EXPECT_TRUE(is_url_allowed(url_of("https://example.org:443/")));
    EXPECT_FALSE(is_url_allowed(url_of("https://example.org:8443/")));
    EXPECT_FALSE(is_url_allowed(url_of("http://example.org/")));
    EXPECT_FALSE(is_url_allowed(url_of("https://sub.example.org/")));

    // A login target is dropped by a session pin; a session pin survives a login target.
    ASSERT_TRUE(host_pin_login_target("login.example.net:8443").ok());
    EXPECT_TRUE(is_url_allowed(url_of("https://login.example.net:8443/")));
    EXPECT_TRUE(is_url_allowed(url_of("https://example.org/")));
    // A new session pin replaces the old one, so example.org goes out of scope along with the
    // login target.
    ASSERT_TRUE(host_pin_session_set(app, "other.example.org").ok());
    EXPECT_FALSE(is_url_allowed(url_of("https://login.example.net:8443/")));
    EXPECT_FALSE(is_url_allowed(url_of("https://example.org/")));
    EXPECT_TRUE(is_url_allowed(url_of("https://other.example.org/")));
}

TEST_F(Scope, SessionPinPersistsAndClears) {
    auto reply = host_pin_session_set(app, " Example.ORG:8443 ");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "example.org:8443");
    auto file = *secrets_dir(app) / "allowed_host";
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // The file holds the normalised text with no newline, the same string as the reply.
    EXPECT_EQ(content, "example.org:8443");

    host_pin_clear(app);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(is_url_allowed(url_of("https://example.org:8443/")));

    // Start-up: a valid file pins, an invalid one is deleted.
    ASSERT_TRUE(write_atomic(file, "  example.org:8443\n").ok());
    // The file was written directly, without host_pin_session_set, so only this load can bring the
    // pin into force. The spaces and newline around the host must be trimmed.
    load_host_pin(app);
    EXPECT_TRUE(is_url_allowed(url_of("https://example.org:8443/")));
    host_pin_clear(app);
    ASSERT_TRUE(write_atomic(file, "127.0.0.1").ok());
    load_host_pin(app);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(is_url_allowed(url_of("https://127.0.0.1/")));
}

TEST_F(Scope, RefusedHostChangesNothing) {
    ASSERT_TRUE(host_pin_session_set(app, "example.org").ok());
    // The host is checked before the current pin is touched, so a refusal leaves example.org
    // pinned.
    auto r = host_pin_session_set(app, "localhost");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kSingle);
    EXPECT_TRUE(is_url_allowed(url_of("https://example.org/")));
}

TEST(RedirectTarget, NeedsHttpsAndAProperName) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://cdn.example.net/file", true},
        {"https://cdn.example.net:8443/file", true},
        {"https://cdn.example.net:443/file", true},
        {"https://93.184.216.34/file", false},
        {"https://2130706433/", false},
        {"https://0x7f000001/", false},
        {"https://intranet/", false},
        {"https://app.localhost/", false},
        {"http://cdn.example.net/", false},
        {"https://[::1]/", false},
    };
    for (const auto& [text, ok] : cases) {
        auto u = parse_url(text);
        // A URL that does not parse counts as refused, so a false row holds whether parse_url or
        // the target check rejects it.
        bool got = u && is_valid_redirect_target(*u);
        EXPECT_EQ(got, ok) << text;
    }
}

}  // namespace
}  // namespace varnela
