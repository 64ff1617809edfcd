#pragma once
// Deep links: which arguments carry a link, the current link, and the intake that turns links
// into `deep-link` events for the pages. Display-free.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace varnela {

// Parses an absolute URL by the WHATWG URL Standard, for schemes that are not special (no
// http, https, ws, wss, ftp, file), and answers its serialization; nothing when it does not
// parse. The scheme comes out lower-cased.
std::optional<std::string> parse_link_url(const std::string& text);

// The link in an argument list: exactly the executable and one more argument, which parses as
// an absolute URL whose scheme is one of `schemes`.
std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes);

// The current deep link (the last accepted one, at most one URL), under its own lock.
std::vector<std::string> current_deep_link();
// At start: keeps the process's own link, if its arguments carry one, as the current link.
void take_start_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// A second start handed over its arguments: a link among them becomes the current link and
// reaches the pages; the application comes to the front in every case.
void on_second_instance(const App& app, const std::vector<std::string>& args, const std::string& cwd);
// The intake's listener: one `deep-link` per URL of the array, then the application to the
// front. A payload that is not an array of texts is dropped.
void on_deep_link_urls(const App& app, const nlohmann::json& payload);
// An accepted link: it becomes the current link, reaches the pages through the intake, and the
// application comes to the front. A clicked notification's link takes this path too.
void accept_link(const App& app, const std::string& url);

}  // namespace varnela
