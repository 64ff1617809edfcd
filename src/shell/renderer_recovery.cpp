// Renderer recovery: a window whose page went with its renderer gets a fresh page, a few times
// within a while, and a plain notice after that.
#include "shell/shell.h"

#include <QTimer>
#include <QWebEngineView>

#include <chrono>
#include <string>

#include "shell/shell_text.h"

namespace varnela::shell {

namespace {

// A window's page starts again after its renderer ended, at most this often in this time.
constexpr std::size_t kMaxPageRestarts = 3;
constexpr std::chrono::minutes kPageRestartSpan{2};
constexpr std::chrono::milliseconds kPageRestartDelay{100};

// What a window shows once its page kept ending with its renderer.
const char* const kRendererGonePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Varnela</title></head>"
    "<body style=\"margin:0;height:100vh;display:flex;flex-direction:column;align-items:center;"
    "justify-content:center;gap:10px;padding:24px;box-sizing:border-box;background:#0b2e33;color:#f2f8f8;"
    "font:12.5px system-ui,sans-serif;text-align:center\">"
    "<div style=\"font-size:15.5px;font-weight:600\">Bu pencere çalışmayı sürdüremiyor</div>"
    "<div style=\"max-width:340px;color:#9fc4c7\">Sayfası art arda kapandı. Varnela'dan çıkıp yeniden açın.</div>"
    "<div style=\"max-width:340px;color:#9fc4c7\">This window's page kept closing. Quit Varnela and open it "
    "again.</div></body></html>";

}  // namespace

// The page went with its renderer (one renderer serves every window of a profile, so every
// page of the profile did): the window starts its own page again as a fresh start does, which boots from the
// stored session. A page that keeps ending stops being restarted and a plain notice takes its
// place, so a renderer that dies at once cannot loop forever.
void QtShell::on_renderer_ended(ShellWindow& w, const std::string& status, int exit_code) {
    const std::string& label = w.spec.label;
    log_line("renderer of window " + label + " ended (" + status + ", exit code " + std::to_string(exit_code) + ")");
    on_page_replaced(w);
    if (loop_ended_ || status == "normal" || !w.view) return;
    auto now = std::chrono::steady_clock::now();
    std::erase_if(w.page_restarts, [&](auto t) { return now - t > kPageRestartSpan; });
    if (w.page_restarts.size() >= kMaxPageRestarts) {
        log_line("page of window " + label + " ended " + std::to_string(kMaxPageRestarts + 1) +
                 " times within two minutes; it is not started again");
        w.allow_foreign_load = true;
        w.page->setHtml(QString::fromUtf8(kRendererGonePage));
        return;
    }
    w.page_restarts.push_back(now);
    // Not from inside the engine's report: a load started there may reach the new renderer
    // before the page's scripts do, and the page would boot without its bridge.
    QTimer::singleShot(kPageRestartDelay, w.view, [this, &w] {
        log_line("page of window " + w.spec.label + " starts again");
        restart_page(w);
    });
}

// A fresh page for the window, loaded with the window's own address. The dead page is not
// loaded again: the engine hands a page's scripts only to some of the pages that come back in
// a new renderer of the site, and a page without its bridge could not boot.
void QtShell::restart_page(ShellWindow& w) {
    make_page(w);
    load_page(w);
}

}  // namespace varnela::shell
