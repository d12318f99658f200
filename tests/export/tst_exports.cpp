// The exported files, read back with readers of the test's own: the MIDI file's events and times,
// the WAV's note onsets and pitches, the PNG's pixels against the window's (also from the real
// binary on the command line), and that a failed export leaves no file behind.
#include "tests/platform/support/Onsets.h"
#include "tests/platform/support/VideoProbe.h"
#include "tests/support/Fixture.h"
#include "tests/support/Pitch.h"
#include "tests/support/Whenever.h"

#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/files/FileCommit.h"
#include "platform/ports/MidiService.h"
#include "platform/synth/SoftSynth.h"
#include "export/Export.h"
#include "export/ExportMidi.h"
#include "export/ExportWave.h"
#include "export/SweepSound.h"
#include "session/Session.h"
#include "app/FileDialogs.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SweepScore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

namespace {

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---- a small Standard MIDI File reader -------------------------------------------------------

struct MidiFileEvent {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;   // status and data, or FF type data for a meta event
};

struct MidiFile {
    int format = -1, tracks = -1, division = -1;
    std::vector<MidiFileEvent> events;   // of the first track, with absolute ticks
};

std::uint32_t BigEndian(const QByteArray& data, qsizetype at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | static_cast<std::uint8_t>(data[at + i]);
    return value;
}

MidiFile ReadMidiFile(const QByteArray& data)
{
    MidiFile file;
    if (data.size() < 22 || !data.startsWith("MThd") || BigEndian(data, 4, 4) != 6)
        return file;
    file.format = static_cast<int>(BigEndian(data, 8, 2));
    file.tracks = static_cast<int>(BigEndian(data, 10, 2));
    file.division = static_cast<int>(BigEndian(data, 12, 2));
    if (data.mid(14, 4) != "MTrk")
        return file;
    const qsizetype end = 22 + BigEndian(data, 18, 4);
    EXPECT_EQ(end, data.size()) << "the track's length covers the rest of the file";
    qsizetype at = 22;
    std::uint32_t tick = 0;
    const auto byte = [&]() -> std::uint8_t { return at < end ? static_cast<std::uint8_t>(data[at++]) : 0; };
    const auto variable = [&] {
        std::uint32_t value = 0;
        std::uint8_t b;
        do {
            b = byte();
            value = value << 7 | (b & 0x7F);
        } while (b & 0x80);
        return value;
    };
    while (at < end) {
        tick += variable();
        MidiFileEvent event{tick, {byte()}};
        const std::uint8_t status = event.bytes[0];
        if (status == 0xFF) {
            event.bytes.push_back(byte());
            const std::uint32_t length = variable();
            for (std::uint32_t i = 0; i < length; ++i)
                event.bytes.push_back(byte());
        } else {
            EXPECT_GE(status, 0x80) << "a status byte for every event";
            const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            for (int i = 0; i < dataBytes; ++i)
                event.bytes.push_back(byte());
        }
        file.events.push_back(event);
    }
    return file;
}

// ---- a small WAV reader and a pitch estimator -----------------------------------------------

struct Wave {
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::vector<float> left;
};

Wave ReadWave(const QByteArray& data)
{
    Wave wave;
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return wave;
    const auto little = [&data](qsizetype at, int bytes) {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<std::uint8_t>(data[at + i]);
        return value;
    };
    for (qsizetype at = 12; at + 8 <= data.size();) {
        const QByteArray id = data.mid(at, 4);
        const std::uint32_t size = little(at + 4, 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            wave.format = static_cast<int>(little(body, 2));
            wave.channels = static_cast<int>(little(body + 2, 2));
            wave.rate = static_cast<int>(little(body + 4, 4));
            wave.bits = static_cast<int>(little(body + 14, 2));
        } else if (id == "data" && wave.channels > 0) {
            const qsizetype frames = size / (2 * wave.channels);
            for (qsizetype i = 0; i < frames; ++i)
                wave.left.push_back(static_cast<std::int16_t>(little(body + i * 2 * wave.channels, 2)) / 32768.0f);
        }
        at = body + size + (size & 1);
    }
    return wave;
}

// The first 20 ms of a note struck alone at frame 0, left channel: shorter than a step, so that
// it never reaches into the next note.
std::vector<float> Strike(int key)
{
    platform::SoftSynth synth(48000);
    EXPECT_TRUE(synth.loadSoundFont(QString()));
    synth.send(0xC0 | 12 << 8);
    synth.send(0x90 | static_cast<unsigned>(key) << 8 | 100 << 16);
    std::vector<float> left(960), right(960);
    synth.render(left.data(), right.data(), 960);
    return left;
}

// Where in `sound`, within `reach` frames of `due`, `strike` fits best: the note's true start,
// whatever still rings from the notes before it.
long BestFit(const std::vector<float>& sound, std::size_t due, const std::vector<float>& strike, long reach)
{
    long best = 0;
    double bestScore = -1;
    for (long shift = -reach; shift <= reach; ++shift) {
        double dot = 0, energy = 0;
        for (std::size_t i = 0; i < strike.size(); ++i) {
            const double s = sound[static_cast<std::size_t>(static_cast<long>(due + i) + shift)];
            dot += s * strike[i];
            energy += s * s;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = shift;
        }
    }
    return best;
}

double KeyHertz(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// Counts the dialogs shown, and those hidden again before the call that opened them returned.
class DialogWatcher : public QObject {
public:
    DialogWatcher() { QApplication::instance()->installEventFilter(this); }
    ~DialogWatcher() override { QApplication::instance()->removeEventFilter(this); }
    bool returned = false;
    int shown = 0;
    int hiddenBeforeReturn = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog != nullptr && dialog->isWindow()) {
            if (event->type() == QEvent::Show)
                ++shown;
            else if (event->type() == QEvent::Hide && !returned)
                ++hiddenBeforeReturn;
        }
        return false;
    }
};

class ExportTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(folder.isValid());
    }
    QString path(const QString& name) const { return folder.filePath(name); }
    void Triangle()
    {
        click(Qt::LeftButton, 250, 20);
        click(Qt::LeftButton, 20, 480);
        click(Qt::LeftButton, 480, 480);
        clickButton(form->ButtonRun);
        clickButton(form->ButtonRun);
    }
    QStringList FilesLeft() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir folder;
};

TEST_F(ExportTest, TheMidiFileHoldsTheNotesTheSweepSendsAtTheirTimes)
{
    Triangle();
    constexpr int Row = 300;
    // The keys a live sweep sends, through the recording MIDI device.
    StepDelay = 1;
    click(Qt::RightButton, 5, Row);
    std::vector<int> liveKeys;
    for (const MidiEvent& event : RecordedMidi())
        if ((event.word & 0xF0) == 0x90)
            liveKeys.push_back(static_cast<int>(event.word >> 8 & 0x7F));
    ASSERT_GT(liveKeys.size(), 20u);

    for (const int step : {30, 45, 150}) {
        SCOPED_TRACE(step);
        const MidiFile file = ReadMidiFile(SweepMidiFile(Row, step));
        EXPECT_EQ(file.format, 0);
        EXPECT_EQ(file.tracks, 1);
        EXPECT_EQ(file.division, 500) << "ticks a quarter note";
        ASSERT_GE(file.events.size(), 4u);

        // Tempo 500,000 us a quarter note: a tick is 1 ms.
        std::uint32_t tempo = 0;
        bool named = false;
        std::vector<int> keys;
        std::vector<std::uint32_t> onTicks;
        std::map<int, std::uint32_t> sounding;   // key -> Note On tick
        for (std::size_t i = 0; i < file.events.size(); ++i) {
            const MidiFileEvent& event = file.events[i];
            const std::uint8_t status = event.bytes[0];
            if (status == 0xFF && event.bytes[1] == 0x51) {
                EXPECT_EQ(event.tick, 0u);
                tempo = event.bytes[2] << 16 | event.bytes[3] << 8 | event.bytes[4];
            } else if (status == 0xFF && event.bytes[1] == 0x03) {
                named = event.bytes.size() > 2;
            } else if (status == 0xFF && event.bytes[1] == 0x2F) {
                EXPECT_EQ(i, file.events.size() - 1) << "End of Track comes last";
                EXPECT_EQ(event.tick, 501u * step) << "one step after the last column";
            } else if (status == 0xC0) {
                EXPECT_EQ(event.tick, 0u);
                EXPECT_EQ(event.bytes[1], 12) << "the marimba";
                EXPECT_TRUE(keys.empty()) << "before any note";
            } else if (status == 0x90) {
                EXPECT_EQ(event.bytes[2], 100) << "velocity";
                EXPECT_EQ(event.tick % step, 0u);
                EXPECT_FALSE(sounding.count(event.bytes[1])) << "a key ends before it sounds again";
                keys.push_back(event.bytes[1]);
                onTicks.push_back(event.tick);
                sounding[event.bytes[1]] = event.tick;
            } else if (status == 0x80) {
                ASSERT_TRUE(sounding.count(event.bytes[1]));
                EXPECT_EQ(event.tick, sounding[event.bytes[1]] + step) << "one step long";
                sounding.erase(event.bytes[1]);
            } else {
                ADD_FAILURE() << "unexpected status " << int(status);
            }
        }
        EXPECT_TRUE(sounding.empty()) << "every note ends";
        EXPECT_EQ(tempo, 500000u);
        EXPECT_TRUE(named);
        EXPECT_EQ(keys, liveKeys);
        // Column x sounds at (x + 1) steps: the columns with hits, from the grid itself.
        std::vector<std::uint32_t> expectedTicks;
        for (int x = 0; x < 500; ++x)
            if (HitGrid[x][Row] != 0)
                expectedTicks.push_back(static_cast<std::uint32_t>(x + 1) * step);
        EXPECT_EQ(onTicks, expectedTicks);
    }
}

