#include <sodium.h>

#include <cerrno>
#include <cstdio>

#include "store/keyring.h"
#include "store/store.h"
#include "store/sys.h"
#include "store/text.h"

namespace varnela {
namespace {

// Protected entry: magic, nonce, then the sealed value; the key name is bound as
// associated data so an entry copied under another name does not open.
constexpr std::string_view kMagic = "VNSE1";
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

bool valid_key(const std::string& key) {
    if (key.empty()) return false;
    bool only_dots = true;
    for (unsigned char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok) return false;
        if (c != '.') only_dots = false;
    }
    return !only_dots;
}

Result<std::filesystem::path> secret_path(const App& app, const std::string& key) {
    if (!valid_key(key)) return fail("geçersiz anahtar");
    auto dir = secrets_dir(app);
    if (!dir) return dir;
    return *dir / key;
}

std::string seal(const MasterKey& mk, const std::string& key, const std::string& value) {
    std::string out(kMagic);
    unsigned char nonce[kNonce];
    randombytes_buf(nonce, sizeof nonce);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    std::string ct(value.size() + kTag, '\0');
    unsigned long long ct_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(ct.data()), &ct_len, reinterpret_cast<const unsigned char*>(value.data()),
        value.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr, nonce, mk.data());
    ct.resize(ct_len);
    return out + ct;
}

std::optional<std::string> unseal(const MasterKey& mk, const std::string& key, const std::string& file) {
    if (file.size() < kMagic.size() + kNonce + kTag || !file.starts_with(kMagic)) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(file.data() + kMagic.size());
    const auto* ct = nonce + kNonce;
    std::size_t ct_len = file.size() - kMagic.size() - kNonce;
    std::string out(ct_len - kTag, '\0');
    unsigned long long out_len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &out_len, nullptr,
                                                   ct, ct_len, reinterpret_cast<const unsigned char*>(key.data()),
                                                   key.size(), nonce, mk.data()) != 0)
        return std::nullopt;
    out.resize(out_len);
    return out;
}

}  // namespace

Result<std::optional<std::string>> secret_get(const App& app, const std::string& key) {
    auto path = secret_path(app, key);
    if (!path) return fail(path.error());
    auto file = read_whole_file(*path);
    if (!file) return fail(file.error());
    if (!*file) return std::optional<std::string>{};
    if (auto mk = master_key()) {
        if (auto value = unseal(*mk, key, **file)) return std::optional<std::string>(std::move(*value));
    }
    // An entry that does not open is one held in plain text.
    if (!is_valid_utf8(**file)) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(**file));
}

Result<void> secret_set(const App& app, const std::string& key, const std::string& value) {
    auto path = secret_path(app, key);
    if (!path) return fail(path.error());
    auto mk = master_key();
    return write_atomic(*path, mk ? seal(*mk, key, value) : value);
}

Result<void> secret_delete(const App& app, const std::string& key) {
    auto path = secret_path(app, key);
    if (!path) return fail(path.error());
    if (std::remove(path->c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
    return {};
}

}  // namespace varnela
