/*
 * Fetches the 32-byte master key from the Secret Service through libsecret, or generates and
 * stores one when the lookup yields no usable key. The outcome is kept for the whole process,
 * failure included, so later callers get the same answer without another request.
 */
#include "store/keyring.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace varnela {
namespace {

// Lookup and store must agree on this schema and on the purpose attribute, or a stored key would
// not be found again.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.tiskaro.varnela.desktop.MasterKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

constexpr const char* kPurpose = "secret-entries";

// A full key is 44 base64 characters; text that decodes to fewer than 32 bytes fails the length
// test.
std::optional<MasterKey> decode_key(const char* text) {
    MasterKey key{};
    size_t len = 0;
    if (sodium_base642bin(key.data(), key.size(), text, std::char_traits<char>::length(text), nullptr, &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != key.size())
        return std::nullopt;
    return key;
}

std::optional<MasterKey> lookup_or_create(std::string& why) {
    GError* err = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &err, "purpose", kPurpose, nullptr);
    // Tested first, because a null result without an error just means that no item matched.
    if (err) {
        why = err->message;
        g_error_free(err);
        return std::nullopt;
    }
    if (found) {
        auto key = decode_key(found);
        secret_password_free(found);
        if (key) return key;
    }
    MasterKey key{};
    randombytes_buf(key.data(), key.size());
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Varnela secret store key",
                                             text, nullptr, &err, "purpose", kPurpose, nullptr);
    // Wiped before the result is examined, so that success and failure both clear the encoded
    // copy.
    sodium_memzero(text, sizeof text);
    if (!ok || err) {
        why = err ? err->message : "store refused";
        if (err) g_error_free(err);
        return std::nullopt;
    }
    return key;
}

}  // namespace

std::optional<MasterKey> master_key() {
    static std::once_flag once;
    static std::optional<MasterKey> key;
    std::call_once(once, [] {
        // Must precede randombytes_buf; a repeated sodium_init returns 1, so only a negative value
        // is failure.
        if (sodium_init() < 0) {
            std::fprintf(stderr, "[secrets] libsodium unavailable; entries are stored unprotected\n");
            return;
        }
        std::string why;
        key = lookup_or_create(why);
        if (!key)
            std::fprintf(stderr, "[secrets] no Secret Service (%s); entries are stored unprotected\n",
                         why.c_str());
    });
    return key;
}

}  // namespace varnela
