#include "sonifier/Sonifier.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/NoteMapping.h"
#include "sonifier/StepLength.h"
#include "sonifier/StudioSync.h"
#include "visualizer/Visualizer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

std::int32_t StepDelay = 60;
std::int32_t SweepRow = 0;
std::int64_t SweepStep = 0;

namespace {

using Clock = std::chrono::steady_clock;

constexpr QRgb White = qRgb(255, 255, 255);

int SweepsPlaying = 0;
// Where a sweep that its clock stopped had got to: a Continue resumes it there.
int ColumnStoppedAt = 0;
void PlayRowFrom(int fromColumn, const std::function<void()>& rendered);
bool CloseAfterSweep = false;
// While a sweep plays, Reset also ends the notes that are sounding.
QMetaObject::Connection EndNotesOnReset;

// Counts the sweeps in progress, nested ones included, however a sweep ends. When the outermost
// ends, even with an error, no note is left sounding; a nested one leaves its notes to the sweep
// that goes on, which ends them when they fall due.
class SweepInProgress {
public:
    SweepInProgress()
    {
        if (++SweepsPlaying == 1)
            EndNotesOnReset = QObject::connect(Form1->ButtonReset, &QPushButton::clicked, Form1, &EndSoundingNotes);
    }
    ~SweepInProgress()
    {
        if (SweepsPlaying == 1)
            EndSoundingNotes();
        if (--SweepsPlaying == 0) {
            QObject::disconnect(EndNotesOnReset);
            if (CloseAfterSweep) {
                // The request is used up: a window shown again closes only when asked again.
                CloseAfterSweep = false;
                QMetaObject::invokeMethod(Form1, &QWidget::close, Qt::QueuedConnection);
            }
        }
    }
    SweepInProgress(const SweepInProgress&) = delete;
    SweepInProgress& operator=(const SweepInProgress&) = delete;
};

} // namespace

void SweepRowAt(int y, const std::function<void()>& rendered)
{
    if (y < 0 || y >= GridSize)
        return;
    // A followed clock that stands plays the row when it starts.
    if (FollowingClock() && !ClockRunning() && !SweepPlaying()) {
        ArmRow(y, rendered);
        return;
    }
    SweepRow = y;
    SonifyRow(rendered);
}

void SonifyRow(const std::function<void()>& rendered)
{
    PlayRowFrom(0, rendered);
}

void ResumeSweep(bool continued, const std::function<void()>& rendered)
{
    PlayRowFrom(continued ? ColumnStoppedAt : 0, rendered);
}

namespace {

void PlayRowFrom(int fromColumn, const std::function<void()>& rendered)
{
    RenderDensity();
    const SweepInProgress playing;
    // Counted from the end of the opening render, so the work of a column never pushes the rest of
    // the sweep late; or, following JACK's transport, from its next bar or beat once it rolls.
    SweepTimer timer;
    if (!timer.start(SweepsPlaying == 1, [] { return CloseAfterSweep; }))
        return;
    bool stopped = false;
    MidiDueTime due;
    ColumnStoppedAt = 0;
    for (int x = fromColumn; x < SweepColumns; ++x) {
        const std::optional<MidiDueTime> next = timer.next();
        if (!next) {
            // The transport or the clock stopped: the sweep ends here, its notes with it.
            stopped = true;
            if (timer.stoppedByClock())
                ColumnStoppedAt = x;
            break;
        }
        due = *next;
        ++SweepStep;
        Form1->PaintBox1->setPixel(x, SweepRow, White);
        platform::Application::processMessages();
        // A nested sweep has taken the steps in between: the step is read afresh.
        EndNotesDue(SweepStep, due);
        const std::int32_t hits = HitGrid[x][SweepRow];
        if (hits != 0)
            StartNote(ChannelForCell(x, SweepRow, Sound), NoteForCount(hits, MaxHits), VelocityForCount(hits, MaxHits, Sound),
                      Sound.noteLength, SweepStep, due);
    }
    timer.finish(stopped);
    if (stopped)
        EndSoundingNotes();
    RenderDensity();
    if (rendered)
        rendered();
    // The last notes keep their length: the outermost sweep goes on counting steps, without a
    // play head, until they have ended.
    while (!stopped && SweepsPlaying == 1 && NotesSounding()) {
        const std::optional<MidiDueTime> next = timer.next();
        if (!next)
            break;
        ++SweepStep;
        EndNotesDue(SweepStep, *next);
    }
}

} // namespace

void SetStepDelay(int sliderPosition)
{
    StepDelay = sliderPosition * DelayPerSliderStep;
}

int NoteForCount(std::int32_t count, std::int32_t max)
{
    return KeyForCount(count, max, Sound);
}

int ChannelForCell(int x, int y, const SoundOptions& options)
{
    if (options.voices == VoiceMode::One)
        return options.channel;
    // A cell with no landings plays nothing; its channel is the first vertex's.
    return VoiceChannel(VoiceOfSlot(std::max(DominantVertex(x, y), 0)));
}

void ChangeSound(const SoundOptions& options)
{
    const bool announce = ChannelPrograms(options) != ChannelPrograms(Sound);
    Sound = options;
    if (announce)
        SendProgramChange();
    NotifyOptionsChanged();
}

bool SweepPlaying()
{
    return SweepsPlaying > 0;
}

void RestoreSonifierStartState()
{
    StepDelay = 60;
    SweepRow = 0;
    SweepStep = 0;
    Sound = SoundOptions{};
    RestoreStudioStartState();
}

bool CloseAllowedNow()
{
    if (SweepsPlaying == 0)
        return true;
    CloseAfterSweep = true;
    return false;
}
