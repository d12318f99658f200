// The built-in synthesizer's timed playing on the audio output's thread: each message rendered
// at the frame of its due time on the stream's clock, plus a constant latency.
#include "platform/synth/SoftSynth.h"
#include "platform/synth/SoftSynthState.h"

#include <algorithm>
#include <limits>

namespace platform {

using namespace std::chrono_literals;

namespace {
// An output that tells when its frames are heard is followed after this many such words.
constexpr int kHeardWordsToFollow = 8;
} // namespace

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
