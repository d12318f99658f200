#include "export/SweepSound.h"

#include "export/ExportMidi.h"
#include "platform/ports/MidiService.h"
#include "platform/synth/SoftSynth.h"
#include "sonifier/Sonifier.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <stdexcept>

namespace {

// After the last column the sound decays: rendered until it stays below -80 dBFS, for at most
// this long, so a SoundFont with an endless sound cannot make the file endless.
constexpr int MaxDecayMilliseconds = 10000;
constexpr float Silence = 1e-4f;
constexpr int WaveRate = SweepSound::Rate;

std::size_t FrameAt(long long milliseconds)
{
    return static_cast<std::size_t>(milliseconds * WaveRate / 1000);
}

// The frame `steps` steps after the sweep's start, counted from the start so that none drifts.
// A tempo's steps are no whole number of frames, and every place a note takes within FluidSynth's
// 64-frame blocks costs a synthesizer of its own (below): up to 64 of them, ten times the time and
// the memory. On a grid of 16 frames (a third of a millisecond) notes take four places at most, as
// the slider's whole milliseconds (48 frames each, which the grid leaves as they are) always have.
std::size_t FrameAfter(const StepLength& step, long long steps)
{
    constexpr long long Grid = 16;
    const long long frame = step.nanosecondsAfter(steps) * WaveRate / 1'000'000'000;
    return static_cast<std::size_t>((frame + Grid / 2) / Grid * Grid);
}

// A synthesizer with the SoundFont loaded and each channel's instrument chosen. Raises an error
// when there is no SoundFont, or it lacks an instrument, which FluidSynth would replace by another
// or by silence: an export that sounds wrong or not at all is no export.
std::unique_ptr<platform::SoftSynth> SweepSynthesizer(const std::vector<ChannelProgram>& programs)
{
    auto synth = std::make_unique<platform::SoftSynth>(WaveRate);
    QString why;
    if (!synth->loadSoundFont(platform::soundFont(), &why))
        throw std::runtime_error(QStringLiteral("no sound to render: %1; install the package fluid-soundfont-gm "
                                                "or give a SoundFont with --soundfont FILE")
                                     .arg(why)
                                     .toStdString());
    for (const ChannelProgram& program : programs) {
        const platform::MidiWord programChange = SweepProgramChange(program.channel, program.program);
        const QString missing = synth->missingProgram(platform::midi::programBankOf(programChange), program.program);
        if (!missing.isEmpty())
            throw std::runtime_error(
                (missing + QStringLiteral("; choose another instrument, or give a SoundFont that has it with --soundfont FILE"))
                    .toStdString());
        synth->send(programChange);
    }
    return synth;
}

// FluidSynth starts a voice only at the start of one of its 64-frame blocks. So that every note
// starts on its very frame, the notes are shared among synthesizers whose blocks begin where the
// notes need them (a whole millisecond is 48 frames, so notes fall on at most four places within
// a block), and their outputs are added: the voices, the reverb and the chorus are linear. A Note
// On releases a voice of the same key on its channel still sounding, as in one synthesizer; across
// synthesizers a Note Off does that.
class PhasedSynthesizers {
public:
    static constexpr std::size_t Block = 64;

    explicit PhasedSynthesizers(std::vector<ChannelProgram> programs)
        : programs_(std::move(programs))
    {
    }

    // Frames before `origin` have been handed out; every synthesizer keeps what it rendered since.
    std::size_t origin = 0;
    // The furthest any synthesizer has rendered.
    std::size_t end() const { return end_; }

    // The sum of the synthesizers from `from` (at least origin) to `to`, each rendered that far
    // first. Added in the synthesizers' order, so that the sum is the same however the
    // rendering was cut into pieces.
    void mix(std::size_t from, std::size_t to, std::vector<float>& toLeft, std::vector<float>& toRight)
    {
        renderTo(to);
        toLeft.assign(to - from, 0.0f);
        toRight.assign(to - from, 0.0f);
        for (const Phase& phase : phases_)
            for (std::size_t i = from; i < to; ++i) {
                toLeft[i - from] += phase.left[i - origin];
                toRight[i - from] += phase.right[i - origin];
            }
    }

    // Hands out the first `count` frames and lets go of them.
    void take(std::size_t count, std::vector<float>& toLeft, std::vector<float>& toRight)
    {
        mix(origin, origin + count, toLeft, toRight);
        for (Phase& phase : phases_) {
            phase.left.erase(phase.left.begin(), phase.left.begin() + static_cast<std::ptrdiff_t>(count));
            phase.right.erase(phase.right.begin(), phase.right.begin() + static_cast<std::ptrdiff_t>(count));
        }
        origin += count;
    }

    void noteOn(std::size_t frame, int channel, int key, int velocity)
    {
        Phase& phase = phaseFor(frame % Block);
        for (Phase& other : phases_) {
            if (&other != &phase && other.sounds(channel, key)) {
                renderTo(other, frame);
                other.synth->send(SweepNoteOff(channel, key));
                other.sounds(channel, key) = false;
            }
        }
        renderTo(phase, frame);
        phase.synth->send(SweepNoteOn(channel, key, velocity));
        phase.sounds(channel, key) = true;
    }

    void noteOff(std::size_t frame, int channel, int key)
    {
        for (Phase& phase : phases_) {
            if (phase.sounds(channel, key)) {
                renderTo(phase, frame);
                phase.synth->send(SweepNoteOff(channel, key));
                phase.sounds(channel, key) = false;
            }
        }
    }

