#include "sonifier/StudioSync.h"

#include "app/Unit1.h"
#include "platform/ports/MidiService.h"
#include "platform/text/OutsideText.h"
#include "platform/text/Terminal.h"
#include "platform/ui/Application.h"
#include "sonifier/ClockFollower.h"
#include "sonifier/Sonifier.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

StudioOptions Studio;

namespace {

using Clock = SweepTimer::Clock;
using namespace platform::midi;
using namespace std::chrono_literals;

constexpr int PulsesPerQuarter = ClockPulsesPerQuarter;

// How often a waiting sweep looks at the transport: a stop or a relocation is seen this soon.
constexpr auto TransportPoll = 5ms;

// Quarter notes a step: the tempo's note, or without a tempo a sixteenth.
double QuartersPerStep()
{
    return Sound.tempoTenths != 0 ? 1.0 / StepsPerQuarter(Sound.stepNote) : 0.25;
}

int PulsesPerStep()
{
    return Sound.tempoTenths != 0 ? PulsesPerQuarter / StepsPerQuarter(Sound.stepNote) : PulsesPerQuarter / 4;
}

// The sweep's own tempo, in quarters a minute, where no timebase master gives one: the tempo's,
// or the slider's step taken as a sixteenth.
double OwnQuartersPerMinute()
{
    return Sound.tempoTenths != 0 ? Sound.tempoTenths / 10.0 : 60000.0 / (4.0 * std::max(StepDelay, 1));
}

// What the sweep needs of one look at the transport.
struct Look {
    platform::TransportPosition position;
    double framesPerQuarter;
    double quarter;   // where the transport stands, in quarters
};

Look LookAt(const platform::TransportPosition& position, std::int64_t origin)
{
    const double quartersPerMinute = position.hasBeats ? position.quartersPerMinute : OwnQuartersPerMinute();
    const double framesPerQuarter = position.rate * 60.0 / quartersPerMinute;
    const double quarter = position.hasBeats ? position.quarters : double(position.frame - origin) / framesPerQuarter;
    return {position, framesPerQuarter, quarter};
}

// The transport frame at `quarter`, and when it sounds on our clock.
MidiDueTime DueAt(const Look& look, double quarter)
{
    const std::int64_t frame = look.position.frame + std::llround((quarter - look.quarter) * look.framesPerQuarter);
    const auto at = look.position.at
                    + std::chrono::nanoseconds(std::llround(double(frame - look.position.frame) * 1e9 / look.position.rate));
    return {at, std::max<std::int64_t>(frame, 0)};
}

// Frames ahead of its frame a step is sent: the cycle under way, the next one, and room for a late
// wake-up of the window's thread.
double LeadFrames(const platform::TransportPosition& position)
{
    return 2.0 * position.period + position.rate * 0.020;
}

// The first point of a grid of `spacing` quarters, counted from `base`, at or after `earliest`.
double NextOnGrid(double base, double spacing, double earliest)
{
    return base + std::ceil((earliest - base) / spacing - 1e-9) * spacing;
}

// The followed clock, fed from the window's thread: by a timer while no sweep plays, by the
// sweep's own steps while one does.
ClockFollower Follower;
bool Following = false;
bool Running = false;
std::function<void()> ArmedRendered;
QPointer<QTimer> ClockPoll;   // the window's: it goes with the window
// Steps are sent this far ahead of the pulse they are due on, when the loop can tell its time.
constexpr int SentPulsesAhead = 1;

// Takes what the clock has sent, up to a pulse; for the sweep, the pulse's filtered time.
struct ClockNews {
    bool pulse = false;
    bool started = false;   // Start or Continue
    bool continued = false;
    bool stopped = false;
    std::int64_t pulseNs = 0;
};
std::optional<ClockNews> TakeClockNews()
{
    platform::ClockMessage message;
    if (!platform::takeClockMessage(&message))
        return std::nullopt;
    ClockNews news;
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(message.at.time_since_epoch()).count();
    switch (message.status) {
    case TimingClock:
        news.pulse = true;
        news.pulseNs = Follower.pulse(ns);
        break;
    case ClockStart:
    case ClockContinue:
        Follower.restart();
        Running = true;
        news.started = true;
        news.continued = message.status == ClockContinue;
        break;
    case ClockStop:
        Running = false;
        news.stopped = true;
        break;
    default: break;
    }
    return news;
}

void PollClock();

} // namespace

