#include "shell/page_notifications.h"

#include <QWebEngineNotification>
#include <QWebEngineProfile>

#include <cstdint>
#include <memory>
#include <vector>

#include "desktop/toasts.h"
#include "shell/notifications.h"
#include "shell/main_loop.h"

namespace varnela::shell {

namespace {

// One notification a page made, from its presentation until it is closed (main thread only).
struct PageNote {
    std::unique_ptr<QWebEngineNotification> note;
    std::uint32_t server_id = 0;  // 0 until the server has answered
    bool withdrawn = false;       // closed by its page or replaced before the server answered
    // It may go from inside one of its own signals.
    ~PageNote() {
        if (note) note.release()->deleteLater();
    }
};

std::vector<std::shared_ptr<PageNote>> g_notes;

void forget(const std::shared_ptr<PageNote>& entry) { std::erase(g_notes, entry); }

// Closed by its page, or replaced: it leaves the desktop now, or once the server has given its id.
void withdraw(const std::shared_ptr<PageNote>& entry) {
    if (!entry->server_id) {
        entry->withdrawn = true;
        return;
    }
    forget(entry);
    close_notification(entry->server_id);
}

// A newer notification of the same page and tag takes the place of the one shown before: the
// server id it replaces, when the server has given it.
std::uint32_t take_place_of(const QWebEngineNotification& note) {
    if (note.tag().isEmpty()) return 0;
    for (const auto& entry : g_notes) {
        if (entry->withdrawn || !entry->note->matches(&note)) continue;
        if (!entry->server_id) {
            entry->withdrawn = true;
            return 0;
        }
        std::uint32_t id = entry->server_id;
        forget(entry);
        return id;
    }
    return 0;
}

void present(std::unique_ptr<QWebEngineNotification> note) {
    auto entry = std::make_shared<PageNote>();
    std::weak_ptr<PageNote> weak = entry;
    // A page gives no caption for the click: the one of the language its notification names.
    Notification n{note->title().toStdString(),
                   note->message().toStdString(),
                   true,
                   take_place_of(*note),
                   true,
                   open_caption(note->language().toStdString())};
    QObject::connect(note.get(), &QWebEngineNotification::closed, note.get(), [weak] {
        if (auto e = weak.lock()) withdraw(e);
    });
    entry->note = std::move(note);
    g_notes.push_back(entry);
    auto clicked = [weak] {
        if (auto e = weak.lock(); e && !e->withdrawn) e->note->click();
    };
    // Closed on the desktop (the user, or the server's time-out): the page hears of it once.
    auto closed = [weak] {
        auto e = weak.lock();
        if (!e) return;
        forget(e);
        QObject::disconnect(e->note.get(), nullptr, nullptr, nullptr);
        e->note->close();
    };
    show_page_notification(n, clicked, closed, [weak](Result<std::uint32_t> shown) {
        run_on_main([weak, shown] {
            auto e = weak.lock();
            if (!e) return;
            if (!shown) {
                forget(e);
                QObject::disconnect(e->note.get(), nullptr, nullptr, nullptr);
                return e->note->close();
            }
            e->server_id = *shown;
            if (e->withdrawn) return withdraw(e);
            e->note->show();
        });
    });
}

}  // namespace

void present_page_notifications(QWebEngineProfile* profile) {
    profile->setNotificationPresenter([](std::unique_ptr<QWebEngineNotification> note) { present(std::move(note)); });
}

}  // namespace varnela::shell