TEST_F(ExportTest, TheMidiFileFollowsTheSoundOptions)
{
    Triangle();
    constexpr int Row = 300;
    constexpr int Step = 30;
    SoundOptions options;
    options.instrument = 40;
    options.channel = 2;
    options.noteLength = 3;
    options.scale = Scale::Major;
    ChangeSound(options);

    const MidiFile file = ReadMidiFile(SweepMidiFile(Row, Step));
    std::vector<int> keys;
    std::map<int, std::uint32_t> sounding;
    int fullLength = 0;
    bool programmed = false;
    for (const MidiFileEvent& event : file.events) {
        const std::uint8_t status = event.bytes[0];
        if (status == 0xFF)
            continue;
        ASSERT_EQ(status & 0x0F, 1) << "channel 2";
        if ((status & 0xF0) == 0xC0) {
            programmed = event.bytes[1] == 40 && event.tick == 0;
        } else if ((status & 0xF0) == 0x90) {
            keys.push_back(event.bytes[1]);
            sounding[event.bytes[1]] = event.tick;
        } else if ((status & 0xF0) == 0x80) {
            ASSERT_TRUE(sounding.count(event.bytes[1]));
            const std::uint32_t length = event.tick - sounding[event.bytes[1]];
            // Three steps, or less where the key is struck again before.
            EXPECT_TRUE(length > 0 && length <= 3 * Step && length % Step == 0) << length;
            fullLength += length == 3 * Step;
            sounding.erase(event.bytes[1]);
        }
    }
    EXPECT_TRUE(programmed) << "Program Change to 40 at time 0";
    EXPECT_TRUE(sounding.empty()) << "every note ends";
    EXPECT_GT(fullLength, 0);
    std::vector<int> scored;
    for (const ScoreNote& note : SweepScore(Row, Sound))
        scored.push_back(note.key);
    EXPECT_EQ(keys, scored);
    for (const int key : keys)
        EXPECT_TRUE(std::set<int>({0, 2, 4, 5, 7, 9, 11}).count(key % 12)) << key << " is on the C major scale";
}

// With a tempo the files keep its grid: the MIDI file's Set Tempo is the sweep's BPM and each
// column's note sits on its step's tick; the WAV strikes each note within 8 frames of its step's
// frame, counted from the start (a sixteenth at 97.3 BPM is 7,399.79 frames: a rounded step would
// drift 100 frames over the sweep).
TEST_F(ExportTest, InBeatsTheFilesKeepTheTemposGrid)
{
    Triangle();
    constexpr int Row = 300;
    SoundOptions options;
    options.tempoTenths = 973;
    options.stepNote = StepNote::SixteenthTriplet;
    ChangeSound(options);
    const MidiFile file = ReadMidiFile(SweepMidiFile(Row, 30));
    EXPECT_EQ(file.division, 480) << "ticks a quarter note";
    std::uint32_t tempo = 0;
    std::vector<std::uint32_t> onTicks;
    for (const MidiFileEvent& event : file.events) {
        if (event.bytes[0] == 0xFF && event.bytes[1] == 0x51)
            tempo = event.bytes[2] << 16 | event.bytes[3] << 8 | event.bytes[4];
        else if ((event.bytes[0] & 0xF0) == 0x90)
            onTicks.push_back(event.tick);
        else if (event.bytes[0] == 0xFF && event.bytes[1] == 0x2F) {
            EXPECT_EQ(event.tick, 501u * 80) << "one step after the last column";
        }
    }
    EXPECT_EQ(tempo, 616650u) << "60,000,000 / 97.3 microseconds a quarter";
    std::vector<std::uint32_t> expectedTicks;
    for (int x = 0; x < 500; ++x)
        if (HitGrid[x][Row] != 0)
            expectedTicks.push_back(static_cast<std::uint32_t>(x + 1) * 80);   // 480 / 6 a triplet sixteenth
    EXPECT_EQ(onTicks, expectedTicks);

    if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
        GTEST_SKIP() << "install fluid-soundfont-gm to hear the export";
    constexpr int WaveRow = 250;
    for (int x = 0; x < 500; ++x)
        HitGrid[x][WaveRow] = 0;
    const std::vector<std::pair<int, int>> notes = {{10, 82}, {250, 58}, {498, 35}};   // column, key
    HitGrid[10][WaveRow] = 1000;
    HitGrid[250][WaveRow] = 500;
    HitGrid[498][WaveRow] = 1;
    RecountLargestHits();
    options.stepNote = StepNote::Sixteenth;
    ChangeSound(options);
    const Wave wave = ReadWave(SweepWave(WaveRow, 30));
    for (const auto& [column, key] : notes) {
        SCOPED_TRACE(column);
        // On the nearest frame of a 16-frame grid (a third of a millisecond), counted from the start.
        const long long exact = (column + 1) * 600'000'000'000LL / (973 * 4) * 48 / 1'000'000;
        const auto due = static_cast<std::size_t>((exact + 8) / 16 * 16);
        EXPECT_EQ(BestFit(wave.left, due, Strike(key), 200), 0) << "frames late";
        EXPECT_LE(std::llabs(static_cast<long long>(due) - exact), 8);
    }
}