void FollowClockIn()
{
    if (Studio.clockIn.isEmpty() || Following)
        return;
    QString error;
    if (!platform::followMidiClock(Studio.clockIn, &error)) {
        platform::sayToUser(QStringLiteral("zentrove: --clock-in: %1\nSweeps play on their own.\n").arg(error));
        Studio.clockIn.clear();
        return;
    }
    Following = true;
    ClockPoll = new QTimer(Form1);
    ClockPoll->setTimerType(Qt::PreciseTimer);
    QObject::connect(ClockPoll, &QTimer::timeout, Form1, &PollClock);
    ClockPoll->start(2);
}

double ClockTempo()
{
    return Follower.quartersPerMinute();
}

void RestoreStudioStartState()
{
    Studio = StudioOptions{};
    delete ClockPoll.data();
    Following = false;
    Running = false;
    ArmedRendered = {};
    Follower = ClockFollower{};
}

bool FollowingClock()
{
    return Following;
}

bool ClockRunning()
{
    return Running;
}

void ArmRow(int y, const std::function<void()>& rendered)
{
    SweepRow = y;
    ArmedRendered = rendered;
}

namespace {

void PollClock()
{
    // A sweep that plays reads the clock itself.
    if (SweepPlaying())
        return;
    while (const std::optional<ClockNews> news = TakeClockNews()) {
        if (!news->started)
            continue;
        const std::function<void()> rendered = std::exchange(ArmedRendered, {});
        try {
            ResumeSweep(news->continued, rendered);
        } catch (const std::exception& error) {
            // An empty grid plays nothing; the window says why, as for a right click.
            platform::Application::showError(QString::fromUtf8(error.what()));
        }
        return;
    }
}

} // namespace

bool ParseSyncOption(const QString& text, TransportSync* sync, QString* error)
{
    if (text == u"free")
        *sync = TransportSync::Free;
    else if (text == u"jack" || text == u"jack:bar")
        *sync = TransportSync::JackBar;
    else if (text == u"jack:beat")
        *sync = TransportSync::JackBeat;
    else {
        if (error)
            *error = QStringLiteral("the sync is jack (from the transport's next bar), jack:beat (its next beat) "
                                    "or free, not %1").arg(platform::Quoted(text));
        return false;
    }
    return true;
}

QStringList SyncOptionChoices()
{
    return {QStringLiteral("jack"), QStringLiteral("jack:bar"), QStringLiteral("jack:beat"), QStringLiteral("free")};
}

void ChangeStudio(const StudioOptions& options)
{
    Studio = options;
    NotifyOptionsChanged();
}

bool SweepTimer::start(bool outermost, const std::function<bool()>& givenUp)
{
    clockOut_ = outermost && Studio.clockOut;
    clock_ = StepClock(Clock::now());
    if (Following) {
        // On the clock: the next pulse after the sweep's start is its first step's.
        onClock_ = true;
        clockOut_ = false;
        nextPulse_ = Follower.pulses() + 1;
        return true;
    }
    if (Studio.sync == TransportSync::Free)
        return true;
    std::optional<platform::TransportPosition> position = platform::jackTransport();
    std::int64_t standing = position ? position->frame : 0;
    bool waited = false;
    while (position && !position->rolling) {
        if (givenUp && givenUp())
            return false;
        standing = position->frame;
        waited = true;
        platform::Application::waitUntil(Clock::now() + TransportPoll);
        position = platform::jackTransport();
    }
    if (!position) {
        static bool told = false;
        if (!told)
            platform::sayToUser("zentrove: no JACK server is running, so the sweep cannot follow its transport; it "
                                "plays on its own\n");
        told = true;
        clock_ = StepClock(Clock::now());
        return true;
    }
    following_ = true;
    // Without a timebase master the sweep's own beats count from where the transport rolled.
    origin_ = waited ? standing : 0;
    const Look look = LookAt(*position, origin_);
    const double intoBar = position->hasBeats ? position->quartersIntoBar
                                              : look.quarter - 4.0 * std::floor(look.quarter / 4.0);
    const double spacing = Studio.sync == TransportSync::JackBar ? (position->hasBeats ? position->quartersPerBar : 4.0)
                                                                 : (position->hasBeats ? position->quartersPerBeat : 1.0);
    const double sinceCycle = std::chrono::duration<double>(Clock::now() - position->at).count() * position->rate;
    nextQuarter_ = NextOnGrid(look.quarter - intoBar, spacing,
                              look.quarter + (LeadFrames(*position) + sinceCycle) / look.framesPerQuarter);
    return true;
}

