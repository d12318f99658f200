// The built-in synthesizer's own PulseAudio stream: a thread that renders 256 frames at a time
// and writes them, and asks the server every 20 ms when the stream's sound is heard.
#include "platform/synth/SoftSynthState.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <future>
#include <optional>
#include <vector>

namespace platform {

using namespace std::chrono_literals;

namespace detail {

struct PulseStream {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Under the loop's lock: frames written so far, and the server's latest word on when one
    // of them is heard, which the writer takes before its next piece.
    std::uint64_t framesWritten = 0;
    std::optional<SoftSynth::Heard> heard;
    bool askingWhen = false;
    bool locked = false;   // by the thread that opens it, until it writes
};

} // namespace detail

namespace {

// The server holds 40 ms of our sound (about 20 ms of it in the stream's own buffer, the rest
// in the sink), which rides out a busy desktop's stalls, and we render 256 frames (5.3 ms) at a
// time, so that the latency a message needs stays small.
constexpr int kPulseChunk = 256;
constexpr auto kPulseBuffer = 40ms;
constexpr std::int64_t kBytesPerFrame = 2 * sizeof(float);
// How often the server is asked when the sound is heard.
constexpr auto kAskEvery = 20ms;

std::int64_t nowNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The server's answer, in the loop's thread: at `timestamp` (the wall clock) the sink had read
// the stream up to `read_index` and would play that byte after `sink_usec`. The server snaps the
// indexes and the sink's latency at once, in its audio thread, so this is the sink's own clock,
// whatever other clients make it do; the moments the server wakes the writer are not.
void onTiming(pa_stream* stream, int success, void* data)
{
    auto* p = static_cast<detail::PulseStream*>(data);
    p->askingWhen = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (info && info->playing && !info->read_index_corrupt && !info->write_index_corrupt
        && info->synchronized_clocks) {
        // The write index counts what we wrote, as of now; the read index trails it by what the
        // server holds.
        const std::int64_t unread = (info->write_index - info->read_index) / kBytesPerFrame;
        const std::int64_t wallToMidiClock = nowNs(CLOCK_MONOTONIC) - nowNs(CLOCK_REALTIME);
        const std::int64_t at = std::int64_t{info->timestamp.tv_sec} * 1'000'000'000
            + std::int64_t{info->timestamp.tv_usec} * 1000 + wallToMidiClock
            + static_cast<std::int64_t>(info->sink_usec) * 1000;
        if (unread >= 0 && static_cast<std::uint64_t>(unread) <= p->framesWritten)
            p->heard = SoftSynth::Heard{p->framesWritten - static_cast<std::uint64_t>(unread), at};
    }
    pa_threaded_mainloop_signal(p->loop, 0);
}

void onStateOrSpace(void* data)
{
    pa_threaded_mainloop_signal(static_cast<detail::PulseStream*>(data)->loop, 0);
}

bool contextGood(pa_context* context)
{
    const pa_context_state_t state = pa_context_get_state(context);
    return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

bool streamGood(pa_stream* stream)
{
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED;
}

void freeStream(detail::PulseStream* p)
{
    if (p->loop)
        pa_threaded_mainloop_stop(p->loop);
    if (p->stream) {
        pa_stream_disconnect(p->stream);
        pa_stream_unref(p->stream);
    }
    if (p->context) {
        pa_context_disconnect(p->context);
        pa_context_unref(p->context);
    }
    if (p->loop)
        pa_threaded_mainloop_free(p->loop);
    delete p;
}

// Connects to the server and opens the stream; the loop runs and is locked on return. Empty
// when it could, else why not.
QString connectStream(detail::PulseStream* p, int sampleRate)
{
    p->loop = pa_threaded_mainloop_new();
    if (!p->loop)
        return QStringLiteral("cannot start PulseAudio's client thread");
    p->context = pa_context_new(pa_threaded_mainloop_get_api(p->loop), "Zentrove");
    if (!p->context)
        return QStringLiteral("cannot start PulseAudio's client");
    pa_context_set_state_callback(
        p->context, [](pa_context*, void* data) { onStateOrSpace(data); }, p);
    if (pa_context_connect(p->context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return QString::fromUtf8(pa_strerror(pa_context_errno(p->context)));
    pa_threaded_mainloop_lock(p->loop);
    p->locked = true;
    if (pa_threaded_mainloop_start(p->loop) < 0)
        return QStringLiteral("cannot start PulseAudio's client thread");
    while (pa_context_get_state(p->context) != PA_CONTEXT_READY) {
        if (!contextGood(p->context))
            return QString::fromUtf8(pa_strerror(pa_context_errno(p->context)));
        pa_threaded_mainloop_wait(p->loop);
    }

    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sampleRate), 2};
    const auto bytes = [](std::int64_t frames) { return static_cast<std::uint32_t>(frames * kBytesPerFrame); };
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = bytes(std::int64_t{sampleRate} * kPulseBuffer.count() / 1000);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = bytes(kPulseChunk);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    p->stream = pa_stream_new(p->context, "Built-in synthesizer", &format, nullptr);
    if (!p->stream)
        return QString::fromUtf8(pa_strerror(pa_context_errno(p->context)));
    pa_stream_set_state_callback(
        p->stream, [](pa_stream*, void* data) { onStateOrSpace(data); }, p);
    pa_stream_set_write_callback(
        p->stream, [](pa_stream*, std::size_t, void* data) { onStateOrSpace(data); }, p);
    if (pa_stream_connect_playback(p->stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        return QString::fromUtf8(pa_strerror(pa_context_errno(p->context)));
    while (pa_stream_get_state(p->stream) != PA_STREAM_READY) {
        if (!streamGood(p->stream) || !contextGood(p->context))
            return QString::fromUtf8(pa_strerror(pa_context_errno(p->context)));
        pa_threaded_mainloop_wait(p->loop);
    }
    return {};
}

// The thread: opens the stream, says through `opened` whether it could, then renders and
// writes until told to stop or the server goes.
void runPulse(SoftSynth* owner, detail::SoftSynthState* d, std::promise<QString>* opened)
{
    // Real-time priority where the system grants it, as FluidSynth's own drivers ask for, taken
    // before libpulse's thread exists so that it inherits it: a busy machine then cannot starve
    // the sound.
    sched_param priority{};
    priority.sched_priority = 60;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);

    auto* p = new detail::PulseStream;
    const QString why = connectStream(p, d->sampleRate);
    if (!why.isEmpty()) {
        if (p->locked)
            pa_threaded_mainloop_unlock(p->loop);
        freeStream(p);
        opened->set_value(why);
        return;
    }
    d->pulse = p;
    opened->set_value(QString());

    const std::size_t chunkBytes = kPulseChunk * kBytesPerFrame;
    std::vector<float> left(kPulseChunk), right(kPulseChunk), interleaved(2 * kPulseChunk);
    auto lastAsked = MidiClock::now() - kAskEvery;
    while (!d->pulseStop.load()) {
        if (!streamGood(p->stream) || !contextGood(p->context)) {
            d->pulseFailed = true;   // the server has gone
            break;
        }
        const std::size_t writable = pa_stream_writable_size(p->stream);
        if (writable == static_cast<std::size_t>(-1)) {
            d->pulseFailed = true;
            break;
        }
        // Written whole as soon as the server asks for anything, as its own simple API does: the
        // few frames beyond what it asked for wait in its buffer.
        if (writable == 0) {
            pa_threaded_mainloop_wait(p->loop);
            continue;
        }
        const std::optional<SoftSynth::Heard> heard = std::exchange(p->heard, std::nullopt);
        pa_threaded_mainloop_unlock(p->loop);

        const auto now = MidiClock::now();
        owner->renderTimed(left.data(), right.data(), kPulseChunk, now, heard ? &*heard : nullptr);
        for (int i = 0; i < kPulseChunk; ++i) {
            interleaved[std::size_t(2 * i)] = left[std::size_t(i)];
            interleaved[std::size_t(2 * i + 1)] = right[std::size_t(i)];
        }

        pa_threaded_mainloop_lock(p->loop);
        if (pa_stream_write(p->stream, interleaved.data(), chunkBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            d->pulseFailed = true;
            break;
        }
        p->framesWritten += kPulseChunk;
        if (!p->askingWhen && now - lastAsked >= kAskEvery) {
            if (pa_operation* asking = pa_stream_update_timing_info(p->stream, onTiming, p)) {
                pa_operation_unref(asking);
                p->askingWhen = true;
                lastAsked = now;
            }
        }
    }
    pa_threaded_mainloop_unlock(p->loop);
}

} // namespace

namespace detail {

bool openPulse(SoftSynth* owner, SoftSynthState& d, QString* why)
{
    d.renderRate = d.sampleRate;
    d.pulseStop = false;
    d.pulseFailed = false;
    std::promise<QString> opened;
    std::future<QString> result = opened.get_future();
    d.pulseThread = std::thread(runPulse, owner, &d, &opened);
    *why = result.get();
    if (why->isEmpty())
        return true;
    d.pulseThread.join();
    return false;
}

void closePulse(SoftSynthState& d)
{
    if (!d.pulse)
        return;
    d.pulseStop = true;
    pa_threaded_mainloop_lock(d.pulse->loop);
    pa_threaded_mainloop_signal(d.pulse->loop, 0);
    pa_threaded_mainloop_unlock(d.pulse->loop);
    if (d.pulseThread.joinable())
        d.pulseThread.join();
    freeStream(d.pulse);
    d.pulse = nullptr;
}

} // namespace detail
} // namespace platform