// A video of a session in beats, from the command line: its sweep lasts the tempo's 500 steps,
// the play head reaching each column on its step's frame, and each note's strike in its sound is
// where the WAV of the same run strikes it, on its step's point of the 16-frame grid counted from
// the start, after the encoder's priming is taken off. A triplet sixteenth at 288 BPM is
// 34.722... ms: a step rounded to whole milliseconds would be 139 ms off by the last column.
TEST_F(ExportTest, AVideoInBeatsLastsTheTemposSweepAndStrikesEachNoteOnItsStep)
{
    Triangle();
    clickButton(form->ButtonRender);
    SessionRow = 300;
    SoundOptions options;
    options.instrument = 115;   // a woodblock: each strike stands out, to the sample
    options.tempoTenths = 2880;
    options.stepNote = StepNote::SixteenthTriplet;
    ChangeSound(options);
    SaveSession(path(QStringLiteral("beats.zentrove")));
    ASSERT_TRUE(Contents(path(QStringLiteral("beats.zentrove"))).contains("\ntempo 288 1/16t\n"));
    if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
        GTEST_SKIP() << "install fluid-soundfont-gm to hear the video";

    constexpr int Fps = 30;
    QProcess zentrove;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    zentrove.setProcessEnvironment(environment);
    zentrove.start(QStringLiteral(ZENTROVE_BINARY),
                   {path(QStringLiteral("beats.zentrove")), QStringLiteral("--export"), path(QStringLiteral("beats.mid")),
                    QStringLiteral("--export"), path(QStringLiteral("beats.wav")),
                    QStringLiteral("--export"), path(QStringLiteral("beats.mp4")), QStringLiteral("--video"),
                    QStringLiteral("sweep"), QStringLiteral("--pixel-size"), QStringLiteral("2"), QStringLiteral("--fps"),
                    QString::number(Fps)});
    ASSERT_TRUE(zentrove.waitForFinished(180000));
    ASSERT_EQ(zentrove.exitCode(), 0) << zentrove.readAllStandardError().toStdString();

    // Step n ends n x 60 / (288 x 6) s after the start: n x 10^10 / 288 ns.
    const auto stepEndsNs = [](long long steps) { return steps * 10'000'000'000LL / 288; };
    const auto stepEndsSeconds = [](long long steps) { return double(steps) * 60.0 / (288.0 * 6); };
    const long long closingNs = stepEndsNs(SweepColumns);
    const long long sweepFrames = (closingNs * Fps + 999'999'999) / 1'000'000'000;

    videoprobe::Probe probe(path(QStringLiteral("beats.mp4")));
    ASSERT_TRUE(probe.ok()) << probe.error();
    // Where the play head has got to in each frame (the rightmost column of the row painted white),
    // against how many steps have ended by the frame's time; of the columns whose heat is not itself
    // that bright. Two pixels a cell, read at their middle, so that the encoder's smoothing of a line
    // one pixel high does not count.
    int frames = 0, lastHeadFrame = -1, worstColumns = 0;
    std::vector<bool> visible;
    ASSERT_TRUE(probe.forEachFrame([&](const QImage& image, double) {
        const auto white = [&image](int x) { return qGray(image.pixel(2 * x + 1, 2 * 300 + 1)) > 238; };
        if (frames == 0)
            for (int x = 0; x < GridSize; ++x)
                visible.push_back(!white(x));
        // 28.8 steps a second.
        const long long ended = std::min<long long>(SweepColumns, frames * 288LL / (10 * Fps));
        int shown = -1, expected = -1;
        for (int x = 0; x < GridSize; ++x) {
            if (visible[std::size_t(x)] && white(x))
                shown = x;
            if (visible[std::size_t(x)] && x < ended)
                expected = x;
        }
        if (frames < sweepFrames)
            worstColumns = std::max(worstColumns, std::abs(shown - expected));
        if (shown >= GridSize - 10)
            lastHeadFrame = frames;
        ++frames;
        return true;
    }));
    // A column's white blurred below the mark by the encoder shows the head a column or two behind;
    // the sweep's length is exact all the same, to the frame.
    EXPECT_LE(worstColumns, 2) << "columns between the play head shown and the steps ended";
    EXPECT_EQ(lastHeadFrame, sweepFrames - 1) << "the closing render follows the sweep's last frame";
    // Then a second of the final picture, and the last notes' decay.
    EXPECT_GE(frames, sweepFrames + Fps);
    EXPECT_LE(frames, sweepFrames + 4 * Fps);

    // The notes the sweep played, by the MIDI file of the same run: a triplet sixteenth is 80 ticks.
    std::vector<long long> steps;
    for (const MidiFileEvent& event : ReadMidiFile(Contents(path(QStringLiteral("beats.mid")))).events)
        if ((event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] != 0)
            steps.push_back(event.tick / 80);
    ASSERT_GE(steps.size(), 50u);
    const videoprobe::Audio audio = probe.audio();
    ASSERT_EQ(audio.sampleRate, 48000);
    const Wave wave = ReadWave(Contents(path(QStringLiteral("beats.wav"))));
    ASSERT_EQ(wave.rate, 48000);
    // The strikes as the onset finder marks them, in seconds from the start; and the one nearest `t`.
    std::vector<double> inVideo, inWave;
    for (const double sample : onsets::find(audio.left, audio.sampleRate))
        inVideo.push_back(audio.firstSampleTime + sample / audio.sampleRate);
    for (const double sample : onsets::find(wave.left, wave.rate))
        inWave.push_back(sample / wave.rate);
    const auto nearest = [](const std::vector<double>& heard, double t) {
        double best = 1e9;
        for (const double at : heard)
            if (std::abs(at - t) < std::abs(best - t))
                best = at;
        return best;
    };
    // The strike's attack puts the finder's mark a little after the note's first sample, the same
    // for every note of one instrument: held as the spread of (mark - grid point) over the sweep, so
    // that a drift or a step off the grid shows.
    double worstFromWave = 0, lowFromGrid = 1e9, highFromGrid = -1e9;
    std::size_t heard = 0;
    for (const long long step : steps) {
        const double exact = stepEndsSeconds(step);
        const double onGrid = double((std::llround(exact * 48000) + 8) / 16 * 16) / 48000;
        const double video = nearest(inVideo, onGrid), wav = nearest(inWave, onGrid);
        if (std::abs(video - onGrid) > 0.010 || std::abs(wav - onGrid) > 0.010)
            continue;
        ++heard;
        worstFromWave = std::max(worstFromWave, std::abs(video - wav));
        lowFromGrid = std::min(lowFromGrid, video - onGrid);
        highFromGrid = std::max(highFromGrid, video - onGrid);
    }
    EXPECT_EQ(heard, steps.size()) << "notes without a strike within 10 ms of their step";
    // The encoder's own error, as its own tests allow it.
    EXPECT_LE(worstFromWave, 0.0015) << "s between the video's strike and the WAV's";
    EXPECT_LE(highFromGrid - lowFromGrid, 0.0015) << "s of spread about the steps' grid";
    EXPECT_GE(lowFromGrid, 0.0) << "a strike before its step";
    EXPECT_LE(highFromGrid, 0.005);
    std::printf("[ measured ] video at 288 BPM in triplet sixteenths: %lld sweep frames, %d in all, the head %d columns "
                "off at most; %zu of %zu strikes within %.3f ms of the WAV's, %.3f to %.3f ms after their step's grid "
                "point\n",
                sweepFrames, frames, worstColumns, heard, steps.size(), worstFromWave * 1000, lowFromGrid * 1000,
                highFromGrid * 1000);
}

// The four corners of a square 400 wide: at halfway a jump toward a corner lands in its quarter,
// so row 300 holds vertex 3's cells left of column 200 and vertex 4's from there on.
void SquareRun()
{
    AddVertex(0, 0);
    AddVertex(400, 0);
    AddVertex(0, 400);
    AddVertex(400, 400);
    RunIterations();
}

TEST_F(ExportTest, WithVoicesByVertexTheMidiFilePlaysEachVertexOnItsChannelWithItsProgram)
{
    SquareRun();
    constexpr int Step = 30;
    SoundOptions options;
    options.voices = VoiceMode::Vertex;
    options.voice[3] = 40;
    options.noteLength = 2;
    ChangeSound(options);

    const MidiFile file = ReadMidiFile(SweepMidiFile(300, Step));
    std::vector<std::pair<int, int>> programs;   // channel, program
    std::map<std::pair<int, int>, int> sounding;  // channel and key: the Note Ons not ended yet
    int notes = 0;
    for (const MidiFileEvent& event : file.events) {
        const std::uint8_t status = event.bytes[0];
        if (status == 0xFF)
            continue;
        const int channel = (status & 0x0F) + 1;
        if ((status & 0xF0) == 0xC0) {
            EXPECT_EQ(event.tick, 0u);
            EXPECT_EQ(notes, 0) << "every Program Change comes before the notes";
            programs.emplace_back(channel, event.bytes[1]);
        } else if ((status & 0xF0) == 0x90) {
            const int column = static_cast<int>(event.tick / Step) - 1;
            ASSERT_EQ(channel, column < 200 ? 3 : 4) << "column " << column;
            ++sounding[std::make_pair(channel, int{event.bytes[1]})];
            ++notes;
        } else if ((status & 0xF0) == 0x80) {
            int& open = sounding[std::make_pair(channel, int{event.bytes[1]})];
            ASSERT_GT(open, 0) << "a Note Off on the channel of its Note On";
            --open;
        }
    }
    // Vertex 3 keeps its default voice, the vibraphone; vertex 4 plays program 40.
    EXPECT_EQ(programs, (std::vector<std::pair<int, int>>{{3, 11}, {4, 40}}));
    EXPECT_EQ(notes, static_cast<int>(SweepScore(300, Sound).size()));
    EXPECT_GT(notes, 100);
}

TEST_F(ExportTest, WithVoicesByVertexTheWavePlaysEachChannelWithItsVoice)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
        GTEST_SKIP() << "install fluid-soundfont-gm to hear the export";
    // A triangle whose third vertex is at the bottom: every landing of row 300 jumped toward it,
    // so the row by vertex is the row on vertex 3's channel in vertex 3's voice, to the byte.
    AddVertex(0, 0);
    AddVertex(400, 0);
    AddVertex(200, 400);
    RunIterations();
    SoundOptions one;
    one.channel = 3;
    one.instrument = 13;
    ChangeSound(one);
    const QByteArray xylophone = SweepWave(300, 30);
    SoundOptions byVertex;
    byVertex.voices = VoiceMode::Vertex;
    byVertex.voice[2] = 13;
    ChangeSound(byVertex);
    EXPECT_EQ(SweepWave(300, 30), xylophone);
    byVertex.voice[2] = 12;
    ChangeSound(byVertex);
    EXPECT_NE(SweepWave(300, 30), xylophone);

    // Two vertices in a row, the second on the xylophone: the row sounds as the marimba alone
    // until vertex 4's first column, then otherwise.
    form->ButtonResetClick();
    ChangeSound(SoundOptions{});
    SquareRun();
    const Wave plain = ReadWave(SweepWave(300, 30));
    byVertex.voice.fill(12);
    byVertex.voice[3] = 13;
    ChangeSound(byVertex);
    const Wave voiced = ReadWave(SweepWave(300, 30));
    const std::size_t middle = static_cast<std::size_t>(201) * 30 * 48;   // column 200's Note On
    ASSERT_GT(plain.left.size(), middle + 48000);
    ASSERT_GT(voiced.left.size(), middle + 48000);
    const auto from = [](const Wave& wave, std::size_t frame) { return wave.left.begin() + static_cast<std::ptrdiff_t>(frame); };
    EXPECT_TRUE(std::equal(from(plain, 0), from(plain, middle), from(voiced, 0)));
    EXPECT_FALSE(std::equal(from(plain, middle), from(plain, middle + 48000), from(voiced, middle)));
}

