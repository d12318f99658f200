#include "sonifier/Sonifier.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/Application.h"
#include "sonifier/MidiOutput.h"
#include "visualizer/Visualizer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

std::int32_t StepDelay = 60;
std::int32_t SweepRow = 0;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NoteOn = 0x90;   // channel 1
constexpr int Velocity = 100;
constexpr int LowestKey = 35;
constexpr int KeyRange = 47;
constexpr QRgb White = qRgb(255, 255, 255);

int SweepsPlaying = 0;
bool CloseAfterSweep = false;

// Counts the sweeps in progress, nested ones included, however a sweep ends.
class SweepInProgress {
public:
    SweepInProgress() { ++SweepsPlaying; }
    ~SweepInProgress()
    {
        if (--SweepsPlaying == 0 && CloseAfterSweep) {
            // The request is used up: a window shown again closes only when asked again.
            CloseAfterSweep = false;
            QMetaObject::invokeMethod(Form1, &QWidget::close, Qt::QueuedConnection);
        }
    }
    SweepInProgress(const SweepInProgress&) = delete;
    SweepInProgress& operator=(const SweepInProgress&) = delete;
};

} // namespace

void SweepRowAt(int y)
{
    if (y < 0 || y >= GridSize)
        return;
    SweepRow = y;
    SonifyRow();
}

void SonifyRow()
{
    RenderDensity();
    const SweepInProgress playing;
    // Each column is due one delay after the one before, counted from the end of the opening
    // render, so the work of a column never pushes the rest of the sweep late.
    Clock::time_point due = Clock::now();
    for (int x = 0; x < SweepColumns; ++x) {
        const Clock::duration step = std::chrono::milliseconds(StepDelay);
        due += step;
        const Clock::time_point now = Clock::now();
        // After a nested sweep or a stall, go on from now instead of playing the missed notes
        // in a burst.
        if (now - due > step)
            due = now;
        platform::Application::waitUntil(due);
        Form1->PaintBox1->setPixel(x, SweepRow, White);
        platform::Application::processMessages();
        const std::int32_t hits = HitGrid[x][SweepRow];
        if (hits != 0)
            SendShortMessage(NoteOn, NoteForCount(hits, MaxHits), Velocity, due);
    }
    RenderDensity();
}

void SetStepDelay(int sliderPosition)
{
    StepDelay = sliderPosition * DelayPerSliderStep;
}

int NoteForCount(std::int32_t count, std::int32_t max)
{
    if (max == 0)
        throw std::domain_error("Division by zero");
    const std::int64_t key = std::int64_t{count} * KeyRange / max + LowestKey;
    // A Run during a sweep can push a count past the maximum the sweep measures against.
    return static_cast<int>(std::clamp<std::int64_t>(key, 0, 127));
}

bool CloseAllowedNow()
{
    if (SweepsPlaying == 0)
        return true;
    CloseAfterSweep = true;
    return false;
}
