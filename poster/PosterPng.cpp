// The grid painted into an RGB PNG by libpng, row by row.
#include "poster/PosterInternal.h"

#include "platform/files/FileCommit.h"

#include <QIODevice>
#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <functional>
#include <mutex>
#include <new>
#include <png.h>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

// zlib's fastest level: a poster is mostly long runs of black, which every level packs alike.
constexpr int PngCompressionLevel = 1;
// A picture taller than one band of about this many bytes is deflated a band at a time, bands
// side by side on the threads and joined into one zlib stream. The bands follow from the size
// alone, so the file is the same whatever the number of threads.
constexpr std::size_t PngBandBytes = 1 << 20;
// deflate's window: each band starts with the bytes before it as its dictionary.
constexpr std::size_t DeflateWindowBytes = 32768;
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

// The same header as WritePngRows writes; 1 when written, -1 on an error.
int WritePngHeader(png_structp png, png_infop info, int size)
{
    if (setjmp(png_jmpbuf(png)))
        return -1;
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    return 1;
}

// One chunk of a name, from up to three pieces; 1 when written, -1 on an error.
int WritePngChunk(png_structp png, const char* name, const png_byte* head, std::size_t headBytes,
                  const png_byte* body, std::size_t bodyBytes, const png_byte* tail, std::size_t tailBytes)
{
    if (setjmp(png_jmpbuf(png)))
        return -1;
    png_write_chunk_start(png, reinterpret_cast<png_const_bytep>(name),
                          static_cast<png_uint_32>(headBytes + bodyBytes + tailBytes));
    if (headBytes > 0)
        png_write_chunk_data(png, head, headBytes);
    if (bodyBytes > 0)
        png_write_chunk_data(png, body, bodyBytes);
    if (tailBytes > 0)
        png_write_chunk_data(png, tail, tailBytes);
    png_write_chunk_end(png);
    return 1;
}

// A band of rows deflated on its own: raw deflate primed with the window of rows before it and
// ended on a byte boundary (Z_SYNC_FLUSH; the last band Z_FINISH), so that the bands laid end to end
// are one deflate stream. With the Adler-32 of its rows, which the writer joins.
struct DeflatedBand {
    std::vector<png_byte> bytes;
    uLong adler = 0;
    std::size_t rawBytes = 0;
    bool ready = false;
};

std::size_t PngRowBytes(int size)
{
    return 1 + 3 * static_cast<std::size_t>(size);   // the filter byte (none), then RGB
}

int PngBandRows(int size)
{
    return static_cast<int>(std::max<std::size_t>(1, PngBandBytes / PngRowBytes(size)));
}

