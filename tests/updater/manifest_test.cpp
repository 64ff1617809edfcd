// Update manifests, semantic-version precedence, and the replace of an executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support.h"
#include "updater/updater.h"

namespace up = varnela::updater;
namespace fs = std::filesystem;
using namespace varnela::testing;

// The chosen neighbours pin single rules: a numeric identifier sorts below a word (alpha.1 before
// alpha.beta), numbers compare as numbers (beta.2 before beta.11, 1.5.1 before 1.10.0), and a
// release follows its own pre-releases.
TEST(Versions, PrecedenceFollowsSemanticVersioning) {
    // Each is older than the next.
    const char* ordered[] = {"0.9.9",
                             "1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.4.10",
                             "1.5.0",
                             "1.5.1",
                             "1.10.0",
                             "2.0.0",
                             "18446744073709551615.0.0"};
    // Stopping one short of the end lets ordered[i + 1] stay in range: 15 versions give 14
    // neighbouring pairs.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = up::parse_version(ordered[i]), b = up::parse_version(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
        EXPECT_LT(up::compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        // The reversed call catches a comparison that answers "less" whichever way round it is
        // asked.
        EXPECT_GT(up::compare_versions(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    // Build metadata after the plus sign takes no part in precedence, so these two count as equal,
    // not merely close.
    EXPECT_EQ(up::compare_versions(*up::parse_version("1.5.0"), *up::parse_version("1.5.0+build.7")), 0);
}

TEST(Versions, RefusesWhatIsNotASemanticVersion) {
    // The last entry exceeds 18446744073709551615, the largest 64-bit value, which the test above
    // accepts as a major number. It has to be refused rather than wrap round to a small version.
    for (const char* bad : {"", "1", "1.5", "v1.5.0", "1.5.0.1", "01.5.0", "1.05.0", "1.5.0-", "1.5.0-a..b", "1.5.0-01",
                            "1.5.x", " 1.5.0", "1.5.0-é", "99999999999999999999.0.0"}) {
        auto v = up::parse_version(bad);
        EXPECT_FALSE(v) << bad;
    }
    // The refused text is repeated in the message, so the wording is part of what callers see.
    EXPECT_EQ(up::parse_version("1.5").error(), "not a semantic version: 1.5");
}

TEST(Manifest, PicksThisPlatformsReleaseOrRefusesClearly) {
    // Shared by several cases, so that where the platform entry is used its URL differs from the
    // Windows one and a wrong pick shows.
    const std::string entry = R"({"url": "https://d.varnela.app/v.bin", "signature": "c2ln"})";
    struct Case {
        const char* name;
        std::string json;
        const char* error;  // null: parses
    } cases[] = {
        {"platform entry",
         R"({"version": "1.5.1", "notes": "n", "pub_date": "2026-01-02T03:04:05Z", "platforms": {"windows-x86_64": {"url": "https://x.varnela.app/w", "signature": "d"}, "linux-x86_64": )" +
             entry + "}}",
         nullptr},
        {"top-level pair", R"({"version": "1.5.1", "url": "https://d.varnela.app/v.bin", "signature": "c2ln"})",
         nullptr},
        {"another platform only", R"({"version": "1.5.1", "platforms": {"windows-x86_64-nsis": )" + entry + "}}",
         "the update manifest has no release for platform linux-x86_64"},
        {"platforms not an object", R"({"version": "1.5.1", "platforms": []})",
         "the update manifest's platforms is not an object"},
        {"entry not an object", R"({"version": "1.5.1", "platforms": {"linux-x86_64": "x"}})",
         "the update manifest has no release for platform linux-x86_64"},
        {"no signature", R"({"version": "1.5.1", "platforms": {"linux-x86_64": {"url": "https://d.varnela.app/v"}}})",
         "the update manifest's release for linux-x86_64 lacks its url or signature"},
        {"top level without url", R"({"version": "1.5.1", "signature": "c2ln"})",
         "the update manifest's release for linux-x86_64 lacks its url or signature"},
        {"no version", R"({"url": "u", "signature": "s"})",
         "the update manifest's version is not a semantic version: "},
        {"version a number", R"({"version": 2, "url": "u", "signature": "s"})",
         "the update manifest's version is not a semantic version: "},
        {"not JSON", "<html>", "the update manifest is not a JSON object"},
        {"an array", "[]", "the update manifest is not a JSON object"},
        {"too deep", std::string(100, '[') + std::string(100, ']'), "the update manifest is not a JSON object"},
    };
    // The expected messages name linux-x86_64, so they hold only while kPlatformKey has that
    // value. A missing version and a numeric one share a message that ends after the colon, with
    // no value quoted.
    for (const auto& c : cases) {
        auto r = up::parse_manifest(c.json, up::kPlatformKey);
        if (!c.error) {
            // A failed ASSERT leaves the whole test, so r is not dereferenced without a value; the
            // cases after it are then not run.
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_EQ(r->version, "1.5.1") << c.name;
            EXPECT_EQ(r->url, "https://d.varnela.app/v.bin") << c.name;
            EXPECT_EQ(r->signature, "c2ln") << c.name;
            // Cases that parse end here; the checks below are for refusals only.
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(Manifest, SettingsComeFromThePluginObject) {
    // The inner braces build an array holding one string, which meets the rule of exactly one
    // endpoint.
    auto s = up::settings_from_config(
        {{"endpoints", {"https://downloads.varnela.app/desktop/latest.json"}}, {"pubkey", "k"}}, "1.5.0",
        "/opt/varnela/varnela");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->endpoint, "https://downloads.varnela.app/desktop/latest.json");
    // The platform is not among the arguments; the updater fills it in itself.
    EXPECT_EQ(s->platform, "linux-x86_64");
    // The public key is absent here too, yet the endpoint count is what gets reported.
    EXPECT_EQ(up::settings_from_config({{"endpoints", nlohmann::json::array()}}, "1.5.0", "x").error(),
              "the updater needs exactly one endpoint");
}

TEST(ReplaceExecutable, SwapsTheFileKeepingItsModeAndLeavesNothingBehind) {
    fs::path dir = temp_folder("varnela-replace");
    fs::path exe = dir / "varnela";
    write_file(exe, "old");
    ::chmod(exe.c_str(), 0751);
    // The file has mode 0751 by now, set by chmod and so independent of the umask. A replacement
    // created with a common default such as 0644 or 0755 would fail the mode check below.
    ASSERT_TRUE(up::replace_executable(exe, "new bytes"));
    EXPECT_EQ(slurp(exe), "new bytes");
    struct stat st {};
    ::stat(exe.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
    // A default-constructed directory_iterator is the end, so the distance counts entries. One
    // means just the executable; a temporary left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A target that is gone: an error, and no file appears.
    EXPECT_FALSE(up::replace_executable(dir / "missing", "x"));
    // Still one entry: the failed call created neither "missing" nor a temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}
