// Test tool: a small window at the top-left corner of the screen that offers the file URI given
// as its argument as a drag source (text/uri-list), for the binary tests of file drops.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

class Source final : public QWidget {
public:
    explicit Source(QUrl url) : url_(std::move(url)) {}

protected:
    void mousePressEvent(QMouseEvent*) override { pressed_ = true; }
    void mouseMoveEvent(QMouseEvent*) override {
        if (!pressed_) return;
        pressed_ = false;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({url_});
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

private:
    QUrl url_;
    bool pressed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    Source win(QUrl(QString::fromUtf8(argv[1])));
    win.setWindowTitle("drag-source");
    win.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    win.setGeometry(0, 0, 100, 100);
    win.show();
    return app.exec();
}
