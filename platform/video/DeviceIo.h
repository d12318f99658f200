#pragma once
// FFmpeg's byte I/O over a QIODevice. Each context keeps a position of its own and moves the
// device there before every read or write, so that two of them over one device (the MP4 muxer
// reads its file back while it writes it) do not disturb each other.
#include <QIODevice>
#include <QString>

extern "C" {
#include <libavformat/avio.h>
}

namespace platform::deviceio {

// A context reading, and writing where `writable`, at the device's start; null when out of memory.
AVIOContext* open(QIODevice& device, bool writable);
// Frees the context without flushing it: whatever it still buffers is not written.
void close(AVIOContext*& context);
// What the device said when its last read, write or seek through `context` failed; empty if none did.
QString lastDeviceError(const AVIOContext* context);

} // namespace platform::deviceio