TEST_F(ExportTest, TheWaveSoundsEachNoteAtItsTimeAndPitch)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
        GTEST_SKIP() << "install fluid-soundfont-gm to hear the export";
    constexpr int Row = 250;
    constexpr int Step = 45;
    struct Note {
        int column;
        std::int32_t count;
        int key;
    };
    // The densest cell sets the scale: count * 47 / 1000 + 35.
    // Their times fall on each of the four places within FluidSynth's 64-frame blocks that a
    // 45 ms step reaches: frames 16, 48, 32 and 0 of a block.
    const std::vector<Note> notes = {{10, 1000, 82}, {80, 500, 58}, {161, 745, 70}, {239, 1, 35}};
    for (const Note& note : notes)
        HitGrid[note.column][Row] = note.count;
    RecountLargestHits();

    const Wave wave = ReadWave(SweepWave(Row, Step));
    EXPECT_EQ(wave.format, 1) << "PCM";
    EXPECT_EQ(wave.channels, 2);
    EXPECT_EQ(wave.rate, 48000);
    EXPECT_EQ(wave.bits, 16);
    const std::size_t sweepEnd = 500 * Step * 48;
    ASSERT_GE(wave.left.size(), sweepEnd) << "through the end of the sweep";
    EXPECT_LE(wave.left.size(), sweepEnd + 10 * 48000 + 48000) << "and the decay, not longer";

    for (const Note& note : notes) {
        SCOPED_TRACE(note.key);
        const std::size_t due = static_cast<std::size_t>(note.column + 1) * Step * 48;
        const long late = BestFit(wave.left, due, Strike(note.key), 200);
        EXPECT_EQ(late, 0) << "frames late";
        const std::size_t onset = due;
        const double hertz = EstimatePitch(wave.left, onset + 48 * 50, 48000);
        EXPECT_NEAR(12 * std::log2(hertz / KeyHertz(note.key)), 0.0, 0.5) << hertz << " Hz";
    }
    float silence = 0;
    for (std::size_t i = 0; i < 11 * Step * 48; ++i)
        silence = std::max(silence, std::fabs(wave.left[i]));
    EXPECT_LE(silence, 1 / 32768.0f) << "nothing before the first note but the reverb's least bit";
}

// The whole sound of `job`, taken `piece` frames at a time, as the WAV export (a quarter second)
// and a video (its frame's share) take it.
std::vector<float> SoundOf(const WaveJob& job, std::size_t piece)
{
    SweepSound sound(job);
    std::vector<float> all, left, right;
    while (const std::size_t count = sound.next(piece, left, right)) {
        EXPECT_LE(count, piece);
        for (std::size_t i = 0; i < count; ++i) {
            all.push_back(left[i]);
            all.push_back(right[i]);
        }
    }
    return all;
}

TEST_F(ExportTest, TheSweepsSoundIsOneSynthesizersAtOnePlaceAndTheSameHoweverItIsTaken)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
        GTEST_SKIP() << "install fluid-soundfont-gm to hear the export";
    // Notes on every other column, some with lengths, a key struck again while it sounds.
    std::vector<ScoreNote> notes;
    for (int column = 0; column < 120; column += 2)
        notes.push_back({column, 40 + column % 24, 60 + column % 50, column % 6 == 0 ? 3 : 0, 1 + column / 60});
    const std::vector<ChannelProgram> programs = {{1, 12}, {2, 0}};

    // At 60 ms every note starts a FluidSynth block: the sound is one synthesizer's, played
    // each message at its frame.
    const WaveJob single{notes, StepLengthOf(60, SoundOptions{}), programs};
    const std::vector<float> whole = SoundOf(single, SweepSound::Rate / 4);
    platform::SoftSynth synth(SweepSound::Rate);
    ASSERT_TRUE(synth.loadSoundFont(QString()));
    for (const ChannelProgram& program : programs)
        synth.send(SweepProgramChange(program.channel, program.program));
    struct Message {
        std::size_t frame;
        platform::MidiWord word;
    };
    std::vector<Message> messages;
    for (const ScoreNote& note : notes) {
        const std::size_t on = static_cast<std::size_t>(note.column + 1) * 60 * 48;
        messages.push_back({on, SweepNoteOn(note.channel, note.key, note.velocity)});
        if (note.length > 0)
            messages.push_back({on + static_cast<std::size_t>(note.length) * 60 * 48, SweepNoteOff(note.channel, note.key)});
    }
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.frame < b.frame; });
    std::vector<float> left(whole.size() / 2), right(whole.size() / 2);
    std::size_t at = 0;
    for (const Message& message : messages) {
        synth.render(left.data() + at, right.data() + at, static_cast<int>(message.frame - at));
        at = message.frame;
        synth.send(message.word);
    }
    synth.render(left.data() + at, right.data() + at, static_cast<int>(left.size() - at));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        differing += whole[2 * i] != left[i] || whole[2 * i + 1] != right[i];
    EXPECT_EQ(differing, 0u) << "of " << left.size() << " frames";

    // Whatever the pieces, the same samples: at one place, two (30 ms) and four (45 ms).
    for (const int step : {60, 30, 45}) {
        SCOPED_TRACE(step);
        const WaveJob job{notes, StepLengthOf(step, SoundOptions{}), programs};
        const std::vector<float> quarters = step == 60 ? whole : SoundOf(job, SweepSound::Rate / 4);
        EXPECT_EQ(SoundOf(job, 1601), quarters) << "in pieces of 1,601 frames";
        EXPECT_EQ(SoundOf(job, 10 * SweepSound::Rate), quarters);
    }
}

