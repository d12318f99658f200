#include "platform/SoftSynth.h"
#include "platform/AudioLibs.h"
#include "platform/MidiSchedule.h"

#include <fluidsynth.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <pthread.h>
#include <sched.h>

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <future>
#include <thread>
#include <vector>

namespace platform {

using namespace std::chrono_literals;

namespace {

// PulseAudio: the server holds 30 ms of our sound, which rides out a busy desktop, and we
// render 256 frames (5.3 ms) at a time, so that the latency a message needs stays small.
constexpr int kPulseChunk = 256;
constexpr auto kPulseBuffer = 30ms;
// Without a callback for this long a JACK or ALSA output counts as dead.
constexpr auto kSilentDriverLimit = 2s;

std::int64_t steadyNs()
{
    return detail::nanosecondsOf(MidiClock::now());
}

} // namespace

// Handed to FluidSynth's JACK and ALSA drivers: a driver given up on as dead keeps its
// generation, so that it renders nothing should it ever call again.
struct DriverCallback {
    SoftSynth* owner;
    SoftSynth::Impl* impl;
    unsigned generation;
};

struct SoftSynth::Impl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int sampleRate = 48000;
    std::bitset<128> bank0, bank128;   // the instruments the SoundFonts have

    // The audio output: our own PulseAudio stream, or FluidSynth's driver for JACK or ALSA.
    QString driverName;
    pa_simple* pulse = nullptr;
    std::thread pulseThread;
    std::atomic<bool> pulseStop{false};
    std::atomic<bool> pulseFailed{false};
    fluid_audio_driver_t* driver = nullptr;
    DriverCallback* driverCallback = nullptr;
    std::atomic<unsigned> generation{0};
    std::atomic<std::int64_t> lastCallbackNs{0};
    std::atomic<int> renderRate{48000};
    bool audioWanted = false;   // started once: an output that is gone is missed

    // Timed playing, touched by the audio thread alone once it runs.
    detail::MidiSchedule schedule;
    std::int64_t streamStartNs = 0;   // the clock's time of frame 0, as the callbacks show it
    std::array<std::int64_t, 32> recentStarts{};
    std::size_t recentCount = 0, recentAt = 0;
    std::uint64_t framesDone = 0;
    std::atomic<std::uint64_t> late{0};
};

namespace {
bool stopAudio(SoftSynth::Impl& d);
} // namespace

SoftSynth::SoftSynth(int sampleRate) : d(std::make_unique<Impl>())
{
    detail::prepareAudioLibraries();
    // FluidSynth accepts 8 to 96 kHz.
    d->sampleRate = std::clamp(sampleRate, 8000, 96000);
    d->settings = new_fluid_settings();
    if (!d->settings)
        return;
    fluid_settings_setnum(d->settings, "synth.sample-rate", d->sampleRate);
    // Only the samples of the presets that are actually selected are read, so a full General
    // MIDI SoundFont costs a few megabytes instead of its whole size.
    fluid_settings_setint(d->settings, "synth.dynamic-sample-loading", 1);
    // One thread at a time plays it (the caller, then the audio output's), so FluidSynth's own
    // lock stays out of the real-time thread.
    fluid_settings_setint(d->settings, "synth.threadsafe-api", 0);
    d->synth = new_fluid_synth(d->settings);
}

SoftSynth::~SoftSynth()
{
    // The audio thread renders from the synth, so it goes first. A JACK driver whose server
    // stopped is left as it is: libjack may crash closing it.
    if (!stopAudio(*d)) {
        d.release();   // its callback may still name us
        return;
    }
    if (d->synth)
        delete_fluid_synth(d->synth);
    if (d->settings)
        delete_fluid_settings(d->settings);
}

