#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/sys.h"
#include "store/download_names.h"
#include "store/launch.h"
#include "store/store.h"

namespace varnela {
namespace {

constexpr std::uint64_t kUploadCeiling = 536870912;  // 512 MiB
constexpr const char* kOverWorkspaceLimit = "dosya çalışma alanının sınırını aşıyor";

// True when every component of `dir` begins `file` (component-wise, so Downloads2 is not
// inside Downloads).
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& dir) {
    auto f = file.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
        if (d->empty()) continue;  // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return true;
}

std::string file_uri(const std::filesystem::path& p) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// Asks the file manager over D-Bus to show the file selected.
Result<void> show_items(const std::filesystem::path& file) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        Err e{err ? err->message : "no session bus"};
        if (err) g_error_free(err);
        return e;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(file).c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
        Err e{err ? err->message : "ShowItems failed"};
        if (err) g_error_free(err);
        return e;
    }
    g_variant_unref(reply);
    return {};
}

// Opens the folder with the desktop's default handler.
Result<void> open_folder(const std::filesystem::path& dir) { return launch_default_for_uri(file_uri(dir)); }

}  // namespace

Result<void> reveal_in_folder(const App& app, const std::string& path) {
    std::error_code ec;
    auto file = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec)) return fail("NOT_FOUND");
    auto downloads = downloads_dir(app);
    if (!downloads) return fail("unknown path");
    auto dir = std::filesystem::canonical(*downloads, ec);
    if (ec || !lies_inside(file, dir)) return fail("OUT_OF_SCOPE");
    if (show_items(file)) return {};
    return open_folder(file.parent_path());
}

// Written whole under a temporary name first, so that the file shows under its own name only
// once complete: a save the disk cuts short leaves nothing in the folder.
Result<std::string> save_to_downloads(const App& app, const std::string& name, const Bytes& data) {
    auto temp = create_download_temp(app);
    if (!temp) return fail(temp.error());
    auto written = write_all(temp->fd, {reinterpret_cast<const char*>(data.data()), data.size()});
    const int closed = ::close(temp->fd);
    const std::string close_error = closed != 0 ? errno_text(errno) : "";
    const auto drop = [&](std::string error) -> Result<std::string> {
        ::unlink(temp->path.c_str());
        release_download_temp(temp->path);
        return fail(std::move(error));
    };
    if (!written) return drop(written.error());
    if (closed != 0) return drop(close_error);
    auto published = publish_download_file(temp->path, name);
    if (!published) return drop(published.error());
    return published->string();
}

// A file over the workspace's limit is refused from its size, before any byte is read.
Result<Bytes> read_file_for_upload(const std::string& path, std::optional<std::uint64_t> limit,
                                   const std::stop_token& page_gone) {
    if (limit && *limit < kUploadCeiling) return read_file_capped(path, *limit, kOverWorkspaceLimit, page_gone);
    return read_file_capped(path, kUploadCeiling, kFileTooBig, page_gone);
}

}  // namespace varnela
