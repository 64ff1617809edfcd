#include "shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "commands/states.h"
#include "core/runtime.h"
#include "desktop/deep_link.h"
#include "loopback/loopback.h"
#include "shell/context.h"
#include "shell/desktop_platform.h"
#include "shell/setup.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shell/test_hooks.h"

namespace varnela::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<Result<AppContext>> result;
};

void* build_app_context_thread(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->result.emplace(build_embedded_context());
    } catch (const std::exception& e) {
        job->result.emplace(fail(e.what()));
    }
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and joins it at once.
Result<AppContext> build_context_on_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    ContextJob job;
    pthread_t t;
    int rc = pthread_create(&t, &attr, build_app_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::fflush(stderr);
        _exit(101);
    }
    pthread_join(t, nullptr);
    if (!job.result) return fail("context thread ended without a context");
    return std::move(*job.result);
}

}  // namespace

int run() {
    // The shell draws through X11 (XWayland on Wayland desktops).
    gdk_set_allowed_backends("x11");

    // The six managed states, in their fixed order (MsgDb, ApiInflight, Downloads,
    // MediaStreams, MediaStats, MediaBlocks), and the asynchronous runtime.
    static ManagedStates states;
    static Runtime runtime;

    auto ctx = build_context_on_thread();
    if (!ctx) {
        std::fprintf(stderr, "failed to build the generated context: %s\n", ctx.error().c_str());
        std::fflush(stderr);
        return 101;
    }

    // One process per user: a second start hands its arguments to the first and ends here.
    take_start_link(process_args(), ctx->deep_link_schemes);
    auto instance = SingleInstance::claim(ctx->identifier, process_args());
    if (!instance) std::fprintf(stderr, "[single-instance] %s\n", instance.error().c_str());
    else if (!*instance) _exit(0);

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "failed to build the application: cannot open the display\n");
        return 1;
    }
    static GtkShell shell(std::move(*ctx));
    static DesktopPlatform platform(shell);
    shell.set_app(make_app(states, platform, runtime));
    if (instance && *instance)
        (*instance)->serve([](const std::vector<std::string>& args, const std::string& cwd) {
            on_second_instance(shell.app(), args, cwd);
        });
    static std::unique_ptr<LoopbackListener> media_listener;
    if (auto listener = LoopbackListener::start(shell.app())) {
        media_listener = std::move(*listener);
        shell.set_media_base(media_listener->media_base_url());
    } else {
        std::fprintf(stderr, "[shell] media listener not started: %s\n", listener.error().c_str());
    }

    // The windows of the table with their web views, the varnela-app, varnela-ipc (command
    // handler) and varnela-media schemes.
    shell.create_windows();
    if (auto r = setup_app(shell.app(), shell.context()); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        return 1;
    }
    install_test_hooks(shell);

    int code = shell.run_loop();
    std::fflush(stdout);
    std::fflush(stderr);
    if (shell.restart_requested()) {
        const auto& args = process_args();
        const char* argv0 = args.empty() ? "varnela" : args[0].c_str();
        execl("/proc/self/exe", argv0, static_cast<char*>(nullptr));
        std::fprintf(stderr, "[shell] restart failed: %s\n", std::strerror(errno));
    }
    // Workers and web processes end with the process; nothing of ours runs after the loop.
    _exit(code);
}

}  // namespace varnela::shell
