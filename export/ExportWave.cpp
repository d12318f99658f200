#include "export/ExportWave.h"

#include "platform/ports/MidiService.h"
#include "platform/synth/SoftSynth.h"
#include "platform/files/WaveFile.h"
#include "export/ExportMidi.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/SweepScore.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int WaveRate = 48000;
// After the last column the sound decays: rendered until it stays below -80 dBFS, for at most
// this long, so a SoundFont with an endless sound cannot make the file endless.
constexpr int MaxDecayMilliseconds = 10000;
constexpr float Silence = 1e-4f;

// FluidSynth starts a voice only at the start of one of its 64-frame blocks. So that every note
// starts on its very frame, the notes are shared among synthesizers whose blocks begin where the
// notes need them (a whole millisecond is 48 frames, so notes fall on at most four places within
// a block), and their outputs are added: the voices, the reverb and the chorus are linear. A Note
// On releases a voice of the same key still sounding, as in one synthesizer; across synthesizers
// a Note Off does that.
class PhasedSynthesizers {
public:
    static constexpr std::size_t Block = 64;

    PhasedSynthesizers(int channel, int instrument)
        : channel_(channel)
        , instrument_(instrument)
    {
    }

    std::vector<float> left;
    std::vector<float> right;

    void noteOn(std::size_t frame, int key, int velocity)
    {
        Phase& phase = phaseFor(frame % Block);
        for (Phase& other : phases_) {
            if (&other != &phase && other.sounded[static_cast<std::size_t>(key)]) {
                renderTo(other, frame);
                other.synth->send(SweepNoteOff(channel_, key));
                other.sounded[static_cast<std::size_t>(key)] = false;
            }
        }
        renderTo(phase, frame);
        phase.synth->send(SweepNoteOn(channel_, key, velocity));
        phase.sounded[static_cast<std::size_t>(key)] = true;
    }

    void noteOff(std::size_t frame, int key)
    {
        for (Phase& phase : phases_) {
            if (phase.sounded[static_cast<std::size_t>(key)]) {
                renderTo(phase, frame);
                phase.synth->send(SweepNoteOff(channel_, key));
                phase.sounded[static_cast<std::size_t>(key)] = false;
            }
        }
    }

    void renderTo(std::size_t frame)
    {
        if (phases_.empty())
            phaseFor(0);
        for (Phase& phase : phases_)
            renderTo(phase, frame);
    }

private:
    struct Phase {
        std::size_t offset;   // its blocks start at frames offset, offset + 64, ...
        std::unique_ptr<platform::SoftSynth> synth;
        std::size_t position = 0;   // the next frame it renders
        std::array<bool, 128> sounded{};
    };

    Phase& phaseFor(std::size_t offset)
    {
        for (Phase& phase : phases_)
            if (phase.offset == offset)
                return phase;
        auto synth = std::make_unique<platform::SoftSynth>(WaveRate);
        QString why;
        if (!synth->loadSoundFont(platform::soundFont(), &why))
            throw std::runtime_error(QStringLiteral("no sound to render: %1; install the package fluid-soundfont-gm "
                                                    "or give a SoundFont with --soundfont FILE")
                                         .arg(why)
                                         .toStdString());
        synth->send(SweepProgramChange(channel_, instrument_));
        // Frames rendered before frame 0, and left out, move its blocks to start at the offset.
        const std::size_t lead = (Block - offset) % Block;
        if (lead > 0) {
            std::vector<float> leftOut(lead), rightOut(lead);
            synth->render(leftOut.data(), rightOut.data(), static_cast<int>(lead));
        }
        phases_.push_back({offset, std::move(synth), 0, {}});
        Phase& phase = phases_.back();
        renderTo(phase, left.size());
        return phase;
    }

    void renderTo(Phase& phase, std::size_t frame)
    {
        if (frame <= phase.position)
            return;
        const std::size_t count = frame - phase.position;
        std::vector<float> l(count), r(count);
        phase.synth->render(l.data(), r.data(), static_cast<int>(count));
        if (left.size() < frame) {
            left.resize(frame);
            right.resize(frame);
        }
        for (std::size_t i = 0; i < count; ++i) {
            left[phase.position + i] += l[i];
            right[phase.position + i] += r[i];
        }
        phase.position = frame;
    }

    int channel_;
    int instrument_;
    std::deque<Phase> phases_;   // a deque keeps references to its elements valid as it grows
};

} // namespace

WaveJob SweepWaveJob(int row, int stepDelay)
{
    return {SweepScore(row, Sound), stepDelay, Sound.channel, Sound.instrument};
}

QByteArray RenderWave(const WaveJob& job, const std::atomic<bool>& cancel, const std::function<void(double)>& progress)
{
    const int stepDelay = job.stepDelay;
    PhasedSynthesizers synthesizers(job.channel, job.instrument);
    const auto frameAt = [](long long milliseconds) { return static_cast<std::size_t>(milliseconds * WaveRate / 1000); };

    // As the live sweep: each Note On at its column's time, and a Note Off only where the notes
    // are given a length. Notes are taken in time order, Note Offs before Note Ons at one time.
    struct Event {
        long long milliseconds;
        bool on;
        ScoreNote note;
    };
    std::vector<Event> events;
    for (const ScoreNote& note : job.notes) {
        const long long on = static_cast<long long>(note.column + 1) * stepDelay;
        events.push_back({on, true, note});
        if (note.length > 0)
            events.push_back({on + static_cast<long long>(note.length) * stepDelay, false, note});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.milliseconds != b.milliseconds ? a.milliseconds < b.milliseconds : !a.on && b.on;
    });
    long long end = static_cast<long long>(SweepColumns) * stepDelay;
    // The notes take most of the time; the decay, however long, the last tenth of the bar.
    const auto tell = [&progress](double share) {
        if (progress)
            progress(share);
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        if (cancel)
            return {};
        if (i % 16 == 0)
            tell(0.9 * static_cast<double>(i) / static_cast<double>(events.size()));
        if (event.on)
            synthesizers.noteOn(frameAt(event.milliseconds), event.note.key, event.note.velocity);
        else
            synthesizers.noteOff(frameAt(event.milliseconds), event.note.key);
        end = std::max(end, event.milliseconds);
    }
    synthesizers.renderTo(frameAt(end));
    const std::vector<float>& left = synthesizers.left;
    const std::vector<float>& right = synthesizers.right;
    const std::size_t decayEnd = left.size() + frameAt(MaxDecayMilliseconds);
    const std::size_t block = frameAt(50);
    while (left.size() < decayEnd) {
        if (cancel)
            return {};
        const std::size_t from = left.size();
        synthesizers.renderTo(from + block);
        float peak = 0;
        for (std::size_t i = from; i < left.size(); ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        if (peak < Silence)
            break;
    }

    std::vector<float> interleaved(2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    QByteArray wave;
    QString why;
    if (!platform::encodeWave16(interleaved, 2, WaveRate, &wave, &why))
        throw std::runtime_error(QStringLiteral("the WAV could not be encoded (%1)").arg(why).toStdString());
    tell(1.0);
    return wave;
}

QByteArray SweepWave(int row, int stepDelay)
{
    const std::atomic<bool> never{false};
    return RenderWave(SweepWaveJob(row, stepDelay), never);
}
