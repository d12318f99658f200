// The built-in synthesizer's audio output: PulseAudio, else JACK, else ALSA, the first that
// opens; noticed when it dies, and opened again.
#include "platform/synth/AudioLibs.h"
#include "platform/synth/SoftSynthState.h"

#include <jack/jack.h>

#include <QStringList>

namespace platform {

using namespace std::chrono_literals;

namespace {

// Without a callback for this long a JACK or ALSA output counts as dead.
constexpr auto kSilentDriverLimit = 2s;

std::int64_t steadyNs()
{
    return detail::nanosecondsOf(MidiClock::now());
}

int fluidDriverCallback(void* data, int len, int, float*[], int nout, float* out[])
{
    const auto* callback = static_cast<const DriverCallback*>(data);
    detail::SoftSynthState& d = *callback->state;
    if (callback->generation != d.generation.load(std::memory_order_acquire) || nout < 2)
        return FLUID_OK;   // a driver given up on: the buffers stay silent
    d.lastCallbackNs.store(steadyNs(), std::memory_order_relaxed);
    // The driver calls at its period's steady pace: the call's time is the stream's clock.
    callback->owner->renderTimed(out[0], out[1], len, MidiClock::now());
    return FLUID_OK;
}

bool silentFor(const detail::SoftSynthState& d, std::chrono::nanoseconds limit)
{
    return MidiClock::now().time_since_epoch() - std::chrono::nanoseconds(d.lastCallbackNs.load()) > limit;
}

// Whether a JACK server answers: then a client of ours that went silent (thrown out of the
// graph, or the server was held up) can be closed safely.
bool jackServerAnswers()
{
    jack_status_t status{};
    jack_client_t* probe = jack_client_open(detail::jackClientName("probe").c_str(), JackNoStartServer, &status);
    if (!probe)
        return false;
    jack_client_close(probe);
    return true;
}

} // namespace

namespace detail {

bool stopAudio(SoftSynthState& d)
{
    closePulse(d);
    if (d.driver) {
        const bool silent = silentFor(d, kSilentDriverLimit);
        ++d.generation;
        if (d.driverName == QLatin1String("JACK") && silent && !jackServerAnswers()) {
            d.abandoned.emplace_back(d.driver, d.driverCallback);   // its callback record with it
        } else {
            delete_fluid_audio_driver(d.driver);
            delete d.driverCallback;
        }
        d.driver = nullptr;
        d.driverCallback = nullptr;
    }
    return d.abandoned.empty();
}

} // namespace detail

bool SoftSynth::audioStopped() const
{
    if (!d->audioWanted)
        return false;
    if (!d->pulse && !d->driver)
        return true;   // a reopening that found no server yet
    if (d->pulse)
        return d->pulseFailed.load();
    return silentFor(*d, kSilentDriverLimit);
}

bool SoftSynth::restartAudio(QString* driverName, QString* error)
{
    detail::stopAudio(*d);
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
    // A fresh stream: its clock is learnt anew, by the audio thread when it first renders.
    d->freshStream = true;

    QStringList failures;
    QString why;
    detail::clearFluidSynthError();
    if (detail::openPulse(this, *d, &why)) {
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
            d->freshStream = true;   // learnt at that rate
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
