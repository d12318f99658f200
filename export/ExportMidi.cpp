#include "export/ExportMidi.h"

#include "platform/files/StandardMidiFile.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/StepLength.h"
#include "sonifier/SweepScore.h"

#include <QString>
#include <algorithm>
#include <vector>

namespace {

using namespace platform::midi;

platform::MidiWord Message(int kind, int channel, int data1, int data2 = 0)
{
    return word(status(kind, channel), data1, data2);
}

} // namespace

platform::MidiWord SweepProgramChange(int channel, int instrument)
{
    return Message(ProgramChange, channel, instrument);
}

platform::MidiWord SweepNoteOn(int channel, int key, int velocity)
{
    return Message(NoteOn, channel, key, velocity);
}

platform::MidiWord SweepNoteOff(int channel, int key)
{
    return Message(NoteOff, channel, key, DefaultReleaseVelocity);
}

QByteArray SweepMidiFile(int row, int stepDelay)
{
    // Without a tempo a tick is a millisecond: 500 ticks a quarter note at 500,000 microseconds a
    // quarter note (120 beats a minute, also what a reader assumes when it ignores the tempo).
    // With one, the file's tempo is the sweep's, so that a DAW lays the steps on its grid: 480
    // ticks a quarter divide into every step's note, triplets included.
    const bool tempo = Sound.tempoTenths != 0;
    const std::uint16_t ticksPerQuarter = tempo ? 480 : 500;
    const std::uint32_t microsecondsPerQuarter = tempo ? MicrosecondsPerQuarter(Sound) : 500000;
    const auto step = tempo ? static_cast<std::uint32_t>(ticksPerQuarter / StepsPerQuarter(Sound.stepNote))
                            : static_cast<std::uint32_t>(stepDelay);

    struct Event {
        std::uint32_t tick;
        int order;   // a Note Off goes before a Note On at the same time
        platform::MidiWord word;
    };
    std::vector<Event> events;
    const std::vector<ScoreNote> score = SweepScore(row, Sound);
    for (const ScoreNote& note : score) {
        // A note lasts its length, or one step where the live sweep sends no Note Off.
        const std::uint32_t on = static_cast<std::uint32_t>(note.column + 1) * step;
        const auto length = static_cast<std::uint32_t>(std::max(note.length, 1));
        events.push_back({on, 1, SweepNoteOn(note.channel, note.key, note.velocity)});
        events.push_back({on + length * step, 0, SweepNoteOff(note.channel, note.key)});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });

    std::vector<platform::TimedMidiMessage> messages;
    for (const ChannelProgram& program : SweepPrograms(score, Sound))
        messages.push_back({0, SweepProgramChange(program.channel, program.program)});
    for (const Event& event : events)
        messages.push_back({event.tick, event.word});
    const std::uint32_t lastTick = events.empty() ? 0 : events.back().tick;
    return platform::standardMidiFile(QStringLiteral("Zentrove, row %1").arg(row), ticksPerQuarter, microsecondsPerQuarter,
                                      messages, std::max(lastTick, static_cast<std::uint32_t>(SweepColumns + 1) * step));
}
