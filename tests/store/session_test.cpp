// Runs inside a private D-Bus session with an unlocked keyring (see run-in-session.sh).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store/store.h"
#include "support.h"

namespace varnela {
namespace {

namespace fs = std::filesystem;

TEST(SecretService, EntriesAreProtectedAndPlainOnesAreUpgraded) {
    varnela::testing::TempHome home;
    App app;
    const std::string value = "{\"accessToken\":\"very-secret-token\"}";
    ASSERT_TRUE(secret_set(app, "session", value).ok());
    const auto file = *secrets_dir(app) / "session";
    // The raw file is searched because secret_get returns clear text either way; only the bytes on
    // disk show whether the value was protected.
    const std::string stored = varnela::testing::read_file(file);
    EXPECT_EQ(stored.find("very-secret-token"), std::string::npos);
    EXPECT_EQ(secret_get(app, "session")->value(), value);

    // An entry copied under another key does not open there: absent, and left in place.
    fs::copy_file(file, *secrets_dir(app) / "other");
    // These are the same bytes that open under session, so the entry's key must play a part in
    // opening them.
    auto other = secret_get(app, "other");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_FALSE(other->has_value());
    EXPECT_EQ(varnela::testing::read_file(*secrets_dir(app) / "other"), stored);

    // A plain entry is read as it is; the next write protects it.
    std::ofstream(*secrets_dir(app) / "legacy", std::ios::binary) << "plain value";
    EXPECT_EQ(secret_get(app, "legacy")->value(), "plain value");
    // Writes the same value again, so only the protection can change what the file holds.
    ASSERT_TRUE(secret_set(app, "legacy", "plain value").ok());
    EXPECT_EQ(varnela::testing::read_file(*secrets_dir(app) / "legacy").find("plain value"), std::string::npos);
    EXPECT_EQ(secret_get(app, "legacy")->value(), "plain value");
}

// A stand-in file manager on the session bus that records ShowItems calls.
class FakeFileManager {
public:
    FakeFileManager() {
        // A context of its own lets the worker thread answer calls even while the test thread is
        // blocked waiting for a reply.
        ctx_ = g_main_context_new();
        thread_ = std::thread([this] { run(); });
        while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // quit_ is set before the wakeup so that the loop, which may be blocked in an iteration, sees
    // it on return. The context is released only after the join, because the thread uses it until
    // its end.
    ~FakeFileManager() {
        quit_ = true;
        g_main_context_wakeup(ctx_);
        thread_.join();
        g_main_context_unref(ctx_);
    }
    std::vector<std::string> uris() {
        std::lock_guard lk(mu_);
        return uris_;
    }

private:
    void run() {
        // Has to precede the registrations below: GDBus runs their callbacks in the context that
        // is the thread's default when they are made.
        g_main_context_push_thread_default(ctx_);
        static const char* xml =
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        // The object is registered before the name is requested, so a caller that finds the name
        // also finds the method.
        guint owner = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   &FakeFileManager::on_acquired, nullptr, this, nullptr);
        while (!quit_) g_main_context_iteration(ctx_, TRUE);
        g_bus_unown_name(owner);
        g_object_unref(bus);
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(ctx_);
    }
    // Runs on the worker thread from its loop and releases the constructor, which polls ready_
    // every 5 ms. Returning earlier could let a test call ShowItems before the name has an owner.
    static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<FakeFileManager*>(self)->ready_ = true;
    }
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<FakeFileManager*>(self);
        GVariantIter* iter = nullptr;
        const gchar* startup = nullptr;
        // "as" allocates an iterator that must be freed, while "&s" borrows its string from
        // params. The borrowed URIs are copied into uris_ before this handler returns.
        g_variant_get(params, "(as&s)", &iter, &startup);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(iter, "&s", &uri)) {
            std::lock_guard lk(me->mu_);
            me->uris_.push_back(uri);
        }
        g_variant_iter_free(iter);
        // ShowItems has no output, so the reply is empty, but a waiting caller still needs it. It
        // goes out after the URIs are stored.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* ctx_;
    std::thread thread_;
    std::atomic<bool> ready_{false}, quit_{false};
    // Guards uris_, which the worker thread appends to and the test thread copies.
    std::mutex mu_;
    std::vector<std::string> uris_;
};

TEST(RevealInFolder, AsksTheFileManagerToSelectTheFile) {
    varnela::testing::TempHome home;
    App app;
    fs::create_directories(home.downloads() / "sub");
    std::ofstream(home.downloads() / "sub/report é.pdf") << "x";
    FakeFileManager fm;
    // Reached through "..": judged by the canonical path.
    auto r = reveal_in_folder(app, (home.downloads() / ".." / "Downloads/sub/report é.pdf").string());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(fm.uris().size(), 1u);
    // The ".." is gone, the space is %20, and é, bytes c3 a9 in UTF-8, is %C3%A9; slashes stay as
    // they are.
    EXPECT_EQ(fm.uris()[0], "file://" + (home.downloads() / "sub/report%20%C3%A9.pdf").string());
}

}  // namespace
}  // namespace varnela