TEST_F(ExportTest, AFailedExportLeavesNoFileAndNoChangedFile)
{
    Triangle();
    QFile old(path(QStringLiteral("old.png")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old picture");
    old.close();

    struct Case {
        const char* name;
        std::vector<ExportTarget> targets;
        int row;
        std::function<void()> before;
        const char* message;   // the end of the error's text
    };
    const QString missing = path(QStringLiteral("no such folder/x.png"));
    const std::vector<Case> cases = {
        {"a sweep with no row", {{path(QStringLiteral("a.png")), ExportKind::Png}, {path(QStringLiteral("b.mid")), ExportKind::Midi}},
         -1, [] {}, "b.mid: no row to play: say which"},
        {"a file that cannot be written after one that can",
         {{path(QStringLiteral("old.png")), ExportKind::Png}, {path(QStringLiteral("c.mid")), ExportKind::Midi}, {missing, ExportKind::Png}},
         300, [] {}, "x.png: cannot be written (No such file or directory)"},
        {"an empty grid", {{path(QStringLiteral("d.wav")), ExportKind::Wave}}, 300, [this] { clickButton(form->ButtonReset); },
         "d.wav: nothing has been run since the start or the last Reset, so there is no sweep to play (it would fail with \"Division by zero\")"},
        {"no SoundFont", {{path(QStringLiteral("old.png")), ExportKind::Png}, {path(QStringLiteral("e.wav")), ExportKind::Wave}}, 300,
         [this] {
             clickButton(form->ButtonRun);
             platform::setSoundFont(path(QStringLiteral("missing.sf2")));
         },
         "install the package fluid-soundfont-gm or give a SoundFont with --soundfont FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        try {
            ExportFiles(c.targets, c.row, 60, QStringLiteral("say which"));
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).endsWith(QLatin1String(c.message))) << error.what();
        }
        EXPECT_EQ(FilesLeft(), QStringList{QStringLiteral("old.png")});
        EXPECT_EQ(Contents(path(QStringLiteral("old.png"))), "the old picture");
    }
    platform::setSoundFont(QString());
}

TEST_F(ExportTest, TheExportedPngIsTheWindowsAreaAlsoFromTheCommandLine)
{
    const QString binary = QStringLiteral(ZENTROVE_BINARY);
    struct Case {
        const char* name;
        std::function<void()> clicks;
    };
    const std::vector<Case> cases = {
        {"the red plot with vertices on the frame",
         [this] {
             click(Qt::LeftButton, 0, 0);
             click(Qt::LeftButton, 499, 0);
             click(Qt::LeftButton, 0, 499);
             clickButton(form->ButtonRun);
         }},
        {"a heat map after a Reset", [this] {
             Triangle();
             clickButton(form->ButtonReset);
             click(Qt::LeftButton, 400, 100);
             clickButton(form->ButtonRun);
             click(Qt::LeftButton, 100, 450);
             clickButton(form->ButtonRun);
             clickButton(form->ButtonRender);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.clicks();
        const QImage window = form->PaintBox1->image().copy();
        ExportFiles({{path(QStringLiteral("here.png")), ExportKind::Png}}, -1, 60, {});
        EXPECT_EQ(QImage(path(QStringLiteral("here.png"))).convertToFormat(QImage::Format_RGB32), window);

        SaveSession(path(QStringLiteral("clicks.zentrove")));
        QProcess zentrove;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        zentrove.setProcessEnvironment(environment);
        zentrove.start(binary, {path(QStringLiteral("clicks.zentrove")), QStringLiteral("--export"), path(QStringLiteral("there.png"))});
        ASSERT_TRUE(zentrove.waitForFinished(60000));
        EXPECT_EQ(zentrove.exitCode(), 0);
        EXPECT_EQ(zentrove.readAllStandardError(), QByteArray());
        EXPECT_EQ(QImage(path(QStringLiteral("there.png"))).convertToFormat(QImage::Format_RGB32), window);
        TearDown();
    }
    SetUp();
}

// The libraries the real binary loaded for one command-line export, as the dynamic loader names
// them (LD_DEBUG into a file of the test's own, so that standard error stays the program's).
QString LibrariesLoadedBy(const QStringList& arguments, const QString& logBase, QByteArray* stderrText)
{
    QProcess zentrove;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), logBase);
    zentrove.setProcessEnvironment(environment);
    zentrove.start(QStringLiteral(ZENTROVE_BINARY), arguments);
    EXPECT_TRUE(zentrove.waitForStarted());
    const qint64 pid = zentrove.processId();
    EXPECT_TRUE(zentrove.waitForFinished(60000));
    *stderrText = zentrove.readAllStandardError();
    EXPECT_EQ(zentrove.exitCode(), 0) << stderrText->toStdString();
    QFile log(logBase + QLatin1Char('.') + QString::number(pid));
    EXPECT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    return QString::fromUtf8(log.readAll());
}

TEST_F(ExportTest, APngOrMidiExportLoadsNoSoundOrVideoLibraryAndAWaveLoadsTheSoundModule)
{
    Triangle();
    clickButton(form->ButtonRender);
    SaveSession(path(QStringLiteral("triangle.zentrove")));
    const QStringList soundAndVideo = {QStringLiteral("zentrove-sound.so"), QStringLiteral("libfluidsynth"),
                                       QStringLiteral("libjack"),          QStringLiteral("libasound"),
                                       QStringLiteral("libpulse"),         QStringLiteral("librtmidi"),
                                       QStringLiteral("zentrove-video.so"), QStringLiteral("libavcodec")};
    QByteArray said;
    const QString quiet = LibrariesLoadedBy({path(QStringLiteral("triangle.zentrove")), QStringLiteral("--export"),
                                             path(QStringLiteral("t.png")), QStringLiteral("--export"), path(QStringLiteral("t.mid")),
                                             QStringLiteral("--row"), QStringLiteral("250")},
                                            path(QStringLiteral("quiet")), &said);
    EXPECT_EQ(said, QByteArray());
    EXPECT_TRUE(quiet.contains(QLatin1String("libQt6Widgets"))) << "the log names what was loaded";
    for (const QString& library : soundAndVideo)
        EXPECT_FALSE(quiet.contains(library)) << library.toStdString();

    // The area's PNG at zlib's fastest level: the stream's header (after the IDAT chunk's name)
    // says so in its FLEVEL bits, 0.
    const QByteArray png = Contents(path(QStringLiteral("t.png")));
    const qsizetype idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    EXPECT_EQ(static_cast<unsigned char>(png[idat + 4]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(png[idat + 5]) >> 6, 0) << "zlib level 1 writes FLEVEL 0";

    const QString sounding = LibrariesLoadedBy({path(QStringLiteral("triangle.zentrove")), QStringLiteral("--export"),
                                                path(QStringLiteral("t.wav")), QStringLiteral("--row"), QStringLiteral("250")},
                                               path(QStringLiteral("sounding")), &said);
    EXPECT_EQ(said, QByteArray());
    EXPECT_TRUE(sounding.contains(QLatin1String("zentrove-sound.so")));
    EXPECT_TRUE(sounding.contains(QLatin1String("libfluidsynth")));
    EXPECT_FALSE(sounding.contains(QLatin1String("libavcodec")));
    EXPECT_GT(Contents(path(QStringLiteral("t.wav"))).size(), 44);
}

TEST_F(ExportTest, AnInstalledProgramFindsItsSoundModuleBesideItAndSaysSoInOneLineWhenItIsMissing)
{
    Triangle();
    clickButton(form->ButtonRender);
    SaveSession(path(QStringLiteral("triangle.zentrove")));
    // Outside the build tree, as installed: bin/zentrove, and the module where it looks for it.
    QTemporaryDir installed;
    ASSERT_TRUE(QDir(installed.path()).mkpath(QStringLiteral("bin")));
    const QString binary = installed.filePath(QStringLiteral("bin/zentrove"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZENTROVE_BINARY), binary));
    const QString moduleDir = QDir::cleanPath(installed.filePath(QStringLiteral("bin/" MODULE_DIR_FROM_BINDIR)));
    const auto exportTo = [&](const QString& file, QByteArray* said) {
        QProcess zentrove;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        zentrove.setProcessEnvironment(environment);
        // From a folder holding a module of the same name: the current folder is never looked in.
        zentrove.setWorkingDirectory(QFileInfo(QStringLiteral(SOUND_MODULE)).path());
        zentrove.start(binary, {path(QStringLiteral("triangle.zentrove")), QStringLiteral("--export"), path(file),
                                QStringLiteral("--row"), QStringLiteral("250")});
        EXPECT_TRUE(zentrove.waitForFinished(60000));
        *said = zentrove.readAllStandardError();
        return zentrove.exitCode();
    };

    QByteArray said;
    EXPECT_EQ(exportTo(QStringLiteral("area.png"), &said), 0) << "a PNG needs no sound";
    EXPECT_EQ(said, QByteArray());
    EXPECT_EQ(exportTo(QStringLiteral("sweep.wav"), &said), 1);
    EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("sweep.wav: no sound to render: the module ")) << said.toStdString();
    EXPECT_TRUE(said.contains((moduleDir + QStringLiteral("/zentrove-sound.so")).toUtf8())) << said.toStdString();
    EXPECT_TRUE(said.contains("reinstall Zentrove")) << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("sweep.wav"))));

    ASSERT_TRUE(QDir().mkpath(moduleDir));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOUND_MODULE), moduleDir + QStringLiteral("/zentrove-sound.so")));
    EXPECT_EQ(exportTo(QStringLiteral("sweep.wav"), &said), 0) << said.toStdString();
    EXPECT_EQ(said, QByteArray());
    EXPECT_EQ(Contents(path(QStringLiteral("sweep.wav"))), SweepWave(250, StepDelay)) << "the same sound as in here";
}

