// The reference for the program's start: a minimal Qt Widgets program, written for the benchmarks
// and linked to Qt Widgets alone.
//
//   minimal_qt png FILE        paints a 500 x 500 widget into an image and saves it as FILE, a
//                              PNG at zlib's fastest level, as the program's own PNG export writes
//   minimal_qt paint EXEC_NS   shows a 500 x 500 widget painting an image and prints the time from
//                              EXEC_NS (CLOCK_MONOTONIC, stamped just before exec) to its first paint
#include <QApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Area : public QWidget {
public:
    Area()
        : image_(500, 500, QImage::Format_RGB32)
    {
        setFixedSize(500, 500);
        image_.fill(Qt::black);
    }
    bool painted = false;
    std::chrono::steady_clock::time_point firstPaint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!painted) {
            painted = true;
            firstPaint = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        QPainter(this).drawImage(0, 0, image_);
    }

private:
    QImage image_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "png") != 0 && std::strcmp(argv[1], "paint") != 0)) {
        std::fprintf(stderr, "usage: minimal_qt png FILE | paint EXEC_NS\n");
        return 2;
    }
    const bool png = std::strcmp(argv[1], "png") == 0;
    // As the program does: the toolkit's notes about a missing desktop are not printed.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // As the harnesses run the program: offscreen for the PNG, and for the painter unless a
    // platform or a display is given.
    if (png || (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Area area;
    if (png) {
        QImage image(500, 500, QImage::Format_RGB32);
        area.render(&image);
        QImageWriter writer(QString::fromLocal8Bit(argv[2]), "PNG");
        writer.setCompression(11);   // zlib level 1: Qt hands zlib value * 9 / 91
        return writer.write(image) ? 0 : 1;
    }
    area.show();
    QApplication::exec();
    const long long execNs = std::atoll(argv[2]);
    std::printf("%.2f\n", static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  area.firstPaint.time_since_epoch()).count() - execNs) / 1e6);
    return 0;
}
