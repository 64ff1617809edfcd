/*
 * A lock file decides which process is first, and a socket beside it carries a later start's
 * arguments and working folder there as one JSON message. claim either takes the lock and listens,
 * or sends through hand_over and returns an empty pointer. In the first process serve must follow:
 * it puts on_listen on the GLib main context, and each accepted connection gets a Client, which
 * on_client fills until end of stream and then passes to the handler.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

namespace varnela::shell {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

void log_line(const std::string& text) { std::fprintf(stderr, "[single-instance] %s\n", text.c_str()); }

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Fails when the path and its closing zero do not fit: with Linux's 108-byte sun_path, 107 bytes
// is the longest path. The memset supplies that zero, since only the path's own bytes are copied.
bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

// Whether the process at the other end of the socket runs as this user.
bool same_user(int fd) {
    // The kernel supplies these credentials, so the peer cannot state them itself. A failed lookup
    // counts as another user.
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

Result<void> hand_over(const std::string& path, const std::vector<std::string>& args) {
    sockaddr_un addr;
    if (!fill_address(path, addr)) return fail("socket path too long: " + path);
    char cwd[4096];
    nlohmann::json msg = {{"args", args}, {"cwd", getcwd(cwd, sizeof cwd) ? cwd : ""}};
    // Arguments and paths may hold bytes that are not UTF-8; the replace handler substitutes them,
    // where the default handler would throw.
    std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The first process may hold the lock but not listen yet.
    for (int attempt = 0;; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(sys_error("socket"));
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            // Attempts 0 to 49 each sleep 100 ms after a failed connect, so the 51st failure gives
            // up after about five seconds. Each attempt uses a new socket.
            if (attempt < 50) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return fail(sys_error("connect"));
        }
        if (!same_user(fd)) {
            close(fd);
            return fail("the listening process belongs to another user");
        }
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::size_t sent = 0;
        while (sent < text.size()) {
            ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fd);
                return fail(sys_error("send"));
            }
            sent += static_cast<std::size_t>(n);
        }
        // Closing only the sending side gives the reader its end of stream, which is the message's
        // sole end mark, while the answer can still come back.
        shutdown(fd, SHUT_WR);
        char ack[4];
        ssize_t n = recv(fd, ack, sizeof ack, 0);
        close(fd);
        if (n <= 0) return fail("no answer from the running process");
        return {};
    }
}

struct Client {
    SingleInstance::Handler* handler;
    int fd;
    std::string data;
};

gboolean on_client(gint fd, GIOCondition, gpointer p) {
    auto* c = static_cast<Client*>(p);
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    // A message may reach exactly 1048576 bytes. A read that would pass this falls through with n
    // above zero, so it ends as incomplete, just like a read error.
    if (n > 0 && c->data.size() + static_cast<std::size_t>(n) <= kMaxMessage) {
        c->data.append(buf, static_cast<std::size_t>(n));
        return G_SOURCE_CONTINUE;
    }
    bool complete = n == 0;
    // The answer goes out before parsing, so it confirms receipt only: a message dropped below for
    // its shape still counts as delivered to the sender.
    if (complete) (void)!write(fd, "ok\n", 3);
    close(fd);
    std::unique_ptr<Client> done(c);
    if (!complete) {
        log_line("hand-over dropped: unreadable or too large");
        return G_SOURCE_REMOVE;
    }
    auto msg = nlohmann::json::parse(done->data, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (!msg.is_object() || !msg.contains("args") || !msg["args"].is_array()) {
        log_line("hand-over dropped: not a message");
        return G_SOURCE_REMOVE;
    }
    for (const auto& a : msg["args"])
        if (a.is_string()) args.push_back(a.get<std::string>());
    if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"].get<std::string>();
    (*done->handler)(args, cwd);
    return G_SOURCE_REMOVE;
}

gboolean on_listen(gint fd, GIOCondition, gpointer p) {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    if (!same_user(client)) {
        log_line("hand-over refused: the caller belongs to another user");
        close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* c = new Client{static_cast<SingleInstance::Handler*>(p), client, {}};
    g_unix_fd_add(client, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_client, c);
    return G_SOURCE_CONTINUE;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::string& id,
                                                              const std::vector<std::string>& args) {
    std::filesystem::path dir = g_get_user_runtime_dir();
    std::string base = (dir / id).string();
    std::string lock_path = base + ".lock", sock_path = base + ".sock";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    // The flock lasts as long as this descriptor stays open, so the instance keeps it; O_CLOEXEC
    // stops programs started later from holding the lock on.
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return fail(sys_error(lock_path.c_str()));
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd);
        if (errno != EWOULDBLOCK) return fail(sys_error("flock"));
        if (auto r = hand_over(sock_path, args); !r) log_line("hand-over failed: " + r.error());
        return std::unique_ptr<SingleInstance>();
    }
    // The lock is ours for the life of the process: any socket file left is stale.
    unlink(sock_path.c_str());
    sockaddr_un addr;
    if (!fill_address(sock_path, addr)) return fail("socket path too long: " + sock_path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(sys_error("socket"));
    // bind creates the socket file under the umask, so 077 leaves group and others no access. The
    // umask belongs to the whole process and is put back at once.
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || listen(fd, 8) != 0) {
        std::string err = sys_error("bind");
        close(fd);
        return fail(err);
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd));
}

SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) close(listen_fd_);
    if (lock_fd_ >= 0) close(lock_fd_);
}

void SingleInstance::serve(Handler handler) {
    // The handler is stored before the source is added because on_listen and each Client keep a
    // pointer to handler_, not a copy. Starts that connect before this call wait in the listen
    // queue.
    handler_ = std::move(handler);
    g_unix_fd_add(listen_fd_, G_IO_IN, on_listen, &handler_);
}

}  // namespace varnela::shell
