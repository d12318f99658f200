// Build tool: a window icon's PNG as the pixels the window shows, so that the program sets its icon
// without an image decoder (the toolkit's asks every image plugin it has, loading each, before it
// uses its own PNG reader).
//
//   icon_pixels IN.png OUT
//
// OUT holds the width and the height as 32-bit little-endian numbers, then the rows, top first,
// as QImage::Format_RGB32 words in little-endian order: the image as the toolkit reads the PNG.
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <cstdio>

namespace {

void AppendWord(QByteArray& out, quint32 word)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>(word >> shift & 0xff));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: icon_pixels IN.png OUT\n");
        return 2;
    }
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "icon_pixels: %s cannot be read as an image\n", argv[1]);
        return 1;
    }
    QByteArray out;
    AppendWord(out, static_cast<quint32>(image.width()));
    AppendWord(out, static_cast<quint32>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            AppendWord(out, image.pixel(x, y));
    QSaveFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "icon_pixels: %s cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
