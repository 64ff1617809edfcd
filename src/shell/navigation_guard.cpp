// The navigation guard: a page stays on the application's origin; a link the user clicked to
// anywhere else goes to the system's handler when the opener may open it, and is refused otherwise.
#include "shell/shell.h"

#include <QVariant>

#include <string>

#include "core/runtime.h"
#include "shell/shell_text.h"
#include "shellcore/bridge.h"

namespace varnela::shell {

using nlohmann::json;

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    return shell_.on_navigation(window_, url.toString(QUrl::FullyEncoded).toStdString(),
                                type == NavigationTypeLinkClicked, main_frame);
}

bool QtShell::on_navigation(ShellWindow& w, const std::string& url, bool clicked, bool main_frame) {
    bool stays =
        is_app_origin_uri(url) || url.rfind("about:", 0) == 0 || url.rfind("blob:" + std::string(kAppOrigin), 0) == 0;
    if (stays) return true;
    if (w.allow_foreign_load && main_frame) {
        w.allow_foreign_load = false;
        return true;
    }
    // Anything else leaves the app. The engine reports a script's navigation like a link's, so
    // the page's bridge says whether the user clicked a link to this URL just now: such a link
    // goes to the system's handler when the opener would open it; the window stays where it is.
    std::string label = w.spec.label;
    auto decide = [this, label, url](bool clicked) {
        if (clicked && ctx_.capability.url_allowed("plugin:opener|open_url", url)) {
            log_line("navigation of window " + label + " to " + url + " handed to the system");
            auto hand_over = [this, url] {
                if (auto r = open_url(url); !r) log_line(r.error());
            };
            if (!app_.runtime) return hand_over();
            app_.runtime->spawn_in_order(Runtime::Lane::Desktop, hand_over);
        } else {
            log_line("navigation of window " + label + " to " + url + " blocked");
        }
    };
    if (!clicked || !main_frame || !w.page) {
        decide(false);
        return false;
    }
    QString ask = qs("!!(window.__VARNELA_IPC__ && window.__VARNELA_IPC__.linkClicked(" + json(url).dump() + "))");
    w.page->runJavaScript(ask, [decide](const QVariant& v) { decide(v.toBool()); });
    return false;
}

}  // namespace varnela::shell