// False when zlib cannot start, for want of memory.
bool DeflateBand(const RowPainter& paint, int size, int firstRow, int endRow, std::vector<png_byte>& raw,
                 DeflatedBand& band)
{
    const std::size_t rowBytes = PngRowBytes(size);
    // The rows before the band that fill deflate's window, painted again, so that matches may reach
    // back into them as they would in one stream.
    const int primed = std::min(firstRow, static_cast<int>((DeflateWindowBytes + rowBytes - 1) / rowBytes));
    raw.resize(static_cast<std::size_t>(endRow - firstRow + primed) * rowBytes);
    for (int y = firstRow - primed; y < endRow; ++y) {
        png_byte* row = raw.data() + static_cast<std::size_t>(y - firstRow + primed) * rowBytes;
        row[0] = PNG_FILTER_VALUE_NONE;
        paint(y, row + 1);
    }
    const std::size_t primedBytes = static_cast<std::size_t>(primed) * rowBytes;
    band.rawBytes = raw.size() - primedBytes;
    band.adler = adler32_z(adler32(0, nullptr, 0), raw.data() + primedBytes, band.rawBytes);

    z_stream stream{};
    if (deflateInit2(&stream, PngCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const std::size_t dictionaryBytes = std::min(DeflateWindowBytes, primedBytes);
    if (dictionaryBytes > 0)
        deflateSetDictionary(&stream, raw.data() + primedBytes - dictionaryBytes, static_cast<uInt>(dictionaryBytes));
    const bool last = endRow == size;
    band.bytes.resize(deflateBound(&stream, band.rawBytes) + 16);
    stream.next_in = raw.data() + primedBytes;
    stream.avail_in = static_cast<uInt>(band.rawBytes);
    std::size_t written = 0;
    for (;;) {
        stream.next_out = band.bytes.data() + written;
        stream.avail_out = static_cast<uInt>(band.bytes.size() - written);
        const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        written = band.bytes.size() - stream.avail_out;
        if (last ? result == Z_STREAM_END : stream.avail_out > 0)
            break;
        band.bytes.resize(band.bytes.size() * 2);
    }
    deflateEnd(&stream);
    band.bytes.resize(written);
    return true;
}

// The picture's rows deflated in bands by `threads` workers, written as IDAT chunks in order as
// they come in. Returns 1 when written, 0 when cancelled, -1 on an error (out of memory: `noMemory`).
int WritePngBands(png_structp png, int size, const RowPainter& paint, int threads, const std::atomic<bool>& cancel,
                  const PosterProgress& progress, double from, bool& noMemory)
{
    const int bandRows = PngBandRows(size);
    const int bandCount = (size + bandRows - 1) / bandRows;
    // Workers run at most this many bands ahead of the writer, which bounds the memory.
    const int ahead = 2 * threads;
    std::vector<DeflatedBand> bands(static_cast<std::size_t>(bandCount));
    std::mutex lock;
    std::condition_variable bandDone, bandWritten;
    int nextBand = 0, writtenBands = 0;
    bool stop = false, failed = false;

    const auto work = [&] {
        std::vector<png_byte> raw;
        std::unique_lock guard(lock);
        for (;;) {
            bandWritten.wait(guard, [&] { return stop || nextBand >= bandCount || nextBand < writtenBands + ahead; });
            if (stop || nextBand >= bandCount)
                return;
            const int b = nextBand++;
            guard.unlock();
            DeflatedBand& band = bands[static_cast<std::size_t>(b)];
            bool done = false;
            try {
                done = !cancel && DeflateBand(paint, size, b * bandRows, std::min(size, (b + 1) * bandRows), raw, band);
            } catch (const std::bad_alloc&) {
            }
            guard.lock();
            band.ready = true;
            if (!done) {
                failed = !cancel;
                stop = true;
            }
            bandDone.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const auto stopWorkers = [&] {
        {
            const std::lock_guard guard(lock);
            stop = true;
        }
        bandWritten.notify_all();
        for (std::thread& worker : workers)
            worker.join();
    };
    try {
        for (int t = 0; t < threads; ++t)
            workers.emplace_back(work);
    } catch (const std::system_error&) {
        stopWorkers();
        throw;
    }

    // The zlib stream's header: deflate with a 32 KiB window at the fastest level, as zlib writes it.
    static constexpr png_byte zlibHeader[2] = {0x78, 0x01};
    uLong adler = adler32(0, nullptr, 0);
    int outcome = 1;
    for (int b = 0; b < bandCount && outcome == 1; ++b) {
        DeflatedBand& band = bands[static_cast<std::size_t>(b)];
        {
            std::unique_lock guard(lock);
            bandDone.wait(guard, [&] { return band.ready || stop; });
            if (!band.ready || failed || cancel) {
                noMemory = failed;
                outcome = failed ? -1 : 0;
                break;
            }
        }
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes));
        const png_byte trailer[4] = {static_cast<png_byte>(adler >> 24), static_cast<png_byte>(adler >> 16),
                                     static_cast<png_byte>(adler >> 8), static_cast<png_byte>(adler)};
        const bool first = b == 0, last = b == bandCount - 1;
        if (WritePngChunk(png, "IDAT", zlibHeader, first ? 2 : 0, band.bytes.data(), band.bytes.size(), trailer,
                          last ? 4 : 0)
            < 0)
            outcome = -1;
        std::vector<png_byte>().swap(band.bytes);
        {
            const std::lock_guard guard(lock);
            ++writtenBands;
        }
        bandWritten.notify_all();
        if (progress)
            progress(from + (1.0 - from) * (b + 1) / bandCount);
    }
    stopWorkers();
    if (outcome == 1 && WritePngChunk(png, "IEND", nullptr, 0, nullptr, 0, nullptr, 0) < 0)
        outcome = -1;
    return outcome;
}

bool WritePicture(int size, const RowPainter& paint, QIODevice& out, const std::atomic<bool>& cancel, QString* error,
                  const PosterProgress& progress, double from, int threads)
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
    int written = 0;
    bool noMemory = false;
    if (size <= PngBandRows(size)) {
        // A picture of one band is written by libpng alone, as it always was.
        const PngRows rows{size, &paint, row.data(), &cancel, &progress, from};
        written = WritePngRows(png, info, rows);
    } else {
        try {
            written = WritePngHeader(png, info, size);
            if (written == 1)
                written = WritePngBands(png, size, paint, std::max(1, threads), cancel, progress, from, noMemory);
        } catch (...) {
            png_destroy_write_struct(&png, &info);
            throw;
        }
    }
    png_destroy_write_struct(&png, &info);

    if (written == 0)
        return false;
    if (noMemory)
        return fail(QStringLiteral("out of memory"));
    if (written < 0 || target.failed)
        return fail(target.failed ? out.errorString() : QStringLiteral("the PNG encoder failed"));
    return true;
}

} // namespace

