// JACK MIDI ports, written through the JACK API: each message lands in the JACK cycle, and at
// the frame within it, that its due time asks for, two periods later. One client of ours holds
// every output port, lists the server's ports, sees ports leave and hears the server stop.
//
// Where a due time falls among the frames is ours to work out (FrameClock): JACK's own mapping
// (jack_time_to_frames) runs through a filter that an xrun throws off for seconds, its period
// estimate some 10% out, which put a 10 ms pulse's notes 9.2 ms of frames apart after an xrun.
//
// Once the server has stopped under us JACK is done with for this process: libjack crashes
// closing a client of a stopped server after any later jack_client_open has failed, so neither
// is ever done, and such clients are left as they are.
#include "platform/synth/AudioClock.h"
#include "platform/synth/AudioLibs.h"
#include "platform/ports/MidiPort.h"
#include "platform/midi/MidiSchedule.h"
#include "platform/text/Terminal.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::detail {
namespace {

constexpr int kMaxOutputs = 64;
// A message due on a transport frame that is still ahead this long after the time its sender
// reckoned for it: the transport was moved back under it.
constexpr std::int64_t kGivenUpOnFrameNs = 200'000'000;

struct JackOutput {
    jack_port_t* port = nullptr;
    MidiSchedule schedule;
    // Taken into the schedule, and written into a cycle: equal once nothing waits.
    std::atomic<std::uint64_t> queued{0};
    std::atomic<std::uint64_t> written{0};
};

// Where the cycles' frames fall on our clock: learnt, as the synthesizer learns its stream's,
// from when the server began each cycle (its first frame, from jack_last_frame_time), through
// a slow loop that holds a due time to its frame. Only a cycle's earliest beginning tells where
// its frames lie: a server that woke late (as one with the CPU taken does) begins later, never
// earlier, so each cycle reports the earliest beginning of the last few, counted on to it.
// After an xrun the server's frames start anew against the clock: so does the loop, and the
// cycle that the server runs straight away after an xrun, before its new pace, is left out.
// The real-time thread alone uses it.
class FrameClock {
public:
    // A new cycle, of which `frame` is the first frame, begun at `beganNs` on our clock.
    void cycleBegan(jack_nframes_t frame, std::int64_t beganNs, std::int64_t rate, bool xrun)
    {
        frame_ += std::uint32_t(frame - std::uint32_t(frame_));   // JACK's wraps; ours goes on
        if (xrun || rate != rate_) {
            rate_ = rate;
            clock_.reset(double(rate), kBandwidthHz);
            recent_ = 0;
            passOver_ = 1;
        }
        if (passOver_ > 0) {
            --passOver_;
            return;
        }
        began_[recent_++ % began_.size()] = {frame_, beganNs};
        std::int64_t earliestNs = INT64_MAX;
        for (std::size_t i = 0; i < std::min<std::size_t>(recent_, began_.size()); ++i)
            earliestNs = std::min(earliestNs, began_[i].ns + std::int64_t(frame_ - began_[i].frame) * 1'000'000'000 / rate);
        clock_.report(frame_, earliestNs);
    }

    bool known() const { return clock_.known(); }

    // When frame `frame` began on our clock, by the loop: a cycle's frames without its wake-up's
    // jitter. `nearNs` is a time near it (when the cycle began, roughly).
    std::int64_t nanosecondsOf(jack_nframes_t frame, std::int64_t nearNs) const
    {
        const std::uint64_t at = frame_ + std::uint32_t(frame - std::uint32_t(frame_));
        return nearNs + std::llround((double(at) - clock_.frameAt(nearNs)) * 1e9 / clock_.framesPerSecond());
    }

    // The frame, counted from `frame`, that sounds at `ns` on our clock.
    std::int64_t framesFrom(jack_nframes_t frame, std::int64_t ns) const
    {
        const std::uint64_t at = frame_ + std::uint32_t(frame - std::uint32_t(frame_));
        return std::llround(clock_.frameAt(ns) - double(at));
    }

private:
    // Slower than the synthesizer's 0.1 Hz: at that, how late the server wakes, tens of
    // microseconds either way, moves notes a frame or two within a second.
    static constexpr double kBandwidthHz = 0.02;
    struct Began {
        std::uint64_t frame;
        std::int64_t ns;
    };

    AudioClock clock_;
    std::int64_t rate_ = 0;
    std::uint64_t frame_ = 0;   // JACK's frame, not wrapping
    std::array<Began, 8> began_{};
    std::size_t recent_ = 0;
    int passOver_ = 0;
};

struct JackClient {
    std::mutex mutex;   // opening, listing and looking up ports; never taken in a JACK callback
    jack_client_t* client = nullptr;
    bool lost = false;
    std::atomic<bool> alive{false};
    std::atomic<unsigned> portRemovals{0};
    std::atomic<std::uint64_t> late{0};
    std::array<std::atomic<JackOutput*>, kMaxOutputs> outputs{};
    std::atomic<int> outputCount{0};
    std::atomic<bool> xrun{false};   // the server said it lost cycles: the frames start anew
    // The clock followed, when one is: its port, and its messages on their way to the window.
    std::atomic<jack_port_t*> clockIn{nullptr};
    SpscQueue<ClockMessage> clockMessages{4096};
    FrameClock frameClock;           // the real-time thread's

