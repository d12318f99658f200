// The built-in synthesizer's FluidSynth wrapper: the synthesizer, its SoundFont, its messages,
// and its timed playing on the audio output's thread.
#include "platform/synth/SoftSynth.h"
#include "platform/synth/AudioLibs.h"
#include "platform/synth/SoftSynthState.h"

#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <thread>

namespace platform {

using namespace std::chrono_literals;

namespace {
// An output that tells when its frames are heard is followed after this many such words.
constexpr int kHeardWordsToFollow = 8;
} // namespace

SoftSynth::SoftSynth(int sampleRate) : d(std::make_unique<detail::SoftSynthState>())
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
    // One thread at a time calls its API (the caller, then the audio output's, or the loader
    // while the audio thread leaves it alone), so FluidSynth's own lock stays out of the
    // real-time thread.
    fluid_settings_setint(d->settings, "synth.threadsafe-api", 0);
    d->synth = new_fluid_synth(d->settings);
}

SoftSynth::~SoftSynth()
{
    // The audio thread renders from the synth, so it goes first. A JACK driver whose server
    // stopped is left as it is: libjack may crash closing it.
    if (!detail::stopAudio(*d)) {
        d.release();   // its callback may still name us
        return;
    }
    if (d->synth)
        delete_fluid_synth(d->synth);
    if (d->warmer)
        delete_fluid_synth(d->warmer);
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
    d->soundFontFiles.push_back(QFile::encodeName(file));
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

bool SoftSynth::programPrepared(int bank, int program) const
{
    if (!hasProgram(bank, program))
        return false;
    return (bank == 0 ? d->ready0 : d->ready128).test(std::size_t(program));
}

void SoftSynth::prepareInstrumentLoading()
{
    if (d->warmer || !d->settings || !(d->warmer = new_fluid_synth(d->settings)))
        return;
    for (const QByteArray& file : d->soundFontFiles)
        fluid_synth_sfload(d->warmer, file.constData(), 0);
}

bool SoftSynth::prepareProgram(int bank, int program)
{
    if (!d->synth || !hasProgram(bank, program))
        return false;
    if (programPrepared(bank, program))
        return true;
    detail::SoftSynthState& m = *d;
    // Before the audio starts nothing waits for the playing synthesizer: it reads the samples itself.
    const bool playing = m.pulse || m.driver;
    if (playing)
        prepareInstrumentLoading();
    if (playing && m.warmer) {
        for (int i = 0; i < fluid_synth_sfcount(m.warmer); ++i) {
            fluid_sfont_t* font = fluid_synth_get_sfont(m.warmer, i);
            if (font && fluid_sfont_get_preset(font, bank, program)) {
                fluid_synth_pin_preset(m.warmer, fluid_sfont_get_id(font), bank, program);
                break;
            }
        }
    }
    // The audio thread's quietest moment: wait (a little) for a gap between its messages, so
    // that what it holds back while we read is nothing, or close to it.
    const auto deadline = MidiClock::now() + 40ms;
    while (MidiClock::now() < deadline
           && m.quietUntilNs.load() - detail::nanosecondsOf(MidiClock::now()) < std::chrono::nanoseconds(15ms).count())
        std::this_thread::sleep_for(1ms);
    m.loaderWantsApi.store(true);
    while (m.audioInApi.load())
        std::this_thread::yield();   // it leaves within one piece's messages
    // Pinned samples stay loaded whatever the channels select, so that selecting the preset on
    // the audio thread only counts, and leaving it later frees nothing there either.
    bool pinned = false;
    for (int i = 0; i < fluid_synth_sfcount(m.synth); ++i) {
        fluid_sfont_t* font = fluid_synth_get_sfont(m.synth, i);
        if (font && fluid_sfont_get_preset(font, bank, program)
            && fluid_synth_pin_preset(m.synth, fluid_sfont_get_id(font), bank, program) == FLUID_OK) {
            pinned = true;
            break;   // the first SoundFont that has it is the one a Program Change selects
        }
    }
    m.loaderWantsApi.store(false);
    if (pinned)
        (bank == 0 ? m.ready0 : m.ready128).set(std::size_t(program));
    return pinned;
}

void SoftSynth::send(MidiWord word)
{
    if (!d->synth)
        return;
    const int data1 = midi::data1Of(word);
    const int data2 = midi::data2Of(word);
    const int channel = midi::channelIndexOf(word);
    fluid_synth_t* s = d->synth;

    switch (midi::kindOf(word)) {
    case midi::NoteOff: fluid_synth_noteoff(s, channel, data1); break;
    case midi::NoteOn:
        if (data2 == 0)
            fluid_synth_noteoff(s, channel, data1);
        else
            fluid_synth_noteon(s, channel, data1, data2);
        break;
    case midi::KeyPressure: fluid_synth_key_pressure(s, channel, data1, data2); break;
    case midi::ControlChange: fluid_synth_cc(s, channel, data1, data2); break;
    case midi::ProgramChange: fluid_synth_program_change(s, channel, data1); break;
    case midi::ChannelPressure: fluid_synth_channel_pressure(s, channel, data1); break;
    case midi::PitchBend: fluid_synth_pitch_bend(s, channel, data1 | (data2 << 7)); break;
    case midi::SystemMessage:
        // Of the system messages only Reset means anything to a synthesizer; clocks, song
        // position and the like are for sequencers. Data bytes without a status are dropped.
        if (midi::statusOf(word) == midi::SystemReset)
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

std::uint64_t SoftSynth::tooLateMessages() const
{
    return d->tooLate.load(std::memory_order_relaxed);
}

std::uint64_t SoftSynth::refusedMessages() const
{
    return d->schedule.refused();
}

// The audio thread's work: no locks, no allocation, no waiting.
void SoftSynth::renderTimed(float* left, float* right, int frames, MidiClock::time_point now, const Heard* heard)
{
    detail::SoftSynthState& m = *d;
    if (!m.synth || !left || !right || frames <= 0)
        return;
    const int rate = m.renderRate.load(std::memory_order_relaxed);
    if (m.freshStream.exchange(false, std::memory_order_acq_rel)) {
        m.clock.reset(rate);
        m.framesDone = 0;
        m.heardWords = 0;
    }
    const std::int64_t nowNs = detail::nanosecondsOf(now);
    if (heard && heard->frame <= m.framesDone && m.heardWords < kHeardWordsToFollow) {
        const double aheadFrames = static_cast<double>(m.framesDone - heard->frame);
        m.heardAhead[std::size_t(m.heardWords)] =
            heard->timeNs + static_cast<std::int64_t>(aheadFrames * 1e9 / rate) - nowNs;
        if (++m.heardWords == kHeardWordsToFollow) {
            // The most the words said, but for one that may have been held up on its way.
            std::sort(m.heardAhead.begin(), m.heardAhead.end());
            m.heardAheadNs = m.heardAhead[m.heardAhead.size() - 2];
            m.clock.reset(rate, detail::AudioClock::kServerAccountBandwidthHz);
        }
    }
    if (m.heardWords < kHeardWordsToFollow)
        m.clock.report(m.framesDone, nowNs);
    else if (heard && heard->frame <= m.framesDone)
        m.clock.report(heard->frame, heard->timeNs - m.heardAheadNs);

    // FluidSynth's API is ours for this piece unless the loader is reading an instrument; then
    // the messages wait for the next piece.
    m.audioInApi.store(true);
    const bool mayCall = !m.loaderWantsApi.load();
    if (!mayCall)
        m.audioInApi.store(false);

    const std::int64_t latencyNs = latency(frames, rate).count();
    const double tooLateFrames = static_cast<double>(rate) * std::chrono::duration<double>(kMaxLateness).count();
    const double firstFrame = static_cast<double>(m.framesDone);
    int done = 0;
    const auto renderTo = [&](int end) {
        if (end > done)
            fluid_synth_write_float(m.synth, end - done, left + done, 0, 1, right + done, 0, 1);
        done = end;
    };
    std::int64_t quietUntil = std::numeric_limits<std::int64_t>::max();
    while (const detail::TimedMidi* message = m.schedule.earliest()) {
        const double at = m.clock.frameAt(message->dueNs + latencyNs) - firstFrame;
        if (at >= frames || !mayCall) {
            quietUntil = message->dueNs + latencyNs;
            break;
        }
        const bool noteOn = midi::isSoundingNoteOn(message->word);
        if (at < -tooLateFrames && noteOn) {
            m.tooLate.fetch_add(1, std::memory_order_relaxed);
            m.schedule.popEarliest();
            continue;
        }
        if (at < 0)
            m.late.fetch_add(1, std::memory_order_relaxed);
        // FluidSynth starts a note at its next 64-frame block, within 1.3 ms of this frame.
        renderTo(std::max(done, at < 0 ? 0 : static_cast<int>(at)));
        send(message->word);
        m.schedule.popEarliest();
    }
    renderTo(frames);
    if (mayCall)
        m.audioInApi.store(false);
    m.framesDone += static_cast<std::uint64_t>(frames);
    // In the clock's terms, less one piece: the loader's moment is before the next one renders it.
    m.quietUntilNs.store(quietUntil == std::numeric_limits<std::int64_t>::max()
                             ? quietUntil
                             : quietUntil - latencyNs);
}

} // namespace platform
