// The baseline of the shell benchmark: a bare Qt WebEngine program with six frameless windows of
// the window table's sizes, one view each on one persistent profile, all loading the same small
// page; only one window is shown: the first (the login window's size, as the client shows only
// login at start) or, with BARE_VIEWS_SHOW=N in the environment, window N (1: the main window's
// size, as after sign-in).
// The engine switches come from QTWEBENGINE_CHROMIUM_FLAGS, as the client's do. Prints
// "ready <ms>" when every page has loaded.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    const char* show = std::getenv("BARE_VIEWS_SHOW");
    const int shown = show ? std::atoi(show) : 0;
    QApplication app(argc, argv);
    QWebEngineProfile profile(QStringLiteral("bare"));
    profile.setPersistentStoragePath(QDir::homePath() + "/bare-webview");
    const QString page = QStringLiteral(
        "data:text/html,<!doctype html><title>bare</title><body style='font:16px sans-serif;background:%23f4f6f6'>"
        "<h1 style='color:%230a5c63'>bare</h1><p>A small page.</p><button>OK</button></body>");
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{400, 600}, {1280, 800}, {720, 500}, {264, 244}, {700, 440}, {320, 158}};
    std::vector<std::unique_ptr<QWidget>> windows;
    int loaded = 0;
    for (int i = 0; i < 6; ++i) {
        auto w = std::make_unique<QWidget>();
        w->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        w->setWindowTitle(QStringLiteral("bare-%1").arg(i));
        w->setFixedSize(sizes[i].w, sizes[i].h);
        auto* layout = new QVBoxLayout(w.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new QWebEngineView(w.get());
        view->setPage(new QWebEnginePage(&profile, view));
        layout->addWidget(view);
        QObject::connect(view, &QWebEngineView::loadFinished, [&loaded, &clock](bool) {
            if (++loaded == 6)
                std::printf("ready %lld\n", static_cast<long long>(clock.elapsed())), std::fflush(stdout);
        });
        view->load(QUrl(page));
        if (i == shown) w->show();
        windows.push_back(std::move(w));
    }
    int code = app.exec();
    windows.clear();
    return code;
}
