#include "session/Export.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/Application.h"
#include "platform/FileCommit.h"
#include "platform/OutsideText.h"
#include "platform/SoftSynth.h"
#include "platform/StandardMidiFile.h"
#include "platform/Terminal.h"
#include "platform/WaveFile.h"
#include "session/Session.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/SweepScore.h"
#include "visualizer/Visualizer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTextStream>
#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <cmath>
#include <stdexcept>
#include <unistd.h>

namespace {

// On the channel of the sound options: 1 unless chosen.
constexpr int ProgramChange = 0xC0;
constexpr int NoteOn = 0x90;
constexpr int NoteOff = 0x80;
constexpr int ReleaseVelocity = 64;   // "no particular release velocity"
constexpr int WaveRate = 48000;
// After the last column the sound decays: rendered until it stays below -80 dBFS, for at most
// this long, so a SoundFont with an endless sound cannot make the file endless.
constexpr int MaxDecayMilliseconds = 10000;
constexpr float Silence = 1e-4f;

platform::MidiWord Message(int status, int data1, int data2 = 0)
{
    return static_cast<platform::MidiWord>(status | (Sound.channel - 1) | data1 << 8 | data2 << 16);
}

class ExportError : public std::runtime_error {
public:
    ExportError(const QString& path, const QString& what)
        : std::runtime_error(QStringLiteral("%1: %2").arg(platform::Escaped(path), what).toStdString())
    {
    }
};

} // namespace

std::optional<ExportKind> ExportKindOf(const QString& path)
{
    // Only the part after the last dot counts: "a.mid.PNG" is a PNG, and a name without a dot
    // matches nothing.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return ExportKind::Png;
    if (suffix == QLatin1String("mid") || suffix == QLatin1String("midi"))
        return ExportKind::Midi;
    if (suffix == QLatin1String("wav"))
        return ExportKind::Wave;
    return std::nullopt;
}

QByteArray DrawingAreaPng()
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!Form1->PaintBox1->image().save(&buffer, "PNG"))
        throw std::runtime_error("the image could not be encoded as PNG");
    return png;
}

QByteArray SweepMidiFile(int row, int stepDelay)
{
    // A tick is a millisecond: 500 ticks a quarter note at 500,000 microseconds a quarter note
    // (120 beats a minute, also what a reader assumes when it ignores the tempo).
    constexpr std::uint16_t TicksPerQuarter = 500;
    constexpr std::uint32_t MicrosecondsPerQuarter = 500000;
    const auto step = static_cast<std::uint32_t>(stepDelay);

    struct Event {
        std::uint32_t tick;
        int order;   // a Note Off goes before a Note On at the same time
        platform::MidiWord word;
    };
    std::vector<Event> events;
    for (const ScoreNote& note : SweepScore(row, Sound)) {
        // A note lasts its length, or one step where the live sweep sends no Note Off.
        const std::uint32_t on = static_cast<std::uint32_t>(note.column + 1) * step;
        const auto length = static_cast<std::uint32_t>(std::max(note.length, 1));
        events.push_back({on, 1, Message(NoteOn, note.key, note.velocity)});
        events.push_back({on + length * step, 0, Message(NoteOff, note.key, ReleaseVelocity)});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });

    std::vector<platform::TimedMidiMessage> messages{{0, Message(ProgramChange, Sound.instrument)}};
    for (const Event& event : events)
        messages.push_back({event.tick, event.word});
    const std::uint32_t lastTick = events.empty() ? 0 : events.back().tick;
    return platform::standardMidiFile(QStringLiteral("Zentrove, row %1").arg(row), TicksPerQuarter, MicrosecondsPerQuarter,
                                      messages, std::max(lastTick, static_cast<std::uint32_t>(SweepColumns + 1) * step));
}

namespace {

// FluidSynth starts a voice only at the start of one of its 64-frame blocks. So that every note
// starts on its very frame, the notes are shared among synthesizers whose blocks begin where the
// notes need them (a whole millisecond is 48 frames, so notes fall on at most four places within
// a block), and their outputs are added: the voices, the reverb and the chorus are linear. A Note
// On releases a voice of the same key still sounding, as in one synthesizer; across synthesizers
// a Note Off does that.
class PhasedSynthesizers {
public:
    static constexpr std::size_t Block = 64;

    std::vector<float> left;
    std::vector<float> right;

    void noteOn(std::size_t frame, int key, int velocity)
    {
        Phase& phase = phaseFor(frame % Block);
        for (Phase& other : phases_) {
            if (&other != &phase && other.sounded[static_cast<std::size_t>(key)]) {
                renderTo(other, frame);
                other.synth->send(Message(NoteOff, key, ReleaseVelocity));
                other.sounded[static_cast<std::size_t>(key)] = false;
            }
        }
        renderTo(phase, frame);
        phase.synth->send(Message(NoteOn, key, velocity));
        phase.sounded[static_cast<std::size_t>(key)] = true;
    }