    // Makes the synthesizer a note at `frame` will play on (loading the SoundFont).
    void prepare(std::size_t frame) { phaseFor(frame % Block); }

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
        std::array<std::array<bool, 128>, 16> sounded{};   // by channel 1..16 and key
        std::vector<float> left, right;   // its frames from origin to position

        bool& sounds(int channel, int key)
        {
            return sounded[static_cast<std::size_t>(channel - 1)][static_cast<std::size_t>(key)];
        }
    };

    Phase& phaseFor(std::size_t offset)
    {
        for (Phase& phase : phases_)
            if (phase.offset == offset)
                return phase;
        auto synth = SweepSynthesizer(programs_);
        // Frames rendered before frame 0, and left out, move its blocks to start at the offset.
        const std::size_t lead = (Block - offset) % Block;
        if (lead > 0) {
            std::vector<float> leftOut(lead), rightOut(lead);
            synth->render(leftOut.data(), rightOut.data(), static_cast<int>(lead));
        }
        phases_.push_back({offset, std::move(synth), 0, {}, {}, {}});
        Phase& phase = phases_.back();
        renderTo(phase, end());
        return phase;
    }

    void renderTo(Phase& phase, std::size_t frame)
    {
        // In pieces: a synthesizer that joins late renders all the silence before its first note.
        constexpr std::size_t Piece = 4096;
        std::vector<float> l, r;
        while (phase.position < frame) {
            const std::size_t count = std::min(frame - phase.position, Piece);
            l.resize(count);
            r.resize(count);
            phase.synth->render(l.data(), r.data(), static_cast<int>(count));
            // What was handed out already is left out: silence, the synthesizer had no note then.
            const std::size_t skip = phase.position < origin ? std::min(count, origin - phase.position) : 0;
            phase.left.insert(phase.left.end(), l.begin() + static_cast<std::ptrdiff_t>(skip), l.end());
            phase.right.insert(phase.right.end(), r.begin() + static_cast<std::ptrdiff_t>(skip), r.end());
            phase.position += count;
        }
        end_ = std::max(end_, frame);
    }

    std::vector<ChannelProgram> programs_;
    std::deque<Phase> phases_;   // a deque keeps references to its elements valid as it grows
    std::size_t end_ = 0;
};

} // namespace

struct SweepSound::Synthesizers : PhasedSynthesizers {
    using PhasedSynthesizers::PhasedSynthesizers;
};

SweepSound::SweepSound(const WaveJob& job)
    : synthesizers_(std::make_unique<Synthesizers>(job.programs))
{
    // As the live sweep: each Note On at its column's time, and a Note Off only where the notes
    // are given a length. Notes are taken in time order, Note Offs before Note Ons at one time.
    for (const ScoreNote& note : job.notes) {
        const long long on = note.column + 1;
        events_.push_back({FrameAfter(job.step, on), true, note});
        if (note.length > 0)
            events_.push_back({FrameAfter(job.step, on + note.length), false, note});
    }
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
        return a.frame != b.frame ? a.frame < b.frame : !a.on && b.on;
    });
    std::size_t end = FrameAfter(job.step, SweepColumns);
    for (const Event& event : events_)
        end = std::max(end, event.frame);
    notesEnd_ = end;
    decayEnd_ = notesEnd_ + FrameAt(MaxDecayMilliseconds);
    // The first synthesizer is made now, so that a missing SoundFont is said before any work.
    if (events_.empty())
        synthesizers_->renderTo(0);
    else
        synthesizers_->prepare(events_.front().frame);
}

SweepSound::~SweepSound() = default;

void CheckSweepSound(const std::vector<ChannelProgram>& programs)
{
    SweepSynthesizer(programs);
}

double SweepSound::progress() const
{
    // The notes take most of the time; the decay, however long, the last tenth.
    if (events_.empty() || nextEvent_ == events_.size())
        return ended_ ? 1.0 : 0.9;
    return 0.9 * static_cast<double>(nextEvent_) / static_cast<double>(events_.size());
}

void SweepSound::renderUntil(std::size_t frame)
{
    Synthesizers& synthesizers = *synthesizers_;
    while (nextEvent_ < events_.size()) {
        const Event& event = events_[nextEvent_];
        const std::size_t at = event.frame;
        if (at > frame) {
            synthesizers.renderTo(frame);
            return;
        }
        if (event.on)
            synthesizers.noteOn(at, event.note.channel, event.note.key, event.note.velocity);
        else
            synthesizers.noteOff(at, event.note.channel, event.note.key);
        ++nextEvent_;
    }
    if (synthesizers.end() < notesEnd_) {
        synthesizers.renderTo(std::min(frame, notesEnd_));
        if (synthesizers.end() < notesEnd_)
            return;
    }
    // The decay, 50 ms at a time, until a block is silent; that block is the sound's last.
    const std::size_t block = FrameAt(50);
    while (!ended_ && synthesizers.end() < frame) {
        const std::size_t from = synthesizers.end();
        std::vector<float> left, right;
        synthesizers.mix(from, from + block, left, right);
        float peak = 0;
        for (std::size_t i = 0; i < left.size(); ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        if (peak < Silence || synthesizers.end() >= decayEnd_)
            ended_ = true;
    }
}

std::size_t SweepSound::next(std::size_t frames, std::vector<float>& left, std::vector<float>& right)
{
    Synthesizers& synthesizers = *synthesizers_;
    renderUntil(synthesizers.origin + frames);
    const std::size_t count = std::min(frames, synthesizers.end() - synthesizers.origin);
    synthesizers.take(count, left, right);
    return count;
}