std::int64_t PngCostInPoints(int size)
{
    return static_cast<std::int64_t>(PngCostInPointsPerPixel * static_cast<double>(size) * size);
}

std::int64_t PngMemoryBytes(int size, int threads)
{
    const auto rowBytes = static_cast<std::int64_t>(PngRowBytes(size));
    const std::int64_t band = std::int64_t{PngBandRows(size)} * rowBytes;
    // A worker's rows with the window before them, and up to two deflated bands (at worst a little
    // more than their rows) waiting for the writer.
    const std::int64_t perThread =
        band + static_cast<std::int64_t>(DeflateWindowBytes) + rowBytes + 2 * (band + band / 8);
    return std::int64_t{size} * 3 + ColorTableSize * 4 + (1 << 20) + threads * perThread;
}

QString PosterWriteProblem(const QString& reason)
{
    return QStringLiteral("cannot be written (%1)").arg(reason);
}

bool WritePosterPng(const PosterGrid& grid, PosterDensity density, QIODevice& out, const std::atomic<bool>& cancel,
                    QString* error, const PosterProgress& progress, double from, int threads)
{
    return WritePosterPng(grid, density, PictureColours{}, out, cancel, error, progress, from, threads);
}

bool WritePosterPng(const PosterGrid& grid, PosterDensity density, const PictureColours& colours, QIODevice& out,
                    const std::atomic<bool>& cancel, QString* error, const PosterProgress& progress, double from,
                    int threads)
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
    return WritePicture(size, paint, out, cancel, error, progress, from, threads);
}

bool WritePosterPng(const PosterColourGrid& grid, PosterDensity density, int gamma, QIODevice& out,
                    const std::atomic<bool>& cancel, QString* error, const PosterProgress& progress, double from,
                    int threads)
{
    const std::uint32_t max = std::max<std::uint32_t>(grid.maxCount, 1);
    const std::uint32_t tableSize = std::min<std::uint32_t>(max + 1, ColorTableSize);
    // The brightness of the commoner counts, worked out once; the hue is each cell's own.
    std::vector<double> brightness(tableSize);
    for (std::uint32_t count = 0; count < tableSize; ++count)
        brightness[count] = GammaShare(PosterShare(count, max, density), gamma);
    const int size = grid.size();
    const RowPainter paint = [&](int y, png_bytep pixel) {
        const std::size_t rowStart = static_cast<std::size_t>(y) * size;
        for (int x = 0; x < size; ++x, pixel += 3) {
            const PosterColourCell cell = grid.cell(rowStart + x);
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
    return WritePicture(size, paint, out, cancel, error, progress, from, threads);
}

bool WritePosterPng(const PosterGrid& grid, PosterDensity density, const QString& file, const std::atomic<bool>& cancel,
                    QString* error, const PosterProgress& progress, double from, int threads)
{
    platform::PendingFile out(file);
    if (!out.open()) {
        if (error)
            *error = PosterWriteProblem(out.errorString());
        return false;
    }
    if (!WritePosterPng(grid, density, out.device(), cancel, error, progress, from, threads))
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