TEST_F(ExportTest, EveryDialogAndBoxOpensWithoutHoldingUpASweep)
{
    Triangle();
    StepDelay = 2;
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const auto key = [this](Qt::Key k, Qt::KeyboardModifiers modifiers) {
        return [this, k, modifiers] {
            // A dialog closed before may have left another window active.
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
            QTest::keyClick(form.get(), k, modifiers);
        };
    };
    const std::vector<Case> cases = {
        {"F1", key(Qt::Key_F1, Qt::NoModifier)},
        {"Ctrl+E", key(Qt::Key_E, Qt::ControlModifier)},
        {"the first Ctrl+S", key(Qt::Key_S, Qt::ControlModifier)},
        {"Ctrl+Shift+S", key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier)},
        {"Ctrl+O (refused while a row plays)", key(Qt::Key_O, Qt::ControlModifier)},
        {"the error box", [] { platform::Application::showError(QStringLiteral("Something went wrong")); }},
    };
    // Should a dialog run a loop of its own, it is closed after a while so that the test ends.
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    rescue.start(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedMidi().clear();
        DialogWatcher dialogs;
        bool sweepingWhenReturned = false;
        const Whenever during([] { return SweepPlaying(); }, [&] {
            c.open();
            dialogs.returned = true;
            sweepingWhenReturned = SweepPlaying();
        });
        click(Qt::RightButton, 250, 300);
        ASSERT_TRUE(during.done);
        EXPECT_EQ(dialogs.shown, 1);
        EXPECT_EQ(dialogs.hiddenBeforeReturn, 0) << "the key returned only once its dialog had closed";
        EXPECT_TRUE(sweepingWhenReturned);
        const auto notes = std::count_if(RecordedMidi().begin(), RecordedMidi().end(),
                                         [](const MidiEvent& e) { return (e.word & 0xF0) == 0x90; });
        EXPECT_EQ(notes, static_cast<long>(SweepScore(300, Sound).size())) << "the sweep played on to its end";
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
        QTest::qWait(20);
    }
}

TEST_F(ExportTest, AWaveExportFromTheWindowRendersBesideItAndCancelLeavesNoFile)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
        GTEST_SKIP() << "install fluid-soundfont-gm to hear the export";
    Triangle();
    SessionRow = 300;
    StepDelay = 30;

    const auto finish = [](QObject* job) {
        const QPointer<QObject> watched(job);
        for (int waited = 0; watched && waited < 20000; waited += 10)
            QTest::qWait(10);
        return watched.isNull();
    };
    QObject* job = ExportFromWindow(path(QStringLiteral("row.wav")), ExportKind::Wave);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(FilesLeft().isEmpty()) << "the file appears whole at the end";
    ASSERT_TRUE(finish(job));
    EXPECT_EQ(Contents(path(QStringLiteral("row.wav"))), SweepWave(300, 30));

    job = ExportFromWindow(path(QStringLiteral("cancelled.wav")), ExportKind::Wave);
    ASSERT_NE(job, nullptr);
    auto* progress = job->parent()->findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    progress->cancel();
    ASSERT_TRUE(finish(job));
    EXPECT_EQ(FilesLeft(), QStringList{QStringLiteral("row.wav")}) << "a cancelled export leaves no file";
    EXPECT_TRUE(errors->boxes.empty());
}

// Ctrl+E's video is made by the program on its command line, beside the window, which goes on
// taking clicks meanwhile; the file appears whole at the end, and Cancel leaves none.
TEST_F(ExportTest, AVideoFromTheWindowIsMadeBesideItAndCancelLeavesNoFile)
{
    qputenv("ZENTROVE_EXECUTABLE", ZENTROVE_BINARY);
    Triangle();
    clickButton(form->ButtonRender);
    form->TrackBarSpeed->setValue(2);
    SessionRow = 300;   // as a right press there would leave it: its sweep is in the video too
    const auto finish = [](QObject* job) {
        const QPointer<QObject> watched(job);
        for (int waited = 0; watched && waited < 120000; waited += 10)
            QTest::qWait(10);
        return watched.isNull();
    };
    QObject* job = ExportFromWindow(path(QStringLiteral("clip.webm")), ExportKind::Video);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(FilesLeft().isEmpty()) << "the file appears whole at the end";
    const int vertices = VertexCount;
    click(Qt::LeftButton, 100, 100);
    EXPECT_EQ(VertexCount, vertices + 1) << "the window goes on while the video is made";
    ASSERT_TRUE(finish(job));
    EXPECT_TRUE(errors->boxes.empty()) << (errors->boxes.empty() ? std::string() : errors->boxes[0].text.toStdString());
    EXPECT_TRUE(Contents(path(QStringLiteral("clip.webm"))).startsWith("\x1A\x45\xDF\xA3")) << "a WebM file";

    form->TrackBarSpeed->setValue(10);   // a long sweep: still being made when Cancel comes
    job = ExportFromWindow(path(QStringLiteral("cancelled.mp4")), ExportKind::Video);
    ASSERT_NE(job, nullptr);
    QTest::qWait(500);
    auto* progress = job->parent()->findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    progress->cancel();
    ASSERT_TRUE(finish(job));
    EXPECT_EQ(FilesLeft(), QStringList{QStringLiteral("clip.webm")}) << "a cancelled video leaves no file";
    EXPECT_TRUE(errors->boxes.empty());
    qunsetenv("ZENTROVE_EXECUTABLE");
}

TEST_F(ExportTest, AnExportToALinkWritesTheLinksFileAndKeepsTheLink)
{
    Triangle();
    QFile old(path(QStringLiteral("real.png")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old picture");
    old.close();
    ASSERT_TRUE(QFile::link(QStringLiteral("real.png"), path(QStringLiteral("link.png"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("link.png")), path(QStringLiteral("link-to-link.png"))));

    ExportFiles({{path(QStringLiteral("link-to-link.png")), ExportKind::Png}}, -1, 60, QString());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link.png"))).isSymLink());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link-to-link.png"))).isSymLink());
    EXPECT_EQ(Contents(path(QStringLiteral("real.png"))), DrawingAreaPng());
    EXPECT_EQ(FilesLeft().size(), 3);
}

// A commit that fails after it has replaced a file: the file gets its old contents back where the
// file system can keep an anonymous copy of it, and where it cannot, the message says so.
TEST_F(ExportTest, AFailedCommitPutsBackWhatItReplacedOrSaysThatItCouldNot)
{
    struct Case {
        const char* name;
        bool links;
        QByteArray kept;      // what a.png holds afterwards
        const char* message;  // the end of the error's text
    };
    const std::vector<Case> cases = {
        {"with anonymous files", true, "old", "b.png: cannot be written (Is a directory); no file was changed"},
        {"without", false, "new", "already had the new contents and could not be given back the old (the file system "
                                  "keeps no anonymous copy)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.png"));
        const QString b = dir.filePath(QStringLiteral("b.png"));
        QFile file(a);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
        file.close();
        platform::imitateFileSystemWithoutLinks(!c.links);
        QString error;
        {
            platform::PendingFile second(b);
            ASSERT_TRUE(second.open());
            second.write("new");
            // The second target turns into a folder while its file was being made.
            ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("b.png/inside")));
            EXPECT_FALSE(platform::writeFilesAtomically({{a, "new", nullptr}, {b, {}, &second}}, &error));
        }
        platform::imitateFileSystemWithoutLinks(false);
        EXPECT_TRUE(error.endsWith(QLatin1String(c.message))) << error.toStdString();
        EXPECT_EQ(Contents(a), c.kept);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));
    }
}

