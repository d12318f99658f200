/*
 * Encodes float samples as a WAV file held in a byte array. libsndfile sees a virtual file whose
 * callbacks share one array and one position, and the finished bytes go to the caller only once
 * the handle is closed and all frames were taken.
 */
#include "platform/files/WaveFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// libsndfile writes through these callbacks into a growing byte array, so that the file reaches
// the disk only when every export of a command has succeeded.
struct MemoryFile {
    QByteArray bytes;
    sf_count_t position = 0;
};

sf_count_t length(void* file)
{
    return static_cast<MemoryFile*>(file)->bytes.size();
}

sf_count_t seek(sf_count_t offset, int whence, void* file)
{
    auto* memory = static_cast<MemoryFile*>(file);
    const sf_count_t base = whence == SEEK_CUR ? memory->position : whence == SEEK_END ? memory->bytes.size() : 0;
    // A position before the start becomes 0; one past the end is kept, and a later write grows the
    // array to reach it.
    memory->position = std::max<sf_count_t>(0, base + offset);
    return memory->position;
}

sf_count_t read(void* destination, sf_count_t count, void* file)
{
    auto* memory = static_cast<MemoryFile*>(file);
    // Past the end this is 0 rather than negative, so the read copies nothing.
    const sf_count_t available = std::max<sf_count_t>(0, memory->bytes.size() - memory->position);
    const sf_count_t n = std::min(count, available);
    std::memcpy(destination, memory->bytes.constData() + memory->position, static_cast<std::size_t>(n));
    memory->position += n;
    return n;
}

sf_count_t write(const void* source, sf_count_t count, void* file)
{
    auto* memory = static_cast<MemoryFile*>(file);
    const sf_count_t end = memory->position + count;
    // Grows only when the write passes the end; going back to rewrite a header leaves the samples
    // after it in place.
    if (end > memory->bytes.size())
        memory->bytes.resize(static_cast<qsizetype>(end));
    std::memcpy(memory->bytes.data() + memory->position, source, static_cast<std::size_t>(count));
    memory->position = end;
    return count;
}

sf_count_t tell(void* file)
{
    return static_cast<MemoryFile*>(file)->position;
}

} // namespace

bool encodeWave16(const std::vector<float>& interleaved, int channels, int sampleRate, QByteArray* wave,
                  QString* error)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SF_VIRTUAL_IO io{length, seek, read, write, tell};
    MemoryFile memory;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) {
        if (error)
            *error = QString::fromUtf8(sf_strerror(nullptr));
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A last incomplete frame is dropped: 5 samples in 2 channels make 2 frames.
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
    const sf_count_t written = sf_writef_float(file, interleaved.data(), frames);
    // Taken before the close, which frees the handle the message is asked from.
    const QString why = QString::fromUtf8(sf_strerror(file));
    // Closing can still write through the callbacks to complete the header, so the bytes may be
    // taken only after it.
    sf_close(file);
    if (written != frames) {
        if (error)
            *error = why;
        return false;
    }
    *wave = std::move(memory.bytes);
    return true;
}

} // namespace platform
