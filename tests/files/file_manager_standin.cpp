// A stand-in for the desktop's file manager on the session bus: owns
// org.freedesktop.FileManager1 and appends the URI of every ShowItems call, one a line, to the
// file given as its argument. Writes "ready" to the standard output once it owns the name.
// It answers as a file manager that is still starting does: once the file RECORD.release
// exists, or after 4 s, and then appends "answered" to the record.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

const char* kXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

const char* g_record = nullptr;

struct Held {
    GDBusMethodInvocation* invocation;
    int ticks;  // of 100 ms
};

gboolean answer_when_released(gpointer data) {
    auto* held = static_cast<Held*>(data);
    std::string release = std::string(g_record) + ".release";
    if (!g_file_test(release.c_str(), G_FILE_TEST_EXISTS) && ++held->ticks < 40) return G_SOURCE_CONTINUE;
    if (FILE* out = std::fopen(g_record, "a")) {
        std::fprintf(out, "answered\n");
        std::fclose(out);
    }
    g_dbus_method_invocation_return_value(held->invocation, nullptr);
    delete held;
    return G_SOURCE_REMOVE;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(params, "(as&s)", &iter, &startup);
    if (FILE* out = std::fopen(g_record, "a")) {
        const gchar* uri = nullptr;
        while (g_variant_iter_next(iter, "&s", &uri)) std::fprintf(out, "%s %s\n", method, uri);
        std::fclose(out);
    }
    g_variant_iter_free(iter);
    g_timeout_add(100, answer_when_released, new Held{invocation, 0});
}

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: file_manager_standin RECORD\n"), 2;
    g_record = argv[1];
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 1;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, &on_acquired,
                                 nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
