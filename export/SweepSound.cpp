#include "export/SweepSound.h"

#include "export/ExportMidi.h"
#include "platform/ports/MidiService.h"
#include "platform/sound/SoundLoader.h"
#include "platform/synth/SoftSynth.h"
#include "sonifier/Sonifier.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <future>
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
    if (const QString problem = platform::soundModuleProblem(); !problem.isEmpty())
        throw std::runtime_error(QStringLiteral("no sound to render: %1").arg(problem).toStdString());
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
//
// Which synthesizer gets what, and when, follows from the notes alone, so each synthesizer's
// messages are worked out first and the synthesizers then render side by side, each on a thread,
// a second of sound at a time; what each renders does not depend on how its rendering is cut into
// pieces. (Sharing one place's notes among more synthesizers would change the sound: each has its
// own limit of voices, which a dense sweep reaches.)
constexpr std::size_t Block = 64;
constexpr std::size_t RenderAhead = WaveRate;   // frames rendered at a time, every synthesizer at once

struct Lane {
    std::size_t offset;   // its blocks start at frames offset, offset + 64, ...
    std::unique_ptr<platform::SoftSynth> synth;
    struct Message {
        std::size_t frame;
        platform::MidiWord word;
    };
    std::vector<Message> messages;   // in the order sent
    std::size_t nextMessage = 0;
    std::size_t position = 0;        // the next frame it renders
    std::vector<float> left, right;  // its latest piece, RenderAhead frames long

    // Renders up to `to`, each message sent at its frame; the piece starts at `from`.
    void renderTo(std::size_t from, std::size_t to)
    {
        while (position < to) {
            std::size_t stop = to;
            if (nextMessage < messages.size())
                stop = std::min(stop, messages[nextMessage].frame);
            if (stop > position) {
                synth->render(left.data() + (position - from), right.data() + (position - from),
                              static_cast<int>(stop - position));
                position = stop;
            }
            while (nextMessage < messages.size() && messages[nextMessage].frame == position)
                synth->send(messages[nextMessage++].word);
        }
    }
};

} // namespace

struct SweepSound::Lanes {
    std::vector<Lane> lanes;   // in the order their outputs are added

    // The sum of the lanes from `from` to `to` (at most RenderAhead frames), appended to `left`
    // and `right`. Added in the lanes' order, so that the sum is the same however the rendering
    // is cut into pieces.
    void mix(std::size_t from, std::size_t to, std::vector<float>& left, std::vector<float>& right)
    {
        std::vector<std::future<void>> others;
        for (std::size_t i = 1; i < lanes.size(); ++i)
            others.push_back(std::async(std::launch::async, [this, i, from, to] { lanes[i].renderTo(from, to); }));
        lanes[0].renderTo(from, to);
        for (std::future<void>& other : others)
            other.get();
        const std::size_t count = to - from, at = left.size();
        left.resize(at + count, 0.0f);
        right.resize(at + count, 0.0f);
        for (const Lane& lane : lanes)
            for (std::size_t i = 0; i < count; ++i) {
                left[at + i] += lane.left[i];
                right[at + i] += lane.right[i];
            }
    }
};

