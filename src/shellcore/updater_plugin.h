#pragma once
// The updater plugin's commands ("plugin:updater|check", "download", "install",
// "download_and_install"): checked against the capability, then run as tasks on the runtime,
// since they wait on the network. Display-free.
#include <memory>

#include "commands/invocation.h"
#include "shellcore/context.h"
#include "shellcore/plugins.h"

namespace varnela::shell {

// Answers the call through the responder, later and from a worker thread. A download reports
// its progress as `updater:progress` {id, event, data} to every web view. A check or a download
// whose page goes away (the responder's token) stops and answers updater::kUpdateCancelled.
void updater_plugin_call(const AppContext& ctx, const App& app, const PluginCall& call,
                         std::shared_ptr<Responder> responder);

}  // namespace varnela::shell