bool SoftSynth::findSoundFont(const QString& path, QString* file, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QString found = path;
    if (found.isEmpty()) {
        fluid_settings_t* settings = new_fluid_settings();
        char* fallback = nullptr;
        if (settings && fluid_settings_dupstr(settings, "synth.default-soundfont", &fallback) == FLUID_OK
            && fallback) {
            found = QString::fromLocal8Bit(fallback);
            fluid_free(fallback);
        }
        if (settings)
            delete_fluid_settings(settings);
    }
    if (found.isEmpty())
        return fail(QStringLiteral("no SoundFont was given and FluidSynth knows no default one"));
    const QFileInfo info(found);
    if (!info.exists())
        return fail(QStringLiteral("the SoundFont %1 is missing").arg(found));
    if (!info.isFile() || !info.isReadable())
        return fail(QStringLiteral("the SoundFont %1 cannot be read").arg(found));
    *file = found;
    return true;
}

bool SoftSynth::loadSoundFont(const QString& path, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!d->synth)
        return fail(QStringLiteral("FluidSynth could not create a synthesizer"));
    QString file;
    if (!findSoundFont(path, &file, error))
        return false;

    detail::clearFluidSynthError();
    // reset_presets = 0: channels get their preset (and its samples) from Program Change only.
    if (fluid_synth_sfload(d->synth, QFile::encodeName(file).constData(), 0) == FLUID_FAILED) {
        const std::string why = detail::lastFluidSynthError();
        return fail(QStringLiteral("the SoundFont %1 could not be loaded%2")
                        .arg(file, why.empty() ? QString()
                                               : QStringLiteral(" (%1)").arg(QString::fromStdString(why))));
    }
    // Noted now, while no audio thread plays, for hasProgram() to answer from any thread.
    for (int i = 0; i < fluid_synth_sfcount(d->synth); ++i) {
        fluid_sfont_t* font = fluid_synth_get_sfont(d->synth, i);
        for (int program = 0; program < 128; ++program) {
            if (fluid_sfont_get_preset(font, 0, program))
                d->bank0.set(std::size_t(program));
            if (fluid_sfont_get_preset(font, 128, program))
                d->bank128.set(std::size_t(program));
        }
    }
    return true;
}

bool SoftSynth::hasProgram(int bank, int program) const
{
    if (program < 0 || program > 127 || (bank != 0 && bank != 128))
        return false;
    return (bank == 0 ? d->bank0 : d->bank128).test(std::size_t(program));
}

void SoftSynth::send(MidiWord word)
{
    if (!d->synth)
        return;
    const int status = static_cast<int>(word & 0xFF);
    const int data1 = static_cast<int>((word >> 8) & 0x7F);
    const int data2 = static_cast<int>((word >> 16) & 0x7F);
    const int channel = status & 0x0F;
    fluid_synth_t* s = d->synth;

    switch (status & 0xF0) {
    case 0x80: fluid_synth_noteoff(s, channel, data1); break;
    case 0x90:
        if (data2 == 0)
            fluid_synth_noteoff(s, channel, data1);
        else
            fluid_synth_noteon(s, channel, data1, data2);
        break;
    case 0xA0: fluid_synth_key_pressure(s, channel, data1, data2); break;
    case 0xB0: fluid_synth_cc(s, channel, data1, data2); break;
    case 0xC0: fluid_synth_program_change(s, channel, data1); break;
    case 0xD0: fluid_synth_channel_pressure(s, channel, data1); break;
    case 0xE0: fluid_synth_pitch_bend(s, channel, data1 | (data2 << 7)); break;
    case 0xF0:
        // Of the system messages only Reset means anything to a synthesizer; clocks, song
        // position and the like are for sequencers. Data bytes without a status are dropped.
        if (status == 0xFF)
            fluid_synth_system_reset(s);
        break;
    default: break;
    }
}

void SoftSynth::render(float* left, float* right, int frames)
{
    if (!d->synth || !left || !right || frames <= 0)
        return;
    fluid_synth_write_float(d->synth, frames, left, 0, 1, right, 0, 1);
}

int SoftSynth::sampleRate() const
{
    return d->sampleRate;
}

