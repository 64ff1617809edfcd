// minisign signatures and keys as the updater checks them, against signatures made by the
// minisign tool with the test keys.
#include <gtest/gtest.h>

#include <fstream>

#include "support.h"
#include "updater/updater.h"

namespace up = varnela::updater;
namespace fs = std::filesystem;
using namespace varnela::testing;

namespace {

// Loads a test key through the parser under test. A key that does not parse throws, which gtest
// reports as a failure, instead of dereferencing an empty result.
up::PublicKey key(const std::string& name) {
    auto k = up::parse_public_key(slurp(key_file(name, ".pub")));
    if (!k) throw std::runtime_error(k.error());
    return *k;
}

// Gives each test its own folder with a file holding exactly the bytes of data. The minisign tool
// signs the file while verify_signature gets the string, so the two must stay identical for a good
// signature to verify.
class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_folder("varnela-minisign");
        file = dir / "release";
        write_file(file, data);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir, file;
    // The explicit length 16 keeps the zero byte and the two bytes after it; without it the
    // literal would end after the 13 characters of "release bytes". With the filler the total is
    // 70016 bytes.
    const std::string data = std::string("release bytes\0\x01\xff", 16) + std::string(70000, 'x');
};

// Swaps one line of a signature file, counted from 0: untrusted comment, signature, trusted
// comment, global signature. Text after the last newline is dropped, so the input should end with
// one.
std::string replace_line(const std::string& sig, int index, const std::string& line) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : sig) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The index must name an existing line, as it is not checked.
    lines[index] = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace

TEST_F(Minisign, GoodSignaturesVerifyInBothForms) {
    // The form is not passed to verify_signature, which has to learn it from the signature itself.
    for (bool legacy : {false, true}) {
        std::string sig = sign_file(file, "test", legacy);
        auto r = up::verify_signature(key("test"), data, sig);
        EXPECT_TRUE(r) << (legacy ? "legacy: " : "prehashed: ") << r.error();
        // CRLF line ends, as a signature file edited on another system has them.
        std::string crlf;
        for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        // The carriage return must not count as part of the trusted comment, because the global
        // signature covers that comment without it.
        EXPECT_TRUE(up::verify_signature(key("test"), data, crlf));
    }
}

TEST_F(Minisign, RefusesTamperedDataWrongKeyAndAlteredSignature) {
    for (bool legacy : {false, true}) {
        std::string sig = sign_file(file, "test", legacy);
        std::string tampered = data;
        // Offset 20 lies in the filler, which starts at 16, so one 'x' becomes 'y' and the length
        // stays the same. The appended byte below covers a changed length.
        tampered[20] ^= 1;
        EXPECT_EQ(up::verify_signature(key("test"), tampered, sig).error(), "the update signature does not verify");
        EXPECT_EQ(up::verify_signature(key("test"), data + "x", sig).error(), "the update signature does not verify");

        // Made with a key the client does not trust.
        std::string other = sign_file(file, "other", legacy);
        // A foreign key is recognised by its id, which is why the message differs from that of a
        // failed verification.
        EXPECT_EQ(up::verify_signature(key("test"), data, other).error(),
                  "the update signature was made with another key");
        // The other key's signature relabelled with the trusted key's id still fails.
        up::PublicKey impostor = key("other");
        // It is the key that is relabelled: the bytes of "other" under the id of "test". The id
        // comparison then passes, and only the cryptographic check can refuse.
        impostor.key_id = key("test").key_id;
        EXPECT_EQ(up::verify_signature(impostor, data, sig).error(), "the update signature does not verify");

        // A signature byte flipped; a trusted comment changed after signing.
        std::string line = sig.substr(sig.find('\n') + 1);
        line = line.substr(0, line.find('\n'));
        // The first 10 decoded bytes are the algorithm and key id, and character 20 falls in byte
        // 15, inside the signature proper. The swap always yields a different but valid base64
        // character, so this is not refused as malformed.
        line[20] = line[20] == 'A' ? 'B' : 'A';
        EXPECT_EQ(up::verify_signature(key("test"), data, replace_line(sig, 1, line)).error(),
                  "the update signature does not verify");
        // The signature over the data is still good here; the global signature is what exposes the
        // changed comment.
        EXPECT_EQ(up::verify_signature(key("test"), data, replace_line(sig, 2, "trusted comment: file:other")).error(),
                  "the update signature's trusted comment does not verify");
    }
}

