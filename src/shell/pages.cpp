// A window's page: the two profiles and their schemes, a new page with its settings, bridge and
// permissions, its load, and what a new document of it forgets of the one before.
#include "shell/shell.h"

#include <glib.h>

#include <QApplication>
#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <filesystem>
#include <string>

#include "assets/assets.h"
#include "core/dropped.h"
#include "loopback/loopback.h"
#include "shell/page_notifications.h"
#include "shell/shell_text.h"
#include "shellcore/bridge.h"

namespace varnela::shell {

using nlohmann::json;

namespace {

// The application origin's pages, from the embedded asset table.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestMethod() != "GET") return job->fail(QWebEngineUrlRequestJob::RequestDenied);
        QByteArray path = job->requestUrl().path(QUrl::FullyEncoded).toUtf8();
        AssetReply asset = serve_asset(std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
        auto* body = new QBuffer(job);
        body->setData(asset.body.data(), static_cast<qsizetype>(asset.body.size()));
        job->reply(QByteArray::fromStdString(asset.content_type), body);
    }
};

// The registered media scheme: every stream is served by the loopback listener.
class MediaSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    MediaSchemeHandler(std::string base, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), base_(std::move(base)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (base_.empty()) return job->fail(QWebEngineUrlRequestJob::RequestFailed);
        QString rest = job->requestUrl().path(QUrl::FullyEncoded).mid(1);
        job->redirect(QUrl(qs(base_) + rest));
    }

private:
    std::string base_;
};

}  // namespace

ShellPage::ShellPage(QWebEngineProfile* profile, QtShell& shell, ShellWindow& w)
    : QWebEnginePage(profile, &w), shell_(shell), window_(w) {}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                         const QString& source) {
    // Only a document that really replaced the page writes the mark: a navigation the guard
    // refused leaves the page, its listeners and its drops as they were.
    if (!document_mark.isEmpty() && message == document_mark) return shell_.on_page_replaced(window_);
    if (console_hook) console_hook(message, line, source);
}

// A persistent profile whose storage lives in `folder` of the user's data folder (it may hold the
// session record and the outbox, so never in a cache folder), serving both schemes.
QWebEngineProfile* QtShell::make_profile(const std::string& name, const std::string& folder) {
    auto data_dir = std::filesystem::path(g_get_user_data_dir()) / ctx_.identifier / folder;
    auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / ctx_.identifier / folder;
    auto* profile = new QWebEngineProfile(qs(name), qApp);
    profile->setPersistentStoragePath(qs(data_dir.string()));
    profile->setCachePath(qs(cache_dir.string()));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->installUrlSchemeHandler("varnela-app", new AppSchemeHandler(profile));
    profile->installUrlSchemeHandler(
        "varnela-media", new MediaSchemeHandler(listener_ ? listener_->media_base_url() : std::string(), profile));
    // The permission the pages are granted shows their notifications on the desktop.
    present_page_notifications(profile);
    return profile;
}

// The call windows' pages run on a profile of their own: the engine gives every profile its own
// renderer, so a call's controls and signalling never wait while main renders. What they share
// with the other windows (the call, settings, the lock) reaches them as native events and
// commands; their local storage (the chosen devices) is theirs alone.
QWebEngineProfile* QtShell::profile_of(const ShellWindow& w) const {
    return w.spec.label.rfind("call-", 0) == 0 && call_profile_ ? call_profile_ : profile_;
}

// Loads the window's own address into its view.
void QtShell::load_page(ShellWindow& w) { w.view->load(QUrl(qs(std::string(kAppBase) + w.spec.url))); }

// A new page for the window's view, with its settings, its bridge (the view's key) and its
// handlers; a page it replaces goes once the view shows the new one.
void QtShell::make_page(ShellWindow& w) {
    const WindowSpec& s = w.spec;
    ShellPage* old = w.page;
    w.page = new ShellPage(profile_of(w), *this, w);
    if (old) w.page->console_hook = old->console_hook;
    QWebEngineSettings* settings = w.page->settings();
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // The engine's own PDF viewer shows staged and received PDFs in their frames.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    // Calls ring and play remote media without a click in the window.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, s.label.rfind("call-", 0) != 0);

    if (s.transparent) w.page->setBackgroundColor(Qt::transparent);

    // The view's own key tells which window a call comes from.
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("varnela-bridge"));
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    BridgeValues values{s.label, w.invoke_key, listener_ ? listener_->ipc_base_url() : std::string(),
                        listener_ ? listener_->socket_base_url() : std::string(),
                        listener_ ? listener_->media_base_url() : std::string(kMediaBase)};
    bridge.setSourceCode(qs(render_bridge_script(bridge_script_template(), values)));
    w.page->scripts().insert(bridge);
    w.page->document_mark = qs("varnela-document " + random_key());
    QWebEngineScript mark;
    mark.setName(QStringLiteral("varnela-document"));
    mark.setInjectionPoint(QWebEngineScript::DocumentCreation);
    mark.setWorldId(QWebEngineScript::ApplicationWorld);
    mark.setRunsOnSubFrames(false);
    mark.setSourceCode(qs("console.info(" + json(w.page->document_mark.toStdString()).dump() + ");"));
    w.page->scripts().insert(mark);

    // Camera, microphone, screen capture and notifications for our own pages only. The
    // notification permission is the shell's own and given from the start: callers take an
    // undecided one as the shell's, and the engine would show nothing until a page had asked.
    ShellPage* page = w.page;
    page->setFeaturePermission(QUrl(qs(std::string(kAppOrigin))), QWebEnginePage::Notifications,
                               QWebEnginePage::PermissionGrantedByUser);
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         bool media = feature == QWebEnginePage::MediaAudioCapture ||
                                      feature == QWebEnginePage::MediaVideoCapture ||
                                      feature == QWebEnginePage::MediaAudioVideoCapture ||
                                      feature == QWebEnginePage::DesktopVideoCapture ||
                                      feature == QWebEnginePage::DesktopAudioVideoCapture ||
                                      feature == QWebEnginePage::Notifications;
                         bool ours = is_app_origin_uri(origin.toString().toStdString());
                         page->setFeaturePermission(origin, feature,
                                                    media && ours ? QWebEnginePage::PermissionGrantedByUser
                                                                  : QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                     [this, &w](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
                         const char* text = status == QWebEnginePage::NormalTerminationStatus     ? "normal"
                                            : status == QWebEnginePage::AbnormalTerminationStatus ? "abnormal"
                                            : status == QWebEnginePage::CrashedTerminationStatus  ? "crashed"
                                                                                                  : "killed";
                         on_renderer_ended(w, text, exit_code);
                     });
    w.view->setPage(page);

    if (old) old->deleteLater();
}

// A new page starts with no listeners and with none of the old page's drops to read.
void QtShell::on_page_replaced(ShellWindow& w) {
    if (document_hook) document_hook(w.spec.label);
    events_.forget_window(w.spec.label);
    if (app_.dropped) app_.dropped->forget(w.spec.label);
}

}  // namespace varnela::shell