SweepSound::SweepSound(const WaveJob& job)
    : lanes_(std::make_unique<Lanes>())
{
    // As the live sweep: each Note On at its column's time, and a Note Off only where the notes
    // are given a length. Notes are taken in time order, Note Offs before Note Ons at one time.
    struct Event {
        std::size_t frame;
        bool on;
        ScoreNote note;
    };
    std::vector<Event> events;
    events.reserve(job.notes.size() * 2);
    for (const ScoreNote& note : job.notes) {
        const long long on = note.column + 1;
        events.push_back({FrameAfter(job.step, on), true, note});
        if (note.length > 0)
            events.push_back({FrameAfter(job.step, on + note.length), false, note});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.frame != b.frame ? a.frame < b.frame : !a.on && b.on;
    });
    std::size_t end = FrameAfter(job.step, SweepColumns);
    for (const Event& event : events)
        end = std::max(end, event.frame);
    notesEnd_ = end;
    decayEnd_ = notesEnd_ + FrameAt(MaxDecayMilliseconds);

    // The places within a block that the Note Ons fall on, in the order they first come; a sweep
    // without notes still sounds (its silence) through one synthesizer.
    std::vector<std::size_t> offsets;
    for (const Event& event : events)
        if (event.on && std::find(offsets.begin(), offsets.end(), event.frame % Block) == offsets.end())
            offsets.push_back(event.frame % Block);
    if (offsets.empty())
        offsets.push_back(0);
    std::vector<Lane>& lanes = lanes_->lanes;
    for (const std::size_t offset : offsets)
        lanes.push_back({offset, nullptr, {}, 0, 0, std::vector<float>(RenderAhead), std::vector<float>(RenderAhead)});

    // Each lane's messages; which keys sound where.
    std::vector<std::array<std::array<bool, 128>, 16>> sounding(lanes.size());
    const auto sounds = [&sounding](std::size_t lane, const ScoreNote& note) -> bool& {
        return sounding[lane][static_cast<std::size_t>(note.channel - 1)][static_cast<std::size_t>(note.key)];
    };
    for (const Event& event : events) {
        const std::size_t frame = event.frame;
        const ScoreNote& note = event.note;
        if (!event.on) {
            for (std::size_t lane = 0; lane < lanes.size(); ++lane)
                if (sounds(lane, note)) {
                    lanes[lane].messages.push_back({frame, SweepNoteOff(note.channel, note.key)});
                    sounds(lane, note) = false;
                }
            continue;
        }
        const auto playing =
            static_cast<std::size_t>(std::find(offsets.begin(), offsets.end(), frame % Block) - offsets.begin());
        for (std::size_t lane = 0; lane < lanes.size(); ++lane)
            if (lane != playing && sounds(lane, note)) {
                lanes[lane].messages.push_back({frame, SweepNoteOff(note.channel, note.key)});
                sounds(lane, note) = false;
            }
        lanes[playing].messages.push_back({frame, SweepNoteOn(note.channel, note.key, note.velocity)});
        sounds(playing, note) = true;
    }

    // The synthesizers, one after the other: FluidSynth's SoundFonts share their samples through
    // one cache, which two synthesizers loading at once would race for. A missing SoundFont or
    // instrument is said before any rendering.
    for (Lane& lane : lanes) {
        lane.synth = SweepSynthesizer(job.programs);
        // Frames rendered before frame 0, and left out, move its blocks to start at the offset.
        const std::size_t lead = (Block - lane.offset) % Block;
        if (lead > 0)
            lane.synth->render(lane.left.data(), lane.right.data(), static_cast<int>(lead));
    }
    mixLeft_.reserve(2 * RenderAhead);
    mixRight_.reserve(2 * RenderAhead);
}

SweepSound::~SweepSound() = default;

void CheckSweepSound(const std::vector<ChannelProgram>& programs)
{
    SweepSynthesizer(programs);
}

double SweepSound::progress() const
{
    // The notes take most of the time; the decay, however long, the last tenth.
    if (end_ > 0 && origin_ >= end_)
        return 1.0;
    const std::size_t rendered = mixOrigin_ + mixLeft_.size();
    return notesEnd_ == 0 ? 0.9 : 0.9 * static_cast<double>(std::min(rendered, notesEnd_)) / static_cast<double>(notesEnd_);
}

void SweepSound::renderAhead()
{
    // What was handed out is let go of first.
    const std::size_t handedOut = origin_ - mixOrigin_;
    mixLeft_.erase(mixLeft_.begin(), mixLeft_.begin() + static_cast<std::ptrdiff_t>(handedOut));
    mixRight_.erase(mixRight_.begin(), mixRight_.begin() + static_cast<std::ptrdiff_t>(handedOut));
    mixOrigin_ = origin_;

    // After the last column the sound decays, in blocks of 50 ms from the notes' end, until a
    // block stays below -80 dBFS; that block is the sound's last, as is the one that reaches the
    // longest decay.
    const std::size_t block = FrameAt(50);
    const std::size_t lastBlockEnd = notesEnd_ + (decayEnd_ - notesEnd_ + block - 1) / block * block;
    const std::size_t from = mixOrigin_ + mixLeft_.size();
    const std::size_t to = std::min(from + RenderAhead, lastBlockEnd);
    lanes_->mix(from, to, mixLeft_, mixRight_);
    for (std::size_t frame = std::max(from, notesEnd_); frame < to; ++frame) {
        const std::size_t i = frame - mixOrigin_;
        decayPeak_ = std::max({decayPeak_, std::fabs(mixLeft_[i]), std::fabs(mixRight_[i])});
        const std::size_t blockEnd = frame + 1;
        if ((blockEnd - notesEnd_) % block == 0) {
            if (decayPeak_ < Silence || blockEnd >= decayEnd_) {
                end_ = blockEnd;
                return;
            }
            decayPeak_ = 0;
        }
    }
}

std::size_t SweepSound::next(std::size_t frames, std::vector<float>& left, std::vector<float>& right)
{
    while (end_ == 0 && mixOrigin_ + mixLeft_.size() < origin_ + frames)
        renderAhead();
    const std::size_t available = (end_ > 0 ? end_ : mixOrigin_ + mixLeft_.size()) - origin_;
    const std::size_t count = std::min(frames, available);
    const std::size_t at = origin_ - mixOrigin_;
    left.assign(mixLeft_.begin() + static_cast<std::ptrdiff_t>(at), mixLeft_.begin() + static_cast<std::ptrdiff_t>(at + count));
    right.assign(mixRight_.begin() + static_cast<std::ptrdiff_t>(at), mixRight_.begin() + static_cast<std::ptrdiff_t>(at + count));
    origin_ += count;
    return count;
}
