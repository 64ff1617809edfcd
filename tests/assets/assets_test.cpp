/*
 * Compares the built-in asset table with the web build's directory on disk, which is read afresh
 * while the tests run. The first tests establish that the table lists the same paths as the build
 * and unpacks to the same bytes; later ones go through request lookup, content types, script
 * hashes, the stylesheet and the tones. Since bundled names carry a content hash, tests find such
 * a file by prefix and extension instead of a fixed name. The built-in icons are checked apart
 * from the table, by size and header bytes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "assets/assets.h"

namespace fs = std::filesystem;
using namespace varnela;

namespace {

const fs::path kDist = VARNELA_WEB_DIST;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error, so a wrong path shows up as a content mismatch in the caller.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The web build's files by their asset path.
std::map<std::string, fs::path> dist_files() {
    std::map<std::string, fs::path> files;
    // The relative path in generic form has forward slashes on every platform; with "/" in front,
    // index.html at the top of the build becomes "/index.html", the form the table uses as its
    // key.
    for (const auto& entry : fs::recursive_directory_iterator(kDist))
        if (entry.is_regular_file())
            files["/" + entry.path().lexically_relative(kDist).generic_string()] = entry.path();
    return files;
}

// Sorting gives the order in which dist_files() iterates its map, so the two lists can be compared
// element by element.
std::vector<std::string> sorted_paths() {
    auto paths = asset_paths();
    std::vector<std::string> out(paths.begin(), paths.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The one asset path made of this prefix, an eight-character content hash and the extension
// ("/assets/ringtone-", ".wav"). Hashes may hold '-' themselves, so the length decides.
std::string asset_named(std::string_view prefix, std::string_view extension) {
    constexpr std::size_t kHashLength = 8;
    std::vector<std::string> hits;
    for (auto path : asset_paths())
        if (path.starts_with(prefix) && path.ends_with(extension) &&
            path.size() == prefix.size() + kHashLength + extension.size())
            hits.emplace_back(path);
    // This records a failure without ending the test, because a fatal assertion cannot be used in
    // a function that returns a value. With several hits the first is returned, with none an empty
    // string.
    EXPECT_EQ(hits.size(), 1u) << prefix << "*" << extension;
    return hits.empty() ? std::string() : hits.front();
}

// Builds the quoted form in which a Content-Security-Policy names a script by its hash.
std::string script_hash(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The 32 digest bytes encode to 44 characters and EVP_EncodeBlock adds a terminating zero, so
    // 64 bytes are enough and the buffer can be read as a C string.
    unsigned char base64[64] = {};
    EVP_EncodeBlock(base64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

// The little-endian number of `size` bytes at `at`.
std::uint32_t le(std::string_view b, std::size_t at, int size) {
    std::uint32_t v = 0;
    // Goes from the highest byte down: the bytes 80 3E (hex) give 0x3E, then 0x3E80, which is
    // 16000. Without the unsigned cast a byte of 0x80 or more could be sign-extended and spoil the
    // bits above it.
    for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

}  // namespace

TEST(AssetTable, HoldsExactlyTheFilesOfTheWebBuild) {
    std::vector<std::string> expected;
    for (const auto& [path, file] : dist_files()) expected.push_back(path);
    EXPECT_EQ(sorted_paths(), expected);
}

TEST(AssetTable, EachEntryUnpacksToItsFile) {
    for (const auto& [path, file] : dist_files()) {
        auto body = unpack_asset(path);
        ASSERT_TRUE(body) << path;
        EXPECT_TRUE(*body == read_file(file)) << path;
    }
    EXPECT_FALSE(unpack_asset("/missing.html"));
    EXPECT_FALSE(unpack_asset("index.html"));  // stored paths begin with "/"
}

// A path without an asset gets index.html as text/html, even when it looks like a script or an
// image. "/%69ndex.html" decodes to "/index.html", so it reaches the same page by name.
TEST(AssetTable, PathsThatNameNoAssetAnswerThePage) {
    const std::string page = read_file(kDist / "index.html");
    for (const char* path :
         {"/", "", "/index.html", "index.html", "/index", "/index.html/", "/%69ndex.html", "/settings",
          "/call/compact/", "/nothing.png", "/assets/missing-12345678.js", "/assets/", "//"}) {
        AssetReply reply = serve_asset(path);
        EXPECT_EQ(reply.content_type, "text/html") << path;
        EXPECT_TRUE(reply.body == page) << path;
    }
}

TEST(AssetTable, RequestPathsAreNormalisedBeforeLookup) {
    const std::string script = asset_named("/assets/updater-", ".js");
    const std::string expected = *unpack_asset(script);
    const std::string name = script.substr(std::strlen("/assets/"));
    // The spellings are the exact path, a trailing slash, no leading slash, and an escaped letter
    // in the file name (%75 is "u") or in the directory (%61 is "a"). substr(1) drops the "u" that
    // the escape replaces.
    for (const std::string& path :
         {script, script + "/", script.substr(1), "/assets/%75" + name.substr(1), "/%61ssets/" + name}) {
        AssetReply reply = serve_asset(path);
        EXPECT_EQ(reply.content_type, "text/javascript") << path;
        EXPECT_TRUE(reply.body == expected) << path;
    }
}

TEST(AssetTable, ContentTypesFollowExtensionOrContent) {
    const std::map<std::string, std::string> by_extension = {
        {".html", "text/html"},  {".js", "text/javascript"},         {".css", "text/css"},
        {".wav", "audio/x-wav"}, {".woff", "application/font-woff"}, {".woff2", "application/font-woff"},
    };
    // An extension outside the map is expected to be served as application/octet-stream, so a new
    // kind of file with a type of its own needs an entry above.
    for (auto path : asset_paths()) {
        std::string extension = fs::path(std::string(path)).extension().string();
        auto it = by_extension.find(extension);
        std::string expected = it == by_extension.end() ? "application/octet-stream" : it->second;
        EXPECT_EQ(serve_asset(path).content_type, expected) << path;
    }
}

TEST(AssetTable, OnePageOneStylesheetAScriptPerWindowRoot) {
    std::map<std::string, int> count;
    for (auto path : asset_paths()) count[fs::path(std::string(path)).extension().string()]++;
    EXPECT_EQ(count[".html"], 1);
    EXPECT_EQ(count[".css"], 1);
    EXPECT_EQ(count[".woff2"], 21);
    EXPECT_EQ(count[".woff"], 21);
    EXPECT_EQ(count[".wav"], 3);
    // The entry, the modules loaded on first use and each window's root; the scripts they share
    // come beside them.
    const char* modules[] = {"app",
                             "emoji-catalog",
                             "index",
                             "updater",
                             "LoginWindow",
                             "MainWindow",
                             "SettingsWindow",
                             "CallCompactWindow",
                             "CallVideoWindow",
                             "CallToastWindow"};
    // The returned path is not needed: the check inside asset_named fails the test unless exactly
    // one script matches.
    for (const char* module : modules) asset_named(std::string("/assets/") + module + "-", ".js");
    EXPECT_GE(count[".js"], static_cast<int>(std::size(modules)));
}

// Order counts as well as content: the hashes must follow the sorted paths, and each is taken over
// the unpacked bytes.
TEST(AssetTable, ScriptHashesAreThoseOfTheScriptsInPathOrder) {
    std::vector<std::string> expected;
    for (const std::string& path : sorted_paths())
        if (path.ends_with(".js")) expected.push_back(script_hash(*unpack_asset(path)));
    std::vector<std::string> hashes(script_hashes().begin(), script_hashes().end());
    EXPECT_EQ(hashes, expected);
}

TEST(AssetTable, StylesheetHoldsTheFontFacesAndKeyframes) {
    const std::string css = *unpack_asset(asset_named("/assets/index-", ".css"));
    std::size_t faces = 0;
    for (std::size_t at = css.find("@font-face"); at != std::string::npos; at = css.find("@font-face", at + 1)) ++faces;
    EXPECT_EQ(faces, 21u);
    // The brace right after the name ties the check to CSS without a space there, and keeps "ring"
    // from matching a longer name that starts with it.
    for (const char* name : {"spin", "connSweep", "connResolve", "speak", "ring", "slideIn", "fadeIn", "bubbleFlash"})
        EXPECT_NE(css.find(std::string("@keyframes ") + name + "{"), std::string::npos) << name;
}

TEST(AssetTable, TonesArePcmMono16BitAt16kHz) {
    const std::map<std::string, double> seconds = {{"ringtone", 2.4}, {"ringback", 3.0}, {"busy", 1.0}};
    for (const auto& [name, length] : seconds) {
        const std::string wav = *unpack_asset(asset_named("/assets/" + name + "-", ".wav"));
        // Two bytes per sample at 16000 samples a second: 2.4 s gives 76800 data bytes, hence a
        // file of 76844 and a RIFF size of 76836. Adding 0.5 rounds to nearest, so a product just
        // under a whole number does not lose a byte.
        const std::uint32_t data = static_cast<std::uint32_t>(length * 16000 * 2 + 0.5);
        // Fatal on purpose, as the fixed header offsets read below need at least 44 bytes.
        ASSERT_EQ(wav.size(), 44 + data) << name;
        EXPECT_EQ(wav.substr(0, 4), "RIFF") << name;
        EXPECT_EQ(le(wav, 4, 4), 36 + data) << name;
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ") << name;
        EXPECT_EQ(le(wav, 16, 4), 16u) << name;
        EXPECT_EQ(le(wav, 20, 2), 1u) << name;  // PCM
        EXPECT_EQ(le(wav, 22, 2), 1u) << name;  // mono
        EXPECT_EQ(le(wav, 24, 4), 16000u) << name;
        EXPECT_EQ(le(wav, 34, 2), 16u) << name;  // bits per sample
        EXPECT_EQ(wav.substr(36, 4), "data") << name;
        EXPECT_EQ(le(wav, 40, 4), data) << name;
    }
}

// Whether the tone has sound throughout [from, to) seconds (true) or silence throughout (false).
struct ToneSpan {
    double from, to;
    bool sounding;
};

// The spans stop 10 ms short of each change between sound and silence, so what the wave does right
// at an edge is not judged.
TEST(AssetTable, TonesFollowTheirPattern) {
    const std::map<std::string, std::vector<ToneSpan>> patterns = {
        {"ringtone", {{0.01, 0.13, true}, {0.15, 0.19, false}, {0.21, 0.39, true}, {0.41, 2.4, false}}},
        {"ringback", {{0.01, 0.99, true}, {1.01, 3.0, false}}},
        {"busy", {{0.01, 0.49, true}, {0.51, 1.0, false}}},
    };
    for (const auto& [name, spans] : patterns) {
        const std::string wav = *unpack_asset(asset_named("/assets/" + name + "-", ".wav"));
        for (const ToneSpan& span : spans) {
            std::uint32_t peak = 0, quiet_run = 0, longest_quiet = 0;
            // The end is exclusive: a span to 1.0 s stops at sample 15999, the last one of the
            // one-second busy tone, and so stays within the file.
            for (auto i = static_cast<std::size_t>(span.from * 16000); i < static_cast<std::size_t>(span.to * 16000);
                 ++i) {
                // Samples start after the 44-byte header, two bytes each. The cast restores the
                // sign, so 0xFFFF becomes -1.
                auto sample = static_cast<std::int16_t>(le(wav, 44 + 2 * i, 2));
                auto level = static_cast<std::uint32_t>(std::abs(sample));
                peak = std::max(peak, level);
                // A wave passes through zero, so short quiet runs are normal within a tone; only a
                // run of 16 samples, 1 ms at 16 kHz, counts as a gap.
                quiet_run = level < 200 ? quiet_run + 1 : 0;
                longest_quiet = std::max(longest_quiet, quiet_run);
            }
            if (span.sounding) {
                EXPECT_GT(peak, 3000u) << name << " at " << span.from;
                EXPECT_LT(longest_quiet, 16u) << name << " at " << span.from;  // no gap of 1 ms or more
            } else {
                // Silence means samples of exactly zero, not merely ones below the quiet level
                // used for gaps.
                EXPECT_EQ(peak, 0u) << name << " at " << span.from;
            }
        }
    }
}

TEST(BuiltInIcons, HaveTheirSizeAndFormat) {
    // Four bytes per pixel, with no header or row padding.
    EXPECT_EQ(window_icon_rgba().size(), std::size_t{kWindowIconSize} * kWindowIconSize * 4);
    auto png = tray_icon_png();
    std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    // The signature takes 8 bytes and the IHDR chunk 25, so every offset read below lies within
    // the data.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    // The explicit length is needed because the literal starts with a zero byte and would
    // otherwise count as empty.
    EXPECT_EQ(bytes.substr(16, 8), std::string_view("\0\0\0\x20\0\0\0\x20", 8));  // 32 x 32
    EXPECT_EQ(bytes[24], 8);                                                      // bits per channel
    EXPECT_EQ(bytes[25], 6);                                                      // RGBA
}