// A process killed at its commits, the moment a hidden name appears in the folder (seen by
// inotify) or at random, leaves each file old or new and whole, never a second name of an old file,
// and at most one hidden name (one per file being written where the file system has no anonymous
// files); the next commit there removes what the killed processes left, and nothing of a user's
// however like its name.
TEST_F(ExportTest, AKilledCommitLeavesEachFileOldOrNewAndNoStrayFile)
{
    struct Mode {
        const char* name;
        int hiddenAtMost;
    };
    for (const Mode& mode : {Mode{"anonymous", 1}, Mode{"hidden", 2}}) {
        SCOPED_TRACE(mode.name);
        QTemporaryDir dir;
        const QByteArray watched = QFile::encodeName(dir.path());
        std::mt19937 random(7);
        int leftBehind = 0;
        int mixed = 0;
        for (int kill = 0; kill < 40; ++kill) {
            const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, watched.constData(), IN_CREATE | IN_MOVED_TO), 0);
            QProcess loop;
            loop.start(QStringLiteral(COMMIT_LOOP_BINARY), {dir.path(), QString::fromLatin1(mode.name)});
            ASSERT_TRUE(loop.waitForStarted());
            // Half the kills at a hidden name's appearance (the n-th, n at random), half at a random moment.
            const bool atCommit = kill % 2 == 0;
            if (atCommit) {
                const int wanted = 1 + static_cast<int>(random() % 6);
                int seen = 0;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (seen < wanted && std::chrono::steady_clock::now() < deadline) {
                    alignas(inotify_event) char events[4096];
                    const ssize_t got = ::read(watch, events, sizeof events);
                    for (ssize_t at = 0; at < got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                        if (event->len > 0 && platform::isHiddenName(QString::fromLocal8Bit(event->name)))
                            ++seen;
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    }
                }
                ASSERT_GE(seen, wanted) << "no commit seen";
            } else {
                QTest::qWait(5 + static_cast<int>(random() % 40));
            }
            ::kill(static_cast<pid_t>(loop.processId()), SIGKILL);
            ::close(watch);
            ASSERT_TRUE(loop.waitForFinished());
            ASSERT_EQ(loop.exitStatus(), QProcess::CrashExit) << loop.readAllStandardError().toStdString();

            std::set<ino_t> targets;
            std::set<QByteArray> versions;
            std::vector<struct stat> hidden;
            for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                struct stat status {};
                ASSERT_EQ(::lstat(QFile::encodeName(dir.filePath(name)).constData(), &status), 0);
                EXPECT_EQ(status.st_nlink, 1u) << name.toStdString() << " has a second name";
                if (platform::isHiddenName(name)) {
                    hidden.push_back(status);
                    continue;
                }
                ASSERT_TRUE(name == QLatin1String("a.png") || name == QLatin1String("b.mid")) << name.toStdString();
                targets.insert(status.st_ino);
                const QList<QByteArray> lines = Contents(dir.filePath(name)).split('\n');
                ASSERT_EQ(lines.size(), 4097) << name.toStdString() << " is not whole";
                EXPECT_EQ(lines.count(lines.front()), 4096) << name.toStdString() << " mixes two versions";
                versions.insert(lines.front());
            }
            EXPECT_LE(static_cast<int>(hidden.size()), mode.hiddenAtMost);
            for (const struct stat& status : hidden)
                EXPECT_EQ(targets.count(status.st_ino), 0u) << "a hidden name of a file in use";
            leftBehind += hidden.empty() ? 0 : 1;
            mixed += versions.size() > 1 ? 1 : 0;
        }
        // What the README says a kill in the last moment can leave, as seen here.
        std::cout << mode.name << ": of 40 kills, " << leftBehind << " left a hidden file, " << mixed
                  << " one file new and the other old" << std::endl;

        // Names like the hidden ones that are not provably a killed process's own: a user's files.
        const QString mine = dir.filePath(QStringLiteral("keep.txt"));
        QFile file(mine);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a user's notes");
        file.close();
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(mine).constData(), &status), 0);
        const QString linked = QStringLiteral(".zentrove-999999-1-%1.tmp").arg(status.st_ino);
        ASSERT_EQ(::link(QFile::encodeName(mine).constData(), QFile::encodeName(dir.filePath(linked)).constData()), 0);
        const QStringList users = {QStringLiteral(".zentrove-999999-notes.txt"), QStringLiteral(".zentrove-999999-0-a.png"),
                                   QStringLiteral(".zentrove-999999-1-12345.tmp"), QStringLiteral(".zentrove-999999-1-new7.tmp")};
        for (const QString& name : users) {
            QFile like(dir.filePath(name));
            ASSERT_TRUE(like.open(QIODevice::WriteOnly));
            like.write("a user's file");
        }
        QString error;
        ASSERT_TRUE(platform::writeFilesAtomically({{dir.filePath(QStringLiteral("c.png")), "c", nullptr}}, &error));
        QStringList left = QDir(dir.path()).entryList({QStringLiteral(".zentrove-*")}, QDir::Files | QDir::Hidden);
        QStringList expected = users;
        expected << linked;
        left.sort();
        expected.sort();
        EXPECT_EQ(left, expected) << "the killed processes' leftovers are removed, and only they";
    }
}

} // namespace

