#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "core/sys.h"
#include "core/text.h"
#include "store/keyring.h"
#include "store/store.h"

namespace varnela {
namespace {

// Protected entry: magic, nonce, then the sealed value; the key name is bound as
// associated data so an entry copied under another name does not open.
constexpr std::string_view kMagic = "VNSE1";
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Files of the secrets folder that other parts of the client keep there (the message cache key,
// the pinned host) and the names their writes used to pass through: never a secret's key.
constexpr std::string_view kReserved[] = {"msgcache.key", "allowed_host", "msgcache.tmp", "allowed_host.tmp"};
// The store's own secrets, kept like the entries under names no entry can take.
constexpr std::string_view kOwnSecrets[] = {"msgcache.key"};

bool valid_key(const std::string& key) {
    if (key.empty()) return false;
    for (auto name : kReserved)
        if (key == name) return false;
    bool only_dots = true;
    for (unsigned char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_';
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
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &out_len, nullptr, ct,
                                                   ct_len, reinterpret_cast<const unsigned char*>(key.data()),
                                                   key.size(), nonce, mk.data()) != 0)
        return std::nullopt;
    out.resize(out_len);
    return out;
}

bool looks_sealed(const std::string& file) {
    return file.size() >= kMagic.size() + kNonce + kTag && file.starts_with(kMagic);
}

// Secrets of a run whose keyring gave no key: they never reach the disk.
std::mutex held_mu;
std::map<std::string, std::string> held;

std::optional<std::string> held_value(const std::string& key) {
    std::lock_guard lk(held_mu);
    auto it = held.find(key);
    if (it == held.end()) return std::nullopt;
    return it->second;
}

std::mutex listener_mu;
std::function<void()> listener;
bool listener_fired = false;
std::atomic<bool> memory_only_known{false};

// Runs the registered listener, once, when memory-only mode is known.
void fire_if_due() {
    std::unique_lock lk(listener_mu);
    if (!memory_only_known || !listener || listener_fired) return;
    listener_fired = true;
    auto fn = listener;
    lk.unlock();
    fn();
}

// The keyring answer of this run; the first memory-only answer reaches the listener.
const Keyring& run_keyring() {
    const Keyring& k = keyring();
    if (k.mode == SecretMode::memory_only && !memory_only_known.exchange(true)) fire_if_due();
    return k;
}

// A sealed entry that does not open counts as absent; it stays on disk for a run whose
// keyring has the key. Says so once per key.
std::optional<std::string> open_sealed(const std::string& key, const std::string& file) {
    const Keyring& k = run_keyring();
    if (k.key) {
        if (auto value = unseal(*k.key, key, file)) return value;
    }
    static std::mutex mu;
    static std::set<std::string> told;
    std::lock_guard lk(mu);
    if (told.insert(key).second)
        std::fprintf(stderr, "[secrets] entry \"%s\" is sealed and cannot be opened (%s); treated as absent\n",
                     key.c_str(), k.key ? "sealed with another key or damaged" : k.why.c_str());
    return std::nullopt;
}

}  // namespace

bool secrets_in_memory_only() { return memory_only_known; }

void warm_secret_store() { run_keyring(); }

void set_memory_only_listener(std::function<void()> fn) {
    {
        std::lock_guard lk(listener_mu);
        listener = std::move(fn);
        listener_fired = false;
    }
    fire_if_due();
}

namespace {

// An entry's value: held in memory for this run, sealed or plain on disk. A plain entry is
// sealed in place when `seal_plain` is set and this run's keyring gives its key.
Result<std::optional<std::string>> get_entry(const std::filesystem::path& path, const std::string& key,
                                             bool seal_plain) {
    if (auto value = held_value(key)) return std::optional<std::string>(std::move(*value));
    auto file = read_whole_file(path);
    if (!file) return fail(file.error());
    if (!*file) return std::optional<std::string>{};
    if (looks_sealed(**file)) return open_sealed(key, **file);
    // Anything else is an entry held in plain text.
    if (!is_valid_utf8(**file)) return fail("stream did not contain valid UTF-8");
    if (seal_plain) {
        const Keyring& k = run_keyring();
        if (k.key) {
            if (auto w = write_atomic(path, seal(*k.key, key, **file)); !w)
                std::fprintf(stderr, "[secrets] entry \"%s\" stays unprotected: %s\n", key.c_str(), w.error().c_str());
        }
    }
    return std::optional<std::string>(std::move(**file));
}

Result<void> set_entry(const std::filesystem::path& path, const std::string& key, const std::string& value) {
    const Keyring& k = run_keyring();
    if (k.mode == SecretMode::memory_only) {
        std::lock_guard lk(held_mu);
        held[key] = value;
        return {};
    }
    return write_atomic(path, k.key ? seal(*k.key, key, value) : value);
}

Result<void> delete_entry(const std::filesystem::path& path, const std::string& key) {
    {
        std::lock_guard lk(held_mu);
        held.erase(key);
    }
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
    // A write cut short by a kill may have left the value in a temporary.
    return remove_temporaries_of(path);
}

// The path of one of the store's own secrets, which only its own callers name.
Result<std::filesystem::path> own_secret_path(const App& app, const std::string& name) {
    if (std::find(std::begin(kOwnSecrets), std::end(kOwnSecrets), name) == std::end(kOwnSecrets))
        return fail("not a secret of the store: " + name);
    auto dir = secrets_dir(app);
    if (!dir) return dir;
    return *dir / name;
}

}  // namespace

Result<std::optional<std::string>> secret_get(const App& app, const std::string& key) {
    auto path = secret_path(app, key);
    if (!path) return fail(path.error());
    return get_entry(*path, key, false);
}

Result<void> secret_set(const App& app, const std::string& key, const std::string& value) {
    auto path = secret_path(app, key);
    if (!path) return fail(path.error());
    return set_entry(*path, key, value);
}

Result<void> secret_delete(const App& app, const std::string& key) {
    auto path = secret_path(app, key);
    if (!path) return fail(path.error());
    return delete_entry(*path, key);
}

bool secret_stored(const App& app, const std::string& key) {
    auto path = secret_path(app, key);
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

Result<std::optional<std::string>> own_secret_get(const App& app, const std::string& name) {
    auto path = own_secret_path(app, name);
    if (!path) return fail(path.error());
    return get_entry(*path, name, true);
}

Result<void> own_secret_set(const App& app, const std::string& name, const std::string& value) {
    auto path = own_secret_path(app, name);
    if (!path) return fail(path.error());
    return set_entry(*path, name, value);
}

Result<void> own_secret_delete(const App& app, const std::string& name) {
    auto path = own_secret_path(app, name);
    if (!path) return fail(path.error());
    return delete_entry(*path, name);
}

}  // namespace varnela