    void noteOff(std::size_t frame, int key)
    {
        for (Phase& phase : phases_) {
            if (phase.sounded[static_cast<std::size_t>(key)]) {
                renderTo(phase, frame);
                phase.synth->send(Message(NoteOff, key, ReleaseVelocity));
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
        synth->send(Message(ProgramChange, Sound.instrument));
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

    std::deque<Phase> phases_;   // a deque keeps references to its elements valid as it grows
};

} // namespace

QByteArray SweepWave(int row, int stepDelay)
{
    PhasedSynthesizers synthesizers;
    const auto frameAt = [](long long milliseconds) { return static_cast<std::size_t>(milliseconds * WaveRate / 1000); };

    // As the live sweep: each Note On at its column's time, and a Note Off only where the notes
    // are given a length. Notes are taken in time order, Note Offs before Note Ons at one time.
    struct Event {
        long long milliseconds;
        bool on;
        ScoreNote note;
    };
    std::vector<Event> events;
    for (const ScoreNote& note : SweepScore(row, Sound)) {
        const long long on = static_cast<long long>(note.column + 1) * stepDelay;
        events.push_back({on, true, note});
        if (note.length > 0)
            events.push_back({on + static_cast<long long>(note.length) * stepDelay, false, note});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.milliseconds != b.milliseconds ? a.milliseconds < b.milliseconds : !a.on && b.on;
    });
    long long end = static_cast<long long>(SweepColumns) * stepDelay;
    for (const Event& event : events) {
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
    return wave;
}

void ExportFiles(const std::vector<ExportTarget>& targets, int row, int stepDelay, const QString& howToGiveRow,
                 const PosterRenderer& poster)
{
    std::vector<platform::FileContents> files;
    std::vector<std::unique_ptr<QTemporaryFile>> posters;
    // The files made in memory come first, so that their quick errors come before a long render.
    for (const bool posterPass : {false, true}) {
        for (const ExportTarget& target : targets) {
            const bool isPoster = target.kind == ExportKind::Png && poster;
            if (isPoster != posterPass)
                continue;
            if (target.kind != ExportKind::Png) {
                if (row < 0 || row >= GridSize)
                    throw ExportError(target.path, QStringLiteral("no row to play: %1").arg(howToGiveRow));
                if (LargestHitCount() == 0)
                    throw ExportError(target.path, QStringLiteral("nothing has been run since the start or the last Reset, so "
                                                                  "there is no sweep to play (it would fail with \"Division by zero\")"));
            }
            try {
                if (isPoster) {
                    // Rendered beside its target and renamed over it with the others, so that a
                    // poster never needs to fit in memory.
                    const QFileInfo info(target.path);
                    auto file = std::make_unique<QTemporaryFile>(info.absolutePath() + QStringLiteral("/.")
                                                                 + info.fileName() + QStringLiteral(".XXXXXX"));
                    if (!file->open())
                        throw std::runtime_error(QStringLiteral("cannot be written (%1)").arg(file->errorString()).toStdString());
                    const QString writeTo = file->fileName();
                    file->close();
                    poster(writeTo, target.path);
                    files.push_back({target.path, {}, writeTo});
                    posters.push_back(std::move(file));
                    continue;
                }
                switch (target.kind) {
                case ExportKind::Png: files.push_back({target.path, DrawingAreaPng(), {}}); break;
                case ExportKind::Midi: files.push_back({target.path, SweepMidiFile(row, stepDelay), {}}); break;
                case ExportKind::Wave: files.push_back({target.path, SweepWave(row, stepDelay), {}}); break;
                }
            } catch (const std::runtime_error& error) {
                throw ExportError(target.path, QString::fromUtf8(error.what()));
            }
        }
    }
    QString error;
    if (!platform::writeFilesAtomically(files, &error))
        throw std::runtime_error(error.toStdString());
}

int ExportFromCommandLine(const ExportRequest& request)
{
    const auto say = [](const QString& message) { platform::tellUser(("zentrove: " + message + '\n').toStdString()); };

    std::vector<ExportTarget> targets;
    for (const QString& file : request.files) {
        const std::optional<ExportKind> kind = ExportKindOf(file);
        if (!kind) {
            say(QStringLiteral("%1: unknown type of export; the name must end in .png, .mid or .wav").arg(platform::Escaped(file)));
            return 2;
        }
        targets.push_back({file, *kind});
    }
    if (request.row && (*request.row < 0 || *request.row >= GridSize)) {
        say(QStringLiteral("--row %1: a row is 0..499").arg(*request.row));
        return 2;
    }

    SessionFile session;
    try {
        session = ReadSessionFile(request.session);
    } catch (const SessionFileError& error) {
        say(error.location());
        return 1;
    }
    if (request.adjustSession)
        request.adjustSession(session);

    // The window on the offscreen platform, silent: the very drawing the user's window does.
    MidiOutputDevice = platform::NoMidiOutput;
    TForm1 form;
    bool painted = false;
    QObject::connect(&form, &platform::Form::paint, &form, [&painted] { painted = true; });
    form.show();
    QElapsedTimer waited;
    waited.start();
    while (!painted && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // A long replay shows how far it has come where a person watches; a script's log stays clean.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QElapsedTimer replaying;
    replaying.start();
    int shownPercent = -1;
    const auto progress = [&](int done, int total) {
        const int percent = done * 100 / total;
        if (!terminal || percent == shownPercent || replaying.elapsed() < 500)
            return;
        shownPercent = percent;
        platform::tellUser(QStringLiteral("\rzentrove: replaying %1: %2% of %3 Runs").arg(platform::Escaped(request.session), QString::number(percent), QString::number(total)).toStdString());
        if (done == total)
            platform::tellUser("\n");
    };
    try {
        ApplySession(session, progress);
        const int row = request.row.value_or(session.row);
        ExportFiles(targets, row, StepDelay, QStringLiteral("the session played none; give one with --row Y"),
                    request.poster);
    } catch (const std::exception& error) {
        say(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}