std::chrono::nanoseconds SoftSynth::latency(int frames, int sampleRate)
{
    return 10ms + std::chrono::nanoseconds(std::int64_t{frames} * 1'000'000'000 / std::max(sampleRate, 1));
}

bool SoftSynth::schedule(MidiWord word, MidiClock::time_point due)
{
    return d->schedule.push(word, due);
}

std::uint64_t SoftSynth::lateMessages() const
{
    return d->late.load(std::memory_order_relaxed);
}

// The audio thread's work: no locks, no allocation.
void SoftSynth::renderTimed(float* left, float* right, int frames, MidiClock::time_point now)
{
    Impl& m = *d;
    if (!m.synth || !left || !right || frames <= 0)
        return;
    const double rate = m.renderRate.load(std::memory_order_relaxed);
    // Where the stream's frame 0 lies on our clock, judged by this callback. Callbacks come
    // late now and then (the thread waited for a CPU, or the server took its buffer in a
    // burst) but never early, so the earliest of the recent ones tells the stream's clock best;
    // "recent" reaches back far enough (32 callbacks, 170 ms of PulseAudio's pieces) to hold a
    // callback on time, and no further, so that the estimate follows a stall for good, or a
    // sound card whose clock runs a little fast or slow against ours.
    const std::int64_t start = detail::nanosecondsOf(now)
        - static_cast<std::int64_t>(static_cast<double>(m.framesDone) * 1e9 / rate);
    m.recentStarts[m.recentAt] = start;
    m.recentAt = (m.recentAt + 1) % m.recentStarts.size();
    m.recentCount = std::min(m.recentCount + 1, m.recentStarts.size());
    m.streamStartNs = *std::min_element(m.recentStarts.begin(),
                                        m.recentStarts.begin() + static_cast<std::ptrdiff_t>(m.recentCount));

    const std::int64_t latencyNs = latency(frames, static_cast<int>(rate)).count();
    int done = 0;
    const auto renderTo = [&](int end) {
        if (end > done)
            fluid_synth_write_float(m.synth, end - done, left + done, 0, 1, right + done, 0, 1);
        done = end;
    };
    while (const detail::TimedMidi* message = m.schedule.earliest()) {
        const double at = static_cast<double>(message->dueNs + latencyNs - m.streamStartNs) * rate / 1e9
            - static_cast<double>(m.framesDone);
        if (at >= frames)
            break;
        if (at < 0)
            m.late.fetch_add(1, std::memory_order_relaxed);
        // FluidSynth starts a note at its next 64-frame block, within 1.3 ms of this frame.
        renderTo(std::max(done, at < 0 ? 0 : static_cast<int>(at)));
        send(message->word);
        m.schedule.popEarliest();
    }
    renderTo(frames);
    m.framesDone += static_cast<std::uint64_t>(frames);
}

namespace {

// The PulseAudio output's thread: opens the stream, says through `opened` whether it could,
// then renders and writes until told to stop or the server goes.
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

int fluidDriverCallback(void* data, int len, int, float*[], int nout, float* out[])
{
    const auto* callback = static_cast<const DriverCallback*>(data);
    SoftSynth::Impl& d = *callback->impl;
    if (callback->generation != d.generation.load(std::memory_order_acquire) || nout < 2)
        return FLUID_OK;   // a driver given up on: the buffers stay silent
    d.lastCallbackNs.store(steadyNs(), std::memory_order_relaxed);
    callback->owner->renderTimed(out[0], out[1], len, MidiClock::now());
    return FLUID_OK;
}

// False when the output had to be left running (a JACK server that stopped under it).
bool stopAudio(SoftSynth::Impl& d)
{
    if (d.pulse) {
        d.pulseStop = true;
        if (d.pulseThread.joinable())
            d.pulseThread.join();
        pa_simple_free(d.pulse);
        d.pulse = nullptr;
    }
    if (d.driver) {
        const bool silent = MidiClock::now().time_since_epoch()
                - std::chrono::nanoseconds(d.lastCallbackNs.load()) > kSilentDriverLimit;
        ++d.generation;
        if (d.driverName == QLatin1String("JACK") && silent) {
            d.driver = nullptr;   // and its callback record with it
            d.driverCallback = nullptr;
            return false;
        }
        delete_fluid_audio_driver(d.driver);
        delete d.driverCallback;
        d.driver = nullptr;
        d.driverCallback = nullptr;
    }
    return true;
}

} // namespace

bool SoftSynth::audioStopped() const
{
    if (!d->audioWanted)
        return false;
    if (!d->pulse && !d->driver)
        return true;   // a reopening that found no server yet
    if (d->pulse)
        return d->pulseFailed.load();
    if (d->driver)
        return MidiClock::now().time_since_epoch() - std::chrono::nanoseconds(d->lastCallbackNs.load())
            > kSilentDriverLimit;
    return false;
}

bool SoftSynth::restartAudio(QString* driverName, QString* error)
{
    // A dead JACK driver is abandoned rather than closed; our callback record stays with it.
    stopAudio(*d);
    return startAudio(driverName, error);
}

bool SoftSynth::startAudio(QString* driverName, QString* error)
{
    if (d->pulse || d->driver) {
        if (driverName)
            *driverName = d->driverName;
        return true;
    }
    if (!d->synth) {
        if (error)
            *error = QStringLiteral("FluidSynth could not create a synthesizer");
        return false;
    }
    // A fresh stream: its clock is learnt anew.
    d->recentCount = 0;
    d->recentAt = 0;
    d->framesDone = 0;

    QStringList failures;
    QString why;
    detail::clearFluidSynthError();
    if (openPulse(this, *d, &why)) {
        d->audioWanted = true;
        d->driverName = QStringLiteral("PulseAudio");
        if (driverName)
            *driverName = d->driverName;
        return true;
    }
    failures << QStringLiteral("PulseAudio: %1").arg(why);

    // JACK: the server's period decides the buffer. ALSA: 4 periods of 256 frames, 21-27 ms.
    struct Driver {
        const char* id;
        const char* label;
        int periodSize;
        int periods;
    };
    static constexpr Driver drivers[] = {
        {"jack", "JACK", 1024, 2},
        {"alsa", "ALSA", 256, 4},
    };
    fluid_settings_setint(d->settings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(d->settings, "audio.jack.id", detail::jackClientName("synth").c_str());
    for (const Driver& driver : drivers) {
        if (fluid_settings_setstr(d->settings, "audio.driver", driver.id) != FLUID_OK) {
            failures << QStringLiteral("%1: not built into FluidSynth").arg(driver.label);
            continue;
        }
        fluid_settings_setint(d->settings, "audio.period-size", driver.periodSize);
        fluid_settings_setint(d->settings, "audio.periods", driver.periods);
        detail::clearFluidSynthError();
        auto* callback = new DriverCallback{this, d.get(), d->generation.load()};
        d->lastCallbackNs = steadyNs();
        d->driver = new_fluid_audio_driver2(d->settings, fluidDriverCallback, callback);
        if (d->driver) {
            d->driverCallback = callback;
            // A JACK server may run at another rate; FluidSynth then follows it.
            double rate = d->sampleRate;
            fluid_settings_getnum(d->settings, "synth.sample-rate", &rate);
            d->renderRate = static_cast<int>(rate);
            d->audioWanted = true;
            d->driverName = QString::fromLatin1(driver.label);
            if (driverName)
                *driverName = d->driverName;
            return true;
        }
        delete callback;
        const std::string reason = detail::lastFluidSynthError();
        failures << QStringLiteral("%1: %2").arg(driver.label,
                                                 reason.empty() ? QStringLiteral("failed")
                                                                : QString::fromStdString(reason));
    }
    if (error)
        *error = failures.join(QStringLiteral("; "));
    return false;
}

} // namespace platform
