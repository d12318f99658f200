// The grid painted into an RGB PNG by libpng, row by row.
#include "poster/PosterInternal.h"

#include "platform/files/FileCommit.h"

#include <QIODevice>
#include <algorithm>
#include <csetjmp>
#include <functional>
#include <png.h>
#include <vector>

namespace {

// zlib's fastest level: a poster is mostly long runs of black, which every level packs alike.
constexpr int PngCompressionLevel = 1;
// The share of the progress bar the PNG takes, in counted points per pixel written.
constexpr double PngCostInPointsPerPixel = 1.5;

struct PngTarget {
    QIODevice* file;
    bool failed;
};

void WritePngData(png_structp png, png_bytep data, png_size_t length)
{
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    if (target->file->write(reinterpret_cast<const char*>(data), static_cast<qint64>(length))
        != static_cast<qint64>(length)) {
        target->failed = true;
        png_error(png, "write failed");
    }
}

void FlushPngData(png_structp) {}

void PngWarning(png_structp, png_const_charp) {}

void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Paints row y of the picture into `row`, 3 bytes a pixel.
using RowPainter = std::function<void(int y, png_bytep row)>;

struct PngRows {
    int size;
    const RowPainter* paint;
    png_bytep row;
    const std::atomic<bool>* cancel;
    const PosterProgress* progress;
    double from;
};

void PutColour(png_bytep out, QRgb colour)
{
    out[0] = static_cast<png_byte>(qRed(colour));
    out[1] = static_cast<png_byte>(qGreen(colour));
    out[2] = static_cast<png_byte>(qBlue(colour));
}

// libpng reports errors by a long jump back here; nothing in this frame has a destructor.
// Returns 1 when written, 0 when cancelled, -1 on an error.
int WritePngRows(png_structp png, png_infop info, const PngRows& rows)
{
    if (setjmp(png_jmpbuf(png)))
        return -1;
    const int size = rows.size;
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, PngCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) {
        if ((y & 63) == 0) {
            if (*rows.cancel)
                return 0;
            if (*rows.progress)
                (*rows.progress)(rows.from + (1.0 - rows.from) * y / size);
        }
        (*rows.paint)(y, rows.row);
        png_write_row(png, rows.row);
    }
    png_write_end(png, info);
    return 1;
}

bool WritePicture(int size, const RowPainter& paint, QIODevice& out, const std::atomic<bool>& cancel, QString* error,
                  const PosterProgress& progress, double from)
{
    std::vector<png_byte> row(static_cast<std::size_t>(size) * 3);
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = PosterWriteProblem(reason);
        return false;
    };
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return fail(QStringLiteral("out of memory"));
    }
    PngTarget target{&out, false};
    png_set_write_fn(png, &target, WritePngData, FlushPngData);
    const PngRows rows{size, &paint, row.data(), &cancel, &progress, from};
    const int written = WritePngRows(png, info, rows);
    png_destroy_write_struct(&png, &info);

    if (written == 0)
        return false;
    if (written < 0 || target.failed)
        return fail(target.failed ? out.errorString() : QStringLiteral("the PNG encoder failed"));
    return true;
}

} // namespace

std::int64_t PngCostInPoints(int size)
{
    return static_cast<std::int64_t>(PngCostInPointsPerPixel * static_cast<double>(size) * size);
}

QString PosterWriteProblem(const QString& reason)
{
    return QStringLiteral("cannot be written (%1)").arg(reason);
}

bool WritePosterPng(const PosterGrid& grid, PosterDensity density, QIODevice& out, const std::atomic<bool>& cancel,
                    QString* error, const PosterProgress& progress, double from)
{
    return WritePosterPng(grid, density, PictureColours{}, out, cancel, error, progress, from);
}

bool WritePosterPng(const PosterGrid& grid, PosterDensity density, const PictureColours& colours, QIODevice& out,
                    const std::atomic<bool>& cancel, QString* error, const PosterProgress& progress, double from)
{
    const std::uint32_t max = std::max<std::uint32_t>(grid.maxCount, 1);
    const std::uint32_t tableSize = std::min<std::uint32_t>(max + 1, ColorTableSize);
    std::vector<QRgb> table(tableSize);
    for (std::uint32_t count = 0; count < tableSize; ++count)
        table[count] = PosterColor(count, max, density, colours);
    const int size = grid.size();
    const RowPainter paint = [&](int y, png_bytep pixel) {
        const std::uint32_t* counts = grid.cells() + static_cast<std::size_t>(y) * size;
        for (int x = 0; x < size; ++x, pixel += 3) {
            const std::uint32_t count = counts[x];
            PutColour(pixel, count < tableSize ? table[count] : PosterColor(count, max, density, colours));
        }
    };
    return WritePicture(size, paint, out, cancel, error, progress, from);
}

bool WritePosterPng(const PosterColourGrid& grid, PosterDensity density, int gamma, QIODevice& out,
                    const std::atomic<bool>& cancel, QString* error, const PosterProgress& progress, double from)
{
    const std::uint32_t max = std::max<std::uint32_t>(grid.maxCount, 1);
    const std::uint32_t tableSize = std::min<std::uint32_t>(max + 1, ColorTableSize);
    // The brightness of the commoner counts, worked out once; the hue is each cell's own.
    std::vector<double> brightness(tableSize);
    for (std::uint32_t count = 0; count < tableSize; ++count)
        brightness[count] = GammaShare(PosterShare(count, max, density), gamma);
    const int size = grid.size();
    const RowPainter paint = [&](int y, png_bytep pixel) {
        const PosterColourCell* cells = grid.cells() + static_cast<std::size_t>(y) * size;
        for (int x = 0; x < size; ++x, pixel += 3) {
            const PosterColourCell& cell = cells[x];
            if (cell.count == 0) {
                pixel[0] = pixel[1] = pixel[2] = 0;
            } else if (cell.count < tableSize) {
                const double landings = static_cast<double>(cell.count) * PosterWheelUnit;
                PutColour(pixel, WheelColour(static_cast<double>(cell.sumA()) / landings,
                                           static_cast<double>(cell.sumB()) / landings, brightness[cell.count]));
            } else {
                PutColour(pixel, PosterVertexColor(cell, max, density, gamma));
            }
        }
    };
    return WritePicture(size, paint, out, cancel, error, progress, from);
}

bool WritePosterPng(const PosterGrid& grid, PosterDensity density, const QString& file, const std::atomic<bool>& cancel,
                    QString* error, const PosterProgress& progress, double from)
{
    platform::PendingFile out(file);
    if (!out.open()) {
        if (error)
            *error = PosterWriteProblem(out.errorString());
        return false;
    }
    if (!WritePosterPng(grid, density, out.device(), cancel, error, progress, from))
        return false;
    if (!out.commit()) {
        if (error)
            *error = out.errorString();   // says already that it cannot be written
        return false;
    }
    if (progress)
        progress(1.0);
    return true;
}