std::optional<MidiDueTime> SweepTimer::next()
{
    if (onClock_)
        return nextOnClock();
    if (following_)
        return nextOnTransport();
    const Clock::time_point due = clock_.advance(StepLengthOf(StepDelay, Sound), Clock::now());
    platform::Application::waitUntil(due);
    const int pulses = PulsesPerStep();
    sendClock(due, [this, pulses](int part) { return MidiDueTime(clock_.partDue(part, pulses)); }, pulses);
    return MidiDueTime(due);
}

std::optional<MidiDueTime> SweepTimer::nextOnTransport()
{
    for (;;) {
        const std::optional<platform::TransportPosition> position = platform::jackTransport();
        if (!position || (!position->rolling && !position->starting))
            return std::nullopt;
        if (position->starting) {   // relocated: it rolls again in a moment
            platform::Application::waitUntil(Clock::now() + TransportPoll);
            continue;
        }
        const Look look = LookAt(*position, origin_);
        const double rate = position->rate;
        const double lead = LeadFrames(*position);
        const double step = QuartersPerStep();
        // Relocated back: the next step lies further ahead than a step and the lead (a sweep that
        // waits for its first bar aside). Relocated ahead, or the window's thread held up: the next
        // step can no longer land on its frame. Either way the sweep goes on from the step grid's
        // next point it can reach, never one it has played.
        const bool back = sentAny_ && (nextQuarter_ - look.quarter) * look.framesPerQuarter > lead + 2 * step * look.framesPerQuarter;
        const bool missed = DueAt(look, nextQuarter_).transportFrame < position->frame + position->period;
        if (back || missed) {
            const double reachable = NextOnGrid(0.0, step, look.quarter + lead / look.framesPerQuarter);
            nextQuarter_ = back ? reachable : std::max(reachable, nextQuarter_);
        }
        const MidiDueTime due = DueAt(look, nextQuarter_);
        const Clock::time_point sendAt = due.time - std::chrono::nanoseconds(std::llround(lead * 1e9 / rate));
        const Clock::time_point now = Clock::now();
        if (now < sendAt) {
            platform::Application::waitUntil(std::min(sendAt, now + TransportPoll));
            continue;
        }
        const double quarter = nextQuarter_;
        const int pulses = PulsesPerStep();
        sendClock(due, [&look, quarter](int part) { return DueAt(look, quarter + double(part) / PulsesPerQuarter); },
                  pulses);
        nextQuarter_ += step;
        sentAny_ = true;
        return due;
    }
}

std::optional<MidiDueTime> SweepTimer::nextOnClock()
{
    for (;;) {
        while (const std::optional<ClockNews> news = TakeClockNews()) {
            if (news->stopped) {
                stoppedByClock_ = true;
                return std::nullopt;
            }
            if (news->started)   // started again: counted from its next pulse
                nextPulse_ = 0;
            if (!news->pulse)
                continue;
            const std::int64_t pulse = Follower.pulses();
            // Due on the pulse the loop expects next: sent a pulse ahead, so it sounds on it.
            if (pulse + SentPulsesAhead == nextPulse_ && Follower.knowsTempo()) {
                nextPulse_ += PulsesPerStep();
                return MidiDueTime(Clock::time_point(std::chrono::nanoseconds(Follower.nextPulseNs())));
            }
            // Its pulse has come (the first of a run, whose time no loop foretold): due at once.
            if (pulse >= nextPulse_) {
                nextPulse_ = pulse + PulsesPerStep();
                return MidiDueTime(Clock::time_point(std::chrono::nanoseconds(news->pulseNs)));
            }
        }
        platform::Application::waitUntil(Clock::now() + 1ms);
    }
}

void SweepTimer::sendClock(const MidiDueTime& due, const std::function<MidiDueTime(int)>& pulseDue, int pulses)
{
    if (!clockOut_)
        return;
    if (!started_) {
        started_ = true;
        // The position in sixteenths from the song's start: 0 for a free sweep.
        const int sixteenths = following_ ? static_cast<int>(std::clamp(std::llround(nextQuarter_ * 4), 0LL, 16383LL)) : 0;
        SendShortMessage(SongPositionPointer, sixteenths & 0x7F, sixteenths >> 7, due);
        SendShortMessage(ClockStart, 0, 0, due);
    }
    for (int part = 0; part < pulses; ++part)
        SendShortMessage(TimingClock, 0, 0, pulseDue(part));
    end_ = pulseDue(pulses);
}

void SweepTimer::finish(bool stopped)
{
    if (!clockOut_ || !started_)
        return;
    SendShortMessage(ClockStop, 0, 0, stopped ? MidiDueTime{} : end_);
    // The last notes' steps that follow send no clock.
    clockOut_ = false;
}
