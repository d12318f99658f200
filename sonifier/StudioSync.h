#pragma once
// Keeping time with a studio: a sweep that follows JACK's transport (waits for it to roll, starts
// on its next bar or beat, lands each step on the transport's own frames, ends when it stops),
// and MIDI clock sent to the output while a sweep plays. Off unless chosen.
#include "sonifier/MidiOutput.h"
#include "sonifier/StepLength.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

enum class TransportSync { Free, JackBar, JackBeat };

struct StudioOptions {
    TransportSync sync = TransportSync::Free;
    bool clockOut = false;   // Song Position Pointer, Start, 24 Timing Clocks a quarter and Stop
    // The MIDI source whose clock starts, paces and stops the sweeps; empty for none. It takes
    // precedence over the transport, and sends no clock out.
    QString clockIn;
    bool operator==(const StudioOptions&) const = default;
};

// The live options, read at each sweep's start.
extern StudioOptions Studio;

// "jack" or "jack:bar" (the next bar), "jack:beat", or "free"; false with what is wrong.
bool ParseSyncOption(const QString& text, TransportSync* sync, QString* error);
QStringList SyncOptionChoices();

// New studio options, for the next sweep; the window tells its followers.
void ChangeStudio(const StudioOptions& options);

// Starts following the clock of Studio.clockIn, if any: its Start plays the armed row, its
// Continue resumes the sweep it stopped. Without such a source says so once and clears it: the
// sweeps play on their own.
void FollowClockIn();
// Whether a clock is followed, and whether it is running (between Start or Continue and Stop).
bool FollowingClock();
bool ClockRunning();
// The followed clock's tempo as its loop estimates it, in quarters a minute; 0 before it knows.
double ClockTempo();
// The state at program start: no clock followed.
void RestoreStudioStartState();
// A row chosen while a followed clock is stopped: its Start will play it. `rendered` is heard of
// at that sweep's closing render, as SweepRowAt's is.
void ArmRow(int y, const std::function<void()>& rendered);

// One sweep's steps: when each is sent and when it is due. Free, on the steady clock from the
// sweep's start (StepClock); following the transport, from the transport's tempo and frame at
// every step, so that a tempo change or a relocation is followed from the next step.
class SweepTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Free: starts now. Following the transport: waits for it to roll (false, having started
    // nothing, when `givenUp` says so meanwhile) and starts on its next bar or beat; without a
    // JACK server says so once and plays free. Only the `outermost` sweep sends clock.
    bool start(bool outermost, const std::function<bool()>& givenUp);
    // Waits until the next step is to be sent and gives its due time; nullopt when the transport
    // has stopped (or its server gone), which ends the sweep. With clock out, sends the step's
    // Timing Clocks (and, before the first, Song Position Pointer and Start).
    std::optional<MidiDueTime> next();
    // The end of the sweep's columns: Stop, due when the next step would have been, or at once
    // when the sweep was `stopped`.
    void finish(bool stopped);
    // Whether its steps follow the transport.
    bool following() const { return following_; }
    // Whether it ended because a followed clock stopped (a Continue resumes it).
    bool stoppedByClock() const { return stoppedByClock_; }

private:
    struct Reading;
    std::optional<MidiDueTime> nextOnTransport();
    std::optional<MidiDueTime> nextOnClock();
    void sendClock(const MidiDueTime& due, const std::function<MidiDueTime(int)>& pulseDue, int pulses);

    StepClock clock_{Clock::now()};
    bool following_ = false;
    bool onClock_ = false;
    bool stoppedByClock_ = false;
    std::int64_t nextPulse_ = 0;   // on a followed clock: the pulse the next step is due on
    bool clockOut_ = false;
    bool started_ = false;   // Start has gone out
    MidiDueTime end_{};      // where the last step sent ends: Stop's due time
    // Following: the position of the next step in quarter notes, on the transport's bars and beats,
    // or without a timebase master from `origin_` at the sweep's own tempo.
    double nextQuarter_ = 0;
    std::int64_t origin_ = 0;
    bool sentAny_ = false;
};