// What is not a regular file is neither read as a session nor replaced by an export, whatever a
// link makes it look like; the program answers at once, and nothing it names is changed.
TEST_F(ExportTest, WhatIsNotARegularFileIsNeitherReadNorReplaced)
{
    Triangle();
    const QString fifo = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, path(QStringLiteral("pipe.zentrove"))));
    ASSERT_TRUE(QFile::link(fifo, path(QStringLiteral("pipe.png"))));
    QFile twice(path(QStringLiteral("twice.png")));
    ASSERT_TRUE(twice.open(QIODevice::WriteOnly));
    twice.write("the old picture");
    twice.close();
    ASSERT_EQ(::link(QFile::encodeName(twice.fileName()).constData(), QFile::encodeName(path(QStringLiteral("other.png"))).constData()), 0);

    // Sessions, through the real binary: a FIFO would wait for a writer for ever.
    struct Read {
        QString session;
        const char* says;
    };
    for (const Read& c : {Read{path(QStringLiteral("pipe.zentrove")), "is a FIFO (named pipe), not a regular file"},
                          Read{QStringLiteral("/dev/zero"), "is a character device, not a regular file"}}) {
        QProcess zentrove;
        zentrove.start(QStringLiteral(ZENTROVE_BINARY), {c.session, QStringLiteral("--export"), path(QStringLiteral("out.png"))});
        ASSERT_TRUE(zentrove.waitForFinished(10000)) << c.session.toStdString() << ": still waiting";
        EXPECT_EQ(zentrove.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(zentrove.readAllStandardError()).contains(QLatin1String(c.says))) << c.says;
    }

    // Exports.
    struct Write {
        QString target;
        const char* says;
    };
    for (const Write& c : {Write{path(QStringLiteral("pipe.png")), "it is a FIFO (named pipe), not a regular file"},
                           Write{path(QStringLiteral("twice.png")), "it has 2 names (hard links)"}}) {
        try {
            ExportFiles({{c.target, ExportKind::Png}}, -1, 60, {});
            ADD_FAILURE() << c.target.toStdString() << " was written";
        } catch (const std::exception& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(c.says))) << error.what();
        }
    }
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO is still a FIFO";
    EXPECT_EQ(Contents(path(QStringLiteral("twice.png"))), "the old picture");
    EXPECT_EQ(Contents(path(QStringLiteral("other.png"))), "the old picture");
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out.png"))));

    // A file replaced keeps its owner and group, where the process may give them (root may).
    if (::geteuid() == 0) {
        const QString owned = path(QStringLiteral("owned.png"));
        QFile file(owned);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), 65534, 65534), 0);
        ExportFiles({{owned, ExportKind::Png}}, -1, 60, {});
        ASSERT_EQ(::stat(QFile::encodeName(owned).constData(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
        EXPECT_EQ(Contents(owned), DrawingAreaPng());
    }
}

// Without a display that can be opened the window's start is one sentence and exit 1, never the
// toolkit's abort.
TEST(WindowStart, ADisplayThatCannotBeOpenedIsOneSentenceAndExitOne)
{
    struct Case {
        const char* variable;
        const char* value;
        const char* says;
    };
    for (const Case& c : {Case{"DISPLAY", ":987", "the display \":987\" cannot be reached"},
                          Case{"QT_QPA_PLATFORM", "bogus", "the platform \"bogus\" cannot be reached"}}) {
        QProcess zentrove;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QString::fromLatin1(c.variable), QString::fromLatin1(c.value));
        zentrove.setProcessEnvironment(environment);
        zentrove.start(QStringLiteral(ZENTROVE_BINARY), {});
        ASSERT_TRUE(zentrove.waitForFinished(20000));
        EXPECT_EQ(zentrove.exitStatus(), QProcess::NormalExit) << c.value;
        EXPECT_EQ(zentrove.exitCode(), 1) << c.value;
        const QString said = QString::fromUtf8(zentrove.readAllStandardError());
        EXPECT_EQ(said.count(u'\n'), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
    }
}

// Text from the command line reaches the terminal harmless and short, in every message: a file
// name in a write error, an unknown option echoed back.
TEST_F(ExportTest, NamesFromTheCommandLineReachTheTerminalEscapedAndShort)
{
    const QString session = path(QStringLiteral("s.zentrove"));
    QFile file(session);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("zentrove-session 1\nvertex 10 10\nrun\n");
    file.close();
    struct Case {
        const char* what;
        QStringList arguments;
        int lines;   // of the message, its last newline included
    };
    const std::vector<Case> cases = {
        {"a file name with control characters", {session, QStringLiteral("--export"), path(QStringLiteral("no\x1b[31mdir\n/x.png"))}, 1},
        // Too long for a file name: a usage error, and the pointer to --help after it.
        {"a name of 100,000 characters", {session, QStringLiteral("--export"), path(QString(100000, u'a') + QStringLiteral("/x.png"))}, 2},
        {"an unknown option that sets the title", {QStringLiteral("--\x1b]0;owned\x07")}, 2},
    };
    for (const Case& c : cases) {
        QProcess zentrove;
        zentrove.start(QStringLiteral(ZENTROVE_BINARY), c.arguments);
        ASSERT_TRUE(zentrove.waitForFinished(20000)) << c.what;
        const QByteArray said = zentrove.readAllStandardError();
        EXPECT_NE(zentrove.exitCode(), 0) << c.what;
        EXPECT_LT(said.size(), 1000) << c.what;
        EXPECT_EQ(said.count('\n'), c.lines) << c.what << ": " << said.left(300).toStdString();
        EXPECT_FALSE(std::any_of(said.begin(), said.end(), [](char b) { return (b >= 0 && b < 0x20 && b != '\n') || b == 0x7f; }))
            << c.what << ": a control character reached the terminal";
    }
}

// A file name is bytes: any name the file system takes is the name read or written, whatever its
// encoding and up to the longest the folder allows, and a message shows its bytes escaped.
TEST_F(ExportTest, AnyNameTheFileSystemTakesIsTheNameUsed)
{
    const QByteArray here = QFile::encodeName(path(QString()));
    const auto writeRaw = [&here](const QByteArray& name, const QByteArray& bytes) {
        const int descriptor = ::open((here + '/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(descriptor, 0) << name.toStdString();
        ASSERT_EQ(::write(descriptor, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(descriptor);
    };
    const QByteArray session = "zentrove-session 1\nvertex 10 10\nvertex 400 30\nvertex 200 450\nrun\n";
    writeRaw("s.zentrove", session);
    writeRaw("\xff\xfe.zentrove", session);
    const QByteArray longest = QByteArray("\xc3\xa9").repeated(125) + "x.png";   // 255 bytes
    struct Case {
        const char* what;
        QByteArray session;
        QByteArray target;
        int exit;
        const char* says;   // in the message, for a failure
    };
    const std::vector<Case> cases = {
        {"Latin-1 bytes", "s.zentrove", "\xe9t\xe9.png", 0, ""},
        {"a session named by bytes that are not UTF-8", "\xff\xfe.zentrove", "out.png", 0, ""},
        {"the longest name the folder takes", "s.zentrove", longest, 0, ""},
        {"one byte longer", "s.zentrove", "a" + longest, 1, "File name too long"},
        {"a byte that is not UTF-8 in a message", "s.zentrove", "nowhere/\xe9.png", 1, "nowhere/\\xe9.png: cannot be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The toolkit's process arguments are text: the bytes go through files and the shell.
        writeRaw("session.name", c.session);
        writeRaw("target.name", c.target);
        QProcess shell;
        shell.setWorkingDirectory(QFile::decodeName(here));
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                                QStringLiteral("exec \"$0\" \"$(cat session.name)\" --export \"$(cat target.name)\""),
                                                QStringLiteral(ZENTROVE_BINARY)});
        ASSERT_TRUE(shell.waitForFinished(20000));
        const QByteArray said = shell.readAllStandardError();
        EXPECT_EQ(shell.exitCode(), c.exit) << said.toStdString();
        struct stat status {};
        const bool written = ::stat((here + '/' + c.target).constData(), &status) == 0;
        EXPECT_EQ(written, c.exit == 0);
        if (written) {
            EXPECT_GT(status.st_size, 1000);
        }
        if (c.exit != 0) {
            EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
            EXPECT_LT(said.size(), 600) << said.toStdString();
        }
    }
    for (const QString& name : QDir(path(QString())).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(platform::isHiddenName(name)) << name.toStdString();
    // The toolkit cannot name these to remove the folder.
    for (const char* name : {"\xff\xfe.zentrove", "\xe9t\xe9.png"})
        ::unlink((here + '/' + name).constData());
}

// An export that meets a full disk says so, in the system's words, and leaves no file. The disk is
// a small file system of the test's own where it may mount one (as root, in a mount namespace of
// its own), else a limit on the size of a file, which fails the same writes with "File too large".
TEST_F(ExportTest, AFullDiskIsSaidAsSuchAndLeavesNoFile)
{
    const QString session = path(QStringLiteral("s.zentrove"));
    QFile file(session);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("zentrove-session 1\nvertex 10 10\nvertex 400 30\nvertex 200 450\nrun 3\nrender\nrow 250\n");
    file.close();
    const QString disk = path(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("mount"), QStringLiteral("-t"),
                                           QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=16k"),
                                           QStringLiteral("tmpfs"), disk});
    const bool mounts = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    const QString says = mounts ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    std::cout << (mounts ? "a full 16 KiB file system" : "a limit of 16 KiB on a file's size") << std::endl;
    for (const char* target : {"out.wav", "out.png", "out.mp4", "out.webm"}) {
        SCOPED_TRACE(target);
        QStringList arguments = {session, QStringLiteral("--export"), disk + QLatin1Char('/') + QString::fromLatin1(target)};
        if (QLatin1String(target) == QLatin1String("out.png"))
            arguments << QStringLiteral("--size") << QStringLiteral("1024");
        QString script = QStringLiteral("trap '' XFSZ; ulimit -f 32; exec \"$@\"");
        if (mounts)
            script = QStringLiteral("mount -t tmpfs -o size=16k tmpfs \"$0\" && exec \"$@\"");
        QStringList command = {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                               disk, QStringLiteral(ZENTROVE_BINARY)};
        if (!mounts)
            command.removeFirst();
        QProcess zentrove;
        zentrove.start(mounts ? QStringLiteral("unshare") : QStringLiteral("sh"), command + arguments);
        ASSERT_TRUE(zentrove.waitForFinished(60000));
        const QString said = QString::fromUtf8(zentrove.readAllStandardError());
        EXPECT_EQ(zentrove.exitCode(), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(says)) << said.toStdString();
        EXPECT_FALSE(said.contains(QLatin1String("nknown"))) << said.toStdString();
        EXPECT_TRUE(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
}
