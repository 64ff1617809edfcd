#pragma once
// Which handler takes a call from a page and on which thread it runs: a shell plugin command
// ("plugin:<plugin>|<command>") goes to the plugin router (the updater's to its own tasks), any
// other name to the command dispatch, where the command table says it runs. A call the calling
// window may not send, and a name that is no command, are answered without running anything.
// Display-free: the shell carries the route out.
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "shellcore/context.h"

namespace varnela::shell {

struct CallRoute {
    enum class Handler {
        Command,   // the command dispatch
        Plugin,    // the plugin router
        Updater,   // the updater plugin, which answers from a task of its own
        NotFound,  // no command of that name
        Refused,   // a plugin command the calling window may not send
    };
    Handler handler = Handler::NotFound;
    // Where the handler runs: `Where::Sync` is the main thread, which serves every window; a
    // lane of the runtime or its workers otherwise.
    Where where = Where::Sync;
    // True when the listener hands the call to the main thread first; false when it hands it to
    // the handler at once, which queues it on the runtime without the main thread's turn.
    bool through_main = true;
    // The error answer of a call that is not run (NotFound, Refused); empty otherwise.
    std::string answer;
};

// The route of `command` asked by the page of window `caller`.
CallRoute route_page_call(const Capability& capability, std::string_view command, std::string_view caller);

}  // namespace varnela::shell
