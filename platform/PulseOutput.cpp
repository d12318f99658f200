// The built-in synthesizer's own PulseAudio stream: a thread that renders 256 frames at a time
// and writes them.
#include "platform/SoftSynthState.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <pthread.h>
#include <sched.h>

#include <future>
#include <vector>

namespace platform {

using namespace std::chrono_literals;

namespace {

// The server holds 30 ms of our sound, which rides out a busy desktop, and we render 256 frames
// (5.3 ms) at a time, so that the latency a message needs stays small.
constexpr int kPulseChunk = 256;
constexpr auto kPulseBuffer = 30ms;

// The thread: opens the stream, says through `opened` whether it could, then renders and
// writes until told to stop or the server goes.
void runPulse(SoftSynth* owner, SoftSynth::Impl* d, std::promise<QString>* opened)
{
    // Real-time priority where the system grants it, as FluidSynth's own drivers ask for, taken
    // before the stream exists so that libpulse's own thread for it inherits it: a busy machine
    // then cannot starve the sound.
    sched_param priority{};
    priority.sched_priority = 60;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);

    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(d->sampleRate), 2};
    const auto bytes = [](std::int64_t frames) { return static_cast<std::uint32_t>(frames * 2 * sizeof(float)); };
    const std::int64_t bufferFrames = std::int64_t{d->sampleRate} * kPulseBuffer.count() / 1000;
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = bytes(bufferFrames);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = bytes(kPulseChunk);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    d->pulse = pa_simple_new(nullptr, "Zentrove", PA_STREAM_PLAYBACK, nullptr, "Built-in synthesizer", &format, nullptr,
                             &attributes, &error);
    opened->set_value(d->pulse ? QString() : QString::fromUtf8(pa_strerror(error)));
    if (!d->pulse)
        return;

    std::vector<float> left(kPulseChunk), right(kPulseChunk), interleaved(2 * kPulseChunk);
    while (!d->pulseStop.load()) {
        // The writer wakes whenever the server takes sound, in bursts shaped by every client on
        // the sink; the stream's clock averages those moments over seconds. (PulseAudio's own
        // account of the stream, pa_simple_get_latency, was tried as the clock's input: on a busy
        // machine it ran 0.02 % fast against what was heard, the moments themselves did not.)
        owner->renderTimed(left.data(), right.data(), kPulseChunk, MidiClock::now());
        for (int i = 0; i < kPulseChunk; ++i) {
            interleaved[std::size_t(2 * i)] = left[std::size_t(i)];
            interleaved[std::size_t(2 * i + 1)] = right[std::size_t(i)];
        }
        if (pa_simple_write(d->pulse, interleaved.data(), interleaved.size() * sizeof(float), &error) < 0) {
            d->pulseFailed = true;   // the server has gone
            return;
        }
    }
}

} // namespace

namespace detail {

bool openPulse(SoftSynth* owner, SoftSynth::Impl& d, QString* why)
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

void closePulse(SoftSynth::Impl& d)
{
    if (!d.pulse)
        return;
    d.pulseStop = true;
    if (d.pulseThread.joinable())
        d.pulseThread.join();
    pa_simple_free(d.pulse);
    d.pulse = nullptr;
}

} // namespace detail
} // namespace platform