TEST_F(Minisign, MalformedSignatureFilesAreRefused) {
    const std::string sig = sign_file(file, "test");
    std::string sig_line = sig.substr(sig.find('\n') + 1);
    sig_line = sig_line.substr(0, sig_line.find('\n'));
    // "Ed" / "ED" replaced by another algorithm name: 'RUQ' starts both; "Xx" gives "WHg".
    std::string unknown = sig_line;
    // Three base64 characters carry the two algorithm bytes and the top two bits of the key id, so
    // the rest of the line stays as signed and keeps its length.
    unknown.replace(0, 3, "WHg");
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "the update signature is malformed"},
        {"one line", sig_line + "\n", "the update signature is malformed"},
        {"no trusted comment", replace_line(sig, 2, "comment: x"), "the update signature is malformed"},
        {"no untrusted comment", replace_line(sig, 0, "signature"), "the update signature is malformed"},
        {"not base64", replace_line(sig, 1, "!!!!" + sig_line.substr(4)), "the update signature is malformed"},
        {"short signature", replace_line(sig, 1, sig_line.substr(0, 96)), "the update signature is malformed"},
        {"short global signature", replace_line(sig, 3, "AAAA"), "the update signature is malformed"},
        {"five lines", sig + "extra\n", "the update signature is malformed"},
        {"huge", sig + std::string(5000, 'A'), "the update signature is malformed"},
        {"unknown algorithm", replace_line(sig, 1, unknown), "the update signature uses an unknown algorithm"},
    };
    for (const auto& c : cases) {
        // Key and data are the right ones, so only the text can cause a refusal. The short
        // signature, for instance, is 96 characters that decode cleanly to 72 bytes, two fewer
        // than the 74 of algorithm, key id and signature.
        auto r = up::verify_signature(key("test"), data, c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(MinisignKey, ReadsTheConfiguredFormsAndRefusesOthers) {
    const std::string file = slurp(key_file("test", ".pub"));
    // A key line is 56 characters: 2 algorithm bytes, 8 of key id and 32 of key make 42 bytes,
    // which need no padding.
    const std::string line = file.substr(file.find('\n') + 1, 56);
    for (const std::string& form : {base64(file), file, line, line + "\n"}) {
        auto k = up::parse_public_key(form);
        ASSERT_TRUE(k) << form << ": " << k.error();
        EXPECT_EQ(k->key, key("test").key);
        EXPECT_EQ(k->key_id, key("test").key_id);
    }
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "no update public key is configured"},
        {"not base64 at all!", "the update public key is malformed"},
        {line.substr(0, 55) + "=", "the update public key is malformed"},
        {"comment\n" + line, "the update public key is malformed"},
        {file + "more\n", "the update public key is malformed"},
        {base64("untrusted comment: x\nRWQ="), "the update public key is malformed"},
    };
    // One refused text keeps the length of 56 but ends in padding, so it decodes to 41 bytes, one
    // too few.
    for (const auto& c : cases) EXPECT_EQ(up::parse_public_key(c.text).error(), c.error) << c.text;
}

TEST(MinisignKey, TheShippedConfigurationCarriesAKeyThatIsNotTheTestKey) {
    auto conf = nlohmann::json::parse(slurp(fs::path(VARNELA_SOURCE_DIR) / "config" / "app.json"));
    // On a non-const json, operator[] adds a null for an absent key, so a missing entry surfaces
    // as an exception from get.
    const std::string shipped = conf["plugins"]["updater"]["pubkey"].get<std::string>();
    // The bare 56-character key line would parse but does not pass here.
    EXPECT_EQ(shipped.size(), 152u);
    auto k = up::parse_public_key(shipped);
    ASSERT_TRUE(k) << k.error();
    // Compares the key bytes, so a changed comment around the test key would not hide it.
    EXPECT_NE(k->key, key("test").key);
}
