/*
 * Decides once per process how secrets are kept. libsodium is started first, then the session bus
 * is asked whether a Secret Service exists, and only then is the key looked up or created. A
 * missing service leads to plain mode, a service that yields no key to memory_only, and a key that
 * was read or stored to sealed. Later callers share that answer.
 */
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "store/keyring.h"

namespace varnela {
namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kPurpose = "secret-entries";

// Static, so the returned pointer stays valid. Lookup, search and store all pass this schema with
// kPurpose; changing either would hide keys stored earlier.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.tiskaro.varnela.desktop.MasterKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

// Decoding can succeed on short text, so the length is checked too: 44 characters with padding
// give the 32 bytes needed, while "AAAA" gives 3 and is refused.
std::optional<MasterKey> decode_key(const char* text) {
    MasterKey key{};
    size_t len = 0;
    if (sodium_base642bin(key.data(), key.size(), text, std::char_traits<char>::length(text), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != key.size())
        return std::nullopt;
    return key;
}

// Copies the message and frees the error, so callers must finish inspecting err before this call.
// A null err gives the fallback text.
std::string take_error(GError* err, const char* otherwise) {
    std::string text = err ? err->message : otherwise;
    if (err) g_error_free(err);
    return text;
}

// True when the session bus has a Secret Service running or one it can start; `why` says what
// is missing otherwise.
bool service_on_bus(std::string& why) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        why = take_error(err, "no session bus");
        return false;
    }
    // Returns null on failure and drops the error, so a failed question counts as "not found".
    // Each call waits at most 5 seconds and consumes the floating args.
    auto ask = [&](const char* method, GVariant* args) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    bool found = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kServiceName))) {
        // "(b)" writes a gboolean, which is wider than bool, so it cannot go straight into found.
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        found = has;
        g_variant_unref(owned);
    }
    // A service that is not running still counts if the bus can start it on demand.
    if (!found) {
        if (GVariant* names = ask("ListActivatableNames", nullptr)) {
            GVariantIter* iter = nullptr;
            // "&s" borrows the text from names, so it is not freed here and must not be used after
            // names is released.
            const gchar* name = nullptr;
            g_variant_get(names, "(as)", &iter);
            while (!found && g_variant_iter_next(iter, "&s", &name)) found = g_strcmp0(name, kServiceName) == 0;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    g_object_unref(bus);
    if (!found) why = std::string(kServiceName) + " is not on the session bus";
    return found;
}

// A bus answer that means nobody provides the service after all (it could not be started).
bool service_missing(const GError* err) {
    // Error codes are unique only within their domain, so the domain is compared first. A null
    // error returns false, which makes a store that fails without one end in memory_only.
    if (!err || err->domain != G_DBUS_ERROR) return false;
    switch (err->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
        default: return false;
    }
}

// True when an item of ours exists but stays locked (its unlock prompt was dismissed); it is
// never replaced by a new key then, or every sealed entry would be lost.
bool locked_item_exists() {
    // Without the unlock flag the search raises no prompt, and locked items are still listed.
    GList* items =
        secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, nullptr, "purpose", kPurpose, nullptr);
    bool any = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return any;
}

Keyring memory_only(std::string why) { return {SecretMode::memory_only, std::nullopt, std::move(why)}; }

// Looks the master key up (unlocking the collection, which may prompt) or creates and stores
// a new one.
Keyring ask_service() {
    GError* err = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &err, "purpose", kPurpose, nullptr);
    if (err) {
        // Classified before take_error frees err.
        bool missing = service_missing(err);
        std::string why = take_error(err, "");
        if (missing) return {SecretMode::plain, std::nullopt, why};
        return memory_only(why);
    }
    // A null result without an error can mean no item or a locked one; only the first may go on to
    // create a key.
    if (found) {
        auto key = decode_key(found);
        secret_password_free(found);
        if (key) return {SecretMode::sealed, key, ""};
    } else if (locked_item_exists()) {
        return memory_only("the keyring stayed locked");
    }
    MasterKey key{};
    randombytes_buf(key.data(), key.size());
    // 45 bytes: 44 characters and the terminating zero.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Varnela secret store key", text,
                                             nullptr, &err, "purpose", kPurpose, nullptr);
    sodium_memzero(text, sizeof text);
    // Sealed is reported only once the key is stored; entries sealed with an unstored key could
    // not be opened in the next run.
    if (ok && !err) return {SecretMode::sealed, key, ""};
    // The service can also prove missing here, for instance when the bus fails to start it, and
    // that still means plain mode.
    bool missing = service_missing(err);
    std::string why = take_error(err, "the keyring refused the key");
    if (missing) return {SecretMode::plain, std::nullopt, why};
    return memory_only(why);
}

// libsodium must be ready before ask_service draws random bytes. The bus check comes before
// libsecret so that an absent service is told apart from one that refuses.
Keyring decide() {
    if (sodium_init() < 0) return {SecretMode::plain, std::nullopt, "libsodium unavailable"};
    std::string why;
    if (!service_on_bus(why)) return {SecretMode::plain, std::nullopt, why};
    return ask_service();
}

}  // namespace

const Keyring& keyring() {
    static std::once_flag once;
    static Keyring answer;
    // Concurrent first callers wait here until the answer is complete, even while an unlock prompt
    // is open; afterwards it is not changed, so the reference can be read without a lock.
    std::call_once(once, [] {
        answer = decide();
        if (answer.mode == SecretMode::plain)
            std::fprintf(stderr, "[secrets] no Secret Service (%s); entries are stored unprotected\n",
                         answer.why.c_str());
        if (answer.mode == SecretMode::memory_only)
            std::fprintf(stderr,
                         "[secrets] the keyring gave no key (%s); secrets are kept in memory for this run only\n",
                         answer.why.c_str());
    });
    return answer;
}

}  // namespace varnela