    static int onCycle(jack_nframes_t frames, void* self);
    static int onXrun(void* self)
    {
        static_cast<JackClient*>(self)->xrun.store(true, std::memory_order_relaxed);
        return 0;
    }
    static void onPortRegistration(jack_port_id_t, int registered, void* self)
    {
        if (!registered)
            static_cast<JackClient*>(self)->portRemovals.fetch_add(1);
    }
    static void onShutdown(jack_status_t, const char*, void* self)
    {
        static_cast<JackClient*>(self)->alive = false;
    }

    // Called with `mutex` held. True while a JACK server runs and we are its client.
    bool connect()
    {
        if (client && !alive)
            lost = true;
        if (lost)
            return false;
        if (client)
            return true;
        client = jack_client_open(jackClientName().c_str(), JackNoStartServer, nullptr);
        if (!client)
            return false;
        jack_set_process_callback(client, onCycle, this);
        jack_set_port_registration_callback(client, onPortRegistration, this);
        jack_set_xrun_callback(client, onXrun, this);
        jack_on_info_shutdown(client, onShutdown, this);
        alive = true;
        if (jack_activate(client) != 0) {
            alive = false;
            jack_client_close(client);
            client = nullptr;
            return false;
        }
        return true;
    }
};

JackClient& jack()
{
    static JackClient* const c = new JackClient;   // its callbacks may run to the very end
    return *c;
}

// The real-time side: no locks, no allocation.
int JackClient::onCycle(jack_nframes_t frames, void* self)
{
    auto& c = *static_cast<JackClient*>(self);
    // When the server began this cycle, on our clock: our time, read after JACK counted the
    // frames since then, less those frames. Never early; late by up to a frame, or by however
    // long we were held up between the two reads.
    const std::int64_t rate = jack_get_sample_rate(c.client);
    const jack_nframes_t sinceBegan = jack_frames_since_cycle_start(c.client);
    const std::int64_t cycleNs = nanosecondsOf(MidiClock::now());
    const jack_nframes_t cycleFrame = jack_last_frame_time(c.client);
    if (rate > 0 && sinceBegan < rate)
        c.frameClock.cycleBegan(cycleFrame, cycleNs - std::int64_t{sinceBegan} * 1'000'000'000 / rate, rate,
                                c.xrun.exchange(false, std::memory_order_relaxed));
    if (jack_port_t* clockPort = c.clockIn.load(std::memory_order_acquire); clockPort && rate > 0) {
        // Each message at the time of its frame: by the loop once it knows the cycles' times, so
        // that how late the server woke us does not move the clock; until then from when the
        // cycle began.
        std::int64_t beganNs = cycleNs - std::int64_t{sinceBegan} * 1'000'000'000 / rate;
        if (c.frameClock.known())
            beganNs = c.frameClock.nanosecondsOf(cycleFrame, beganNs);
        if (void* buffer = jack_port_get_buffer(clockPort, frames)) {
            const jack_nframes_t events = jack_midi_get_event_count(buffer);
            for (jack_nframes_t i = 0; i < events; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 1)
                    continue;
                const int status = event.buffer[0];
                if (midi::isClockMessage(status))
                    c.clockMessages.push({status, MidiClock::time_point(std::chrono::nanoseconds(
                                                      beganNs + std::int64_t{event.time} * 1'000'000'000 / rate))});
            }
        }
    }
    const int count = c.outputCount.load(std::memory_order_acquire);
    if (count == 0)
        return 0;
    const bool placing = rate > 0 && c.frameClock.known();   // else the messages wait
    const std::int64_t latencyNs = rate > 0 ? 2 * std::int64_t{frames} * 1'000'000'000 / rate : 0;
    // Messages due on a transport frame land where the transport's frames are in this cycle.
    jack_position_t transport;
    const bool rolling = jack_transport_query(c.client, &transport) == JackTransportRolling;

    for (int i = 0; i < count; ++i) {
        JackOutput* out = c.outputs[std::size_t(i)].load(std::memory_order_acquire);
        if (!out)
            continue;
        void* buffer = jack_port_get_buffer(out->port, frames);
        if (!buffer)
            continue;
        jack_midi_clear_buffer(buffer);   // every cycle: what a port's buffer held last time stays
        jack_nframes_t lastOffset = 0;
        while (placing) {
            const TimedMidi* message = out->schedule.earliest();
            if (!message)
                break;
            std::int64_t offset = 0;
            if (message->transportFrame < 0) {
                offset = c.frameClock.framesFrom(cycleFrame, message->dueNs + latencyNs);
            } else {
                offset = rolling ? message->transportFrame - std::int64_t{transport.frame} : 0;
                // The transport stopped, jumped past its frame, or went back beyond it (its frame
                // may never come): a Note Off goes at once; a note or a clock off its beat not at all.
                const bool missed = !rolling || offset < -std::int64_t{frames}
                                    || (offset >= std::int64_t{frames} && message->dueNs + kGivenUpOnFrameNs < cycleNs);
                const bool noteOff = midi::kindOf(message->word) == midi::NoteOff
                                     || (midi::kindOf(message->word) == midi::NoteOn && !midi::isSoundingNoteOn(message->word));
                if (missed && !noteOff) {
                    out->schedule.popEarliest();
                    out->written.fetch_add(1, std::memory_order_release);
                    continue;
                }
                if (missed)
                    offset = 0;
            }
            if (offset >= std::int64_t{frames})
                break;   // a later cycle's
            jack_nframes_t at = offset < 0 ? 0 : static_cast<jack_nframes_t>(offset);
            if (offset < 0)
                c.late.fetch_add(1, std::memory_order_relaxed);
            at = std::max(at, lastOffset);
            const MidiWord word = message->word;
            const std::array<jack_midi_data_t, 3> bytes = midi::bytesOf(word);
            if (jack_midi_event_write(buffer, at, bytes.data(), midi::messageLength(bytes[0])) != 0)
                break;   // the cycle's buffer is full: the rest goes in the next one
            lastOffset = at;
            out->schedule.popEarliest();
            out->written.fetch_add(1, std::memory_order_release);
        }
    }
    return 0;
}

class JackPort final : public MidiPort {
public:
    JackPort(const QString& portName, std::string target, JackOutput* out, unsigned removals)
        : MidiPort(portName), target_(std::move(target)), out_(out), seenRemovals_(removals)
    {
    }

    void send(MidiWord word, MidiClock::time_point due) override { push(word, due, -1); }
    void sendOnFrame(MidiWord word, std::int64_t frame, MidiClock::time_point due) override
    {
        push(word, due, std::max<std::int64_t>(frame, 0));
    }

    std::uint64_t lateMessages() const override { return jack().late.load(); }
    MidiDrops droppedMessages() const override { return {0, out_->schedule.refused(), 0}; }

private:
    void push(MidiWord word, MidiClock::time_point due, std::int64_t frame)
    {
        const std::lock_guard lock(sending_);
        if (gone_ || midi::messageLength(static_cast<unsigned>(midi::statusOf(word))) == 0 || !stillThere())
            return;
        // A full queue means the server takes nothing: drop rather than block, and say so once.
        if (out_->schedule.push(word, due, frame)) {
            out_->queued.fetch_add(1, std::memory_order_release);
        } else if (!toldFull_) {
            toldFull_ = true;
            sayToUser("the MIDI output " + name.toStdString()
                     + " takes no messages (its JACK server runs no cycles), so messages are being dropped\n");
        }
    }

    bool stillThere()
    {
        JackClient& c = jack();
        if (!c.alive) {
            gone("the JACK server has stopped");
            return false;
        }
        const unsigned removals = c.portRemovals;
        if (removals != seenRemovals_) {
            seenRemovals_ = removals;
            bool present = false;
            {
                const std::lock_guard lock(c.mutex);
                present = c.client && c.alive && jack_port_by_name(c.client, target_.c_str()) != nullptr;
            }
            if (!present) {
                gone(c.alive ? "its JACK port has been closed" : "the JACK server has stopped");
                return false;
            }
        }
        return true;
    }

    void gone(const char* why)
    {
        gone_ = true;
        tellOutputGone(name, why);
    }

    std::mutex sending_;   // the schedule takes one sender at a time
    const std::string target_;
    JackOutput* const out_;
    bool gone_ = false;
    bool toldFull_ = false;
    unsigned seenRemovals_;
};

} // namespace

std::vector<SystemPortEntry> listJackPorts()
{
    std::vector<SystemPortEntry> ports;
    JackClient& c = jack();
    const std::lock_guard lock(c.mutex);
    if (!c.connect())
        return ports;
    if (const char** names = jack_get_ports(c.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** name = names; *name; ++name)
            ports.push_back({SystemPortEntry::Jack, *name, QStringLiteral("JACK: ") + QString::fromUtf8(*name)});
        jack_free(static_cast<void*>(names));
    }
    return ports;
}

MidiPort* openJackPort(const SystemPortEntry& wanted, std::string* why)
{
    JackClient& c = jack();
    const std::lock_guard lock(c.mutex);
    if (!c.connect()) {
        *why = "the JACK server has stopped";
        return nullptr;
    }
    const int index = c.outputCount.load();
    if (index >= kMaxOutputs) {
        *why = "too many JACK ports are open";
        return nullptr;
    }
    const unsigned removals = c.portRemovals;
    if (!jack_port_by_name(c.client, wanted.target.c_str())) {
        *why = "it is no longer there";
        return nullptr;
    }
    const std::string ourName = "midi_out_" + std::to_string(index + 1);
    jack_port_t* port = jack_port_register(c.client, ourName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port) {
        *why = "JACK refused us a MIDI port";
        return nullptr;
    }
    if (jack_connect(c.client, jack_port_name(port), wanted.target.c_str()) != 0) {
        jack_port_unregister(c.client, port);
        *why = "the port refused the connection";
        return nullptr;
    }
    auto* out = new JackOutput{port, MidiSchedule(), {0}, {0}};
    c.outputs[std::size_t(index)].store(out, std::memory_order_release);
    c.outputCount.store(index + 1, std::memory_order_release);
    return new JackPort(wanted.name, wanted.target, out, removals);
}

std::vector<SystemPortEntry> listJackSources()
{
    std::vector<SystemPortEntry> ports;
    JackClient& c = jack();
    const std::lock_guard lock(c.mutex);
    if (!c.connect())
        return ports;
    if (const char** names = jack_get_ports(c.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
        for (const char** name = names; *name; ++name) {
            // Our own outputs are no clock to follow.
            jack_port_t* port = jack_port_by_name(c.client, *name);
            if (port && jack_port_is_mine(c.client, port))
                continue;
            ports.push_back({SystemPortEntry::Jack, *name, QStringLiteral("JACK: ") + QString::fromUtf8(*name)});
        }
        jack_free(static_cast<void*>(names));
    }
    return ports;
}

bool followJackClock(const SystemPortEntry& source, std::string* why)
{
    JackClient& c = jack();
    const std::lock_guard lock(c.mutex);
    if (!c.connect()) {
        *why = "the JACK server has stopped";
        return false;
    }
    jack_port_t* port = c.clockIn.load();
    if (!port) {
        port = jack_port_register(c.client, "clock_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!port) {
            *why = "JACK refused us a MIDI input port";
            return false;
        }
        c.clockIn.store(port, std::memory_order_release);
    }
    if (jack_connect(c.client, source.target.c_str(), jack_port_name(port)) != 0) {
        *why = "the port refused the connection";
        return false;
    }
    return true;
}

bool takeJackClockMessage(ClockMessage* message)
{
    JackClient& c = jack();
    const ClockMessage* next = c.clockMessages.front();
    if (!next)
        return false;
    *message = *next;
    c.clockMessages.pop();
    return true;
}

std::optional<TransportPosition> queryJackTransport()
{
    JackClient& c = jack();
    const std::lock_guard lock(c.mutex);
    if (!c.connect())
        return std::nullopt;
    jack_position_t pos;
    const jack_transport_state_t state = jack_transport_query(c.client, &pos);
    // pos.usecs is when the cycle began on JACK's clock, the monotonic clock in microseconds.
    const jack_time_t sinceUs = jack_get_time() - pos.usecs;
    TransportPosition position;
    position.rolling = state == JackTransportRolling;
    position.starting = state == JackTransportStarting;
    position.frame = pos.frame;
    position.at = MidiClock::now() - std::chrono::microseconds(sinceUs);
    position.rate = pos.frame_rate;
    position.period = jack_get_buffer_size(c.client);
    if ((pos.valid & JackPositionBBT) && pos.beats_per_minute > 0 && pos.ticks_per_beat > 0 && pos.beat_type > 0) {
        const double tick = (pos.valid & JackTickDouble) ? pos.tick_double : double(pos.tick);
        const double beatsIntoBar = (pos.beat - 1) + tick / pos.ticks_per_beat;
        const double quarterPerBeat = 4.0 / pos.beat_type;
        position.hasBeats = true;
        position.quartersIntoBar = beatsIntoBar * quarterPerBeat;
        position.quarters = ((pos.bar - 1) * double(pos.beats_per_bar) + beatsIntoBar) * quarterPerBeat;
        position.quartersPerMinute = pos.beats_per_minute * quarterPerBeat;
        position.quartersPerBeat = quarterPerBeat;
        position.quartersPerBar = double(pos.beats_per_bar) * quarterPerBeat;
    }
    return position;
}

void closeJack()
{
    JackClient& c = jack();
    const std::lock_guard lock(c.mutex);
    // The last messages (the Note Offs and All Notes Off sent at exit) are still waiting for
    // their cycle: let them go out first, for a few periods at the most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    const auto waiting = [&c] {
        for (int i = 0; i < c.outputCount.load(); ++i) {
            const JackOutput* out = c.outputs[std::size_t(i)].load();
            if (out && out->written.load(std::memory_order_acquire) != out->queued.load(std::memory_order_acquire))
                return true;
        }
        return false;
    };
    while (c.client && c.alive && waiting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // What belongs to a stopped server is left alone (see above).
    if (c.client && c.alive) {
        jack_deactivate(c.client);
        jack_client_close(c.client);
        c.client = nullptr;
        c.alive = false;
    }
}

} // namespace platform::detail
