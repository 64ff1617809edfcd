/*
 * Turns a page's plugin call into a background updater task. Refused calls and settings errors are
 * answered at once; everything else runs in a task on the runtime, which answers through the same
 * responder when the command ends. All tasks share one Updates object, to which the commands after
 * a check refer by rid.
 */
#include "shellcore/updater_plugin.h"

#include "core/runtime.h"
#include "updater/updater.h"

namespace varnela::shell {
namespace {

using nlohmann::json;

// The updates found by this process's checks.
updater::Updates& updates() {
    static updater::Updates state;
    return state;
}

// Accepts 7 but refuses "7" and 7.0; a missing key, or args that are no object, gives the same
// error.
Result<std::int64_t> rid_arg(const json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_integer()) return fail("argument rid must be an integer");
    return it->get<std::int64_t>();
}

// The updater settings of the configuration, with the executable the process started from.
Result<updater::Settings> settings_of(const AppContext& ctx) {
    auto exe = updater::start_executable();
    return updater::settings_from_config(ctx.plugins.value("updater", json::object()), ctx.version.text,
                                         exe.value_or(std::filesystem::path()));
}

// Runs one command; `page_gone` ends a check or a download whose page has gone.
Result<json> run_updater(const App& app, const updater::Settings& settings, const std::string& cmd, const json& args,
                         const std::stop_token& page_gone) {
    // Turns success without a value into JSON null, so that every command returns the same type.
    auto unit = [](Result<void> r) -> Result<json> {
        if (!r) return fail(r.error());
        return json(nullptr);
    };
    if (cmd == "check") return updater::check(updates(), settings, page_gone);
    // Parsed after check, which needs no rid; an unknown command without one therefore gets the
    // rid error.
    auto rid = rid_arg(args);
    if (!rid) return fail(rid.error());
    std::string id = args.contains("id") && args["id"].is_string() ? args["id"].get<std::string>() : std::string();
    // Holds copies of app and id. Each event must carry both keys, since operator[] on a const
    // json does not add a missing one.
    updater::ProgressFn progress = [app, id](const json& event) {
        app.emit("updater:progress", json{{"id", id}, {"event", event["event"]}, {"data", event["data"]}});
    };
    if (cmd == "download") return unit(updater::download(updates(), settings, *rid, progress, page_gone));
    // Install gets no stop token, so a page that leaves does not end it.
    if (cmd == "install") return unit(updater::install(updates(), settings, *rid));
    if (cmd == "download_and_install")
        return unit(updater::download_and_install(updates(), settings, *rid, progress, page_gone));
    return fail("plugin:updater|" + cmd + " is not available on this platform");
}

}  // namespace

void updater_plugin_call(const AppContext& ctx, const App& app, const PluginCall& call,
                         std::shared_ptr<Responder> responder) {
    if (auto refusal = plugin_refusal(ctx.capability, call.key, call.caller, call.local_page)) {
        responder->respond(Reply::error(*refusal));
        return;
    }
    auto settings = settings_of(ctx);
    if (!settings || !app.runtime) {
        responder->respond(Reply::error(settings ? "the updater has no runtime" : settings.error()));
        return;
    }
    // "plugin:updater|check" gives "check"; without a '|', npos + 1 wraps to 0 and the whole key
    // stays.
    std::string cmd = call.key.substr(call.key.find('|') + 1);
    // Captures copies, because ctx and call are references that may be gone when the task runs.
    app.runtime->spawn([app, s = *settings, cmd, args = call.args, responder] {
        auto r = run_updater(app, s, cmd, args, responder->page_gone());
        responder->respond(r ? Reply::json(*r) : Reply::error(r.error()));
    });
}

}  // namespace varnela::shell
