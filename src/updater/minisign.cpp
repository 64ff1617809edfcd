// minisign keys and signatures, checked with libsodium's Ed25519.
#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "updater/updater.h"

namespace varnela::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxSignatureFile = 4096;

void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // sodium_init returns 1 when the library is already initialised, so a negative result
        // alone counts as failure.
        if (sodium_init() < 0) std::abort();
    });
}

// The exact bytes of a standard base64 text, or none when any character is out of place.
std::optional<std::vector<unsigned char>> base64_exact(std::string_view text) {
    init_sodium();
    // Three bytes per four characters, plus three to cover the remainder that the division drops,
    // so the decoder has enough room for a text of any length.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium reports success even when it stops early at a foreign
    // character. Comparing the pointer with the end of the text turns such a partial decode into a
    // refusal.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

// The text split at '\n', each line without a trailing '\r'; a final empty line dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return out;
}

// A key line: "Ed" + key id + key.
Result<PublicKey> key_from_line(std::string_view line) {
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, which
    // gives the copy offsets 2 and 10.
    auto bytes = base64_exact(line);
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail("the update public key is malformed");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

// The key line of a key file's text: the line after its untrusted comment.
Result<PublicKey> key_from_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return fail("the update public key is malformed");
    return key_from_line(lines[1]);
}

bool verify(const unsigned char* sig, const unsigned char* msg, std::size_t len, const PublicKey& key) {
    return crypto_sign_verify_detached(sig, msg, len, key.key.data()) == 0;
}

}  // namespace

// Accepts three forms: the text of a key file, its bare key line, or the whole file encoded as
// base64. Trailing blanks and line ends go first, since a newline left after a bare key would make
// it look like a key file.
Result<PublicKey> parse_public_key(std::string_view text) {
    init_sodium();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) return fail("no update public key is configured");
    if (text.find('\n') != std::string_view::npos) return key_from_file(text);
    // 42 bytes encode to exactly 56 base64 characters without padding, so the length alone picks
    // out a bare key line.
    if (text.size() == 56) return key_from_line(text);
    auto file = base64_exact(text);
    if (!file) return fail("the update public key is malformed");
    return key_from_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

// Text containing a newline is taken as the signature file itself; anything else must be base64 of
// it. The result's layout is left to read_signature.
Result<std::string> signature_file_text(std::string_view member) {
    if (member.find('\n') != std::string_view::npos) return std::string(member);
    // Bounds the decoding work: 8192 characters give at most 6144 bytes, and read_signature then
    // applies the exact 4096-byte limit.
    if (member.size() > kMaxSignatureFile * 2) return fail("the update signature is malformed");
    auto bytes = base64_exact(member);
    if (!bytes) return fail("the update signature is malformed");
    return std::string(bytes->begin(), bytes->end());
}

// Checks the layout, the algorithm and the key id, but does no cryptographic verification. The
// result proves nothing until verify_data or verify_digest, and verify_trusted_comment, have
// accepted it.
Result<Signature> read_signature(const PublicKey& key, std::string_view signature_file) {
    init_sodium();
    const Err malformed = fail("the update signature is malformed");
    if (signature_file.size() > kMaxSignatureFile) return malformed;
    auto lines = lines_of(signature_file);
    if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return malformed;
    auto sig = base64_exact(lines[1]);
    auto global = base64_exact(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is the bare 64 bytes.
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return malformed;

    Signature out;
    // "ED" means the signature covers a hash of the data, "Ed" the data itself. The choice made
    // here decides which path verify_data takes.
    out.prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!out.prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
        return fail("the update signature uses an unknown algorithm");
    // Comparing ids first gives a wrong key its own message; the id is not secret and does not
    // replace the signature check.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return fail("the update signature was made with another key");
    std::memcpy(out.signature.data(), sig->data() + 10, out.signature.size());
    std::memcpy(out.global.data(), global->data(), out.global.size());
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    return out;
}

// The signed message is the 64 signature bytes followed by the comment without its "trusted
// comment: " prefix, so a comment moved from another signature fails.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    // The trusted comment is covered by the global signature, together with the signature.
    std::vector<unsigned char> signed_comment(sig.signature.begin(), sig.signature.end());
    signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!verify(sig.global.data(), signed_comment.data(), signed_comment.size(), key))
        return fail("the update signature's trusted comment does not verify");
    return {};
}

// Starts an unkeyed BLAKE2b hash with a 64-byte result inside state_. Feeding pieces through
// update gives the same digest as hashing them joined, so the data need not be in memory at once.
DataHash::DataHash() {
    static_assert(sizeof(crypto_generichash_state) <= sizeof state_);
    init_sodium();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void DataHash::update(std::string_view piece) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                              reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Ends the hash; call it once, after the last update, because libsodium's state cannot be
// continued afterwards.
std::array<unsigned char, 64> DataHash::finish() {
    static_assert(crypto_generichash_BYTES_MAX == 64);
    std::array<unsigned char, 64> digest{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), digest.data(), digest.size());
    return digest;
}

// Refuses a signature that is not prehashed, since that kind covers the raw data and a digest
// cannot stand in for it; such signatures need verify_data.
Result<void> verify_digest(const PublicKey& key, const Signature& sig, const std::array<unsigned char, 64>& digest) {
    if (!sig.prehashed || !verify(sig.signature.data(), digest.data(), digest.size(), key))
        return fail("the update signature does not verify");
    return {};
}

Result<void> verify_data(const PublicKey& key, const Signature& sig, std::string_view data) {
    if (sig.prehashed) {
        DataHash hash;
        hash.update(data);
        return verify_digest(key, sig, hash.finish());
    }
    if (!verify(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), key))
        return fail("the update signature does not verify");
    return {};
}

// Succeeds when both the data and the trusted comment verify under the same key. The data is
// checked first, so when both are wrong the data's error is the one returned.
Result<void> verify_signature(const PublicKey& key, std::string_view data, std::string_view signature_file) {
    auto sig = read_signature(key, signature_file);
    if (!sig) return fail(sig.error());
    if (auto v = verify_data(key, *sig, data); !v) return v;
    return verify_trusted_comment(key, *sig);
}

std::string release_comment(const std::string& version, const std::string& platform) {
    return "varnela " + version + " " + platform;
}

}  // namespace varnela::updater
