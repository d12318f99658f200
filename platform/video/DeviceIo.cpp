/*
 * Presents a QIODevice to FFmpeg as an AVIOContext. `open` hands FFmpeg three callbacks and a
 * heap-allocated Cursor, which comes back to them as `opaque`. `seek` only changes the cursor's
 * position; `readPacket` and `writePacket` bring the device there through `moveTo`, then advance
 * the cursor by what was transferred. Failures reach FFmpeg as error codes, while the device's own
 * words stay in the cursor for `lastDeviceError` until `close` deletes it.
 */
#include "platform/video/DeviceIo.h"

#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace platform::deviceio {
namespace {

constexpr int kBufferSize = 64 * 1024;

struct Cursor {
    // Borrowed: the device must outlive the context.
    QIODevice* device = nullptr;
    qint64 pos = 0;
    QString error;
};

bool moveTo(Cursor& cursor)
{
    // The seek is skipped when the device is already in place, as in a sequential run.
    if (cursor.device->pos() == cursor.pos || cursor.device->seek(cursor.pos))
        return true;
    cursor.error = cursor.device->errorString();
    return false;
}

int readPacket(void* opaque, uint8_t* buf, int size)
{
    auto& cursor = *static_cast<Cursor*>(opaque);
    if (!moveTo(cursor))
        return AVERROR(EIO);
    const qint64 got = cursor.device->read(reinterpret_cast<char*>(buf), size);
    if (got < 0) {
        cursor.error = cursor.device->errorString();
        return AVERROR(EIO);
    }
    // FFmpeg expects an error code at the end of the data, not a count of 0.
    if (got == 0)
        return AVERROR_EOF;
    cursor.pos += got;
    return static_cast<int>(got);
}

// FFmpeg 6.1 made the buffer const.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writePacket(void* opaque, const uint8_t* buf, int size)
#else
int writePacket(void* opaque, uint8_t* buf, int size)
#endif
{
    auto& cursor = *static_cast<Cursor*>(opaque);
    if (!moveTo(cursor))
        return AVERROR(EIO);
    const qint64 written = cursor.device->write(reinterpret_cast<const char*>(buf), size);
    // A short write counts as failure too; `pos` then stays put, so the next call seeks back to
    // where this one began.
    if (written != size) {
        cursor.error = cursor.device->errorString();
        return AVERROR(EIO);
    }
    cursor.pos += written;
    return size;
}

int64_t seek(void* opaque, int64_t offset, int whence)
{
    auto& cursor = *static_cast<Cursor*>(opaque);
    const qint64 size = cursor.device->size();
    // AVSEEK_FORCE is a flag that may be combined with `whence`; left in, it would keep the cases
    // from matching.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += cursor.pos;
        break;
    case SEEK_END:
        // Offsets from the end are usually negative: -100 in a device of 1000 bytes gives 900.
        offset += size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    cursor.pos = offset;   // the device follows at the next read or write
    return offset;
}

} // namespace

AVIOContext* open(QIODevice& device, bool writable)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        return nullptr;
    auto* cursor = new Cursor{&device, 0, {}};
    AVIOContext* context =
        avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, cursor, readPacket, writable ? writePacket : nullptr, seek);
    // Without a context nothing else owns these two, so both are freed here.
    if (!context) {
        av_free(buffer);
        delete cursor;
    }
    return context;
}

void close(AVIOContext*& context)
{
    if (!context)
        return;
    delete static_cast<Cursor*>(context->opaque);
    // The context may have swapped its buffer for another: free the one it holds now.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

QString lastDeviceError(const AVIOContext* context)
{
    return context ? static_cast<const Cursor*>(context->opaque)->error : QString();
}

} // namespace platform::deviceio
