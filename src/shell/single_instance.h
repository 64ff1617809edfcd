#pragma once
// One process per user: the first start listens on a Unix-domain socket in the runtime folder;
// a later start hands its arguments and working folder over and ends. Both ends check that the
// other runs as the same user.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace varnela::shell {

class SingleInstance {
public:
    using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

    // The first process gets its instance; a later one hands `args` over to the first and
    // answers nothing (the caller then ends with exit code 0).
    static Result<std::unique_ptr<SingleInstance>> claim(const std::string& id, const std::vector<std::string>& args);
    ~SingleInstance();

    // Delivers each hand-over to `handler` on the main loop.
    void serve(Handler handler);

private:
    SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
    int lock_fd_;
    int listen_fd_;
    Handler handler_;
};

}  // namespace varnela::shell
