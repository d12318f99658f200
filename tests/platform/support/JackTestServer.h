#pragma once
// A JACK server of a test's own, with the dummy driver, and a client of the test's that listens on a
// MIDI input port: every event with its frame on the server's clock and on the transport's.
#include "tests/platform/support/ChildProcess.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace jacktest {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// Long enough for a loaded machine; reaching it means a failure, not a slow pass.
constexpr auto kPatience = 10s;

inline void quiet(const char*) {}

using childprocess::findProgram;

// A server of our own. Its name comes from a small set, one per test process running at the
// time: JACK keeps at most 8 servers in its registry and frees the entry of a server that did
// not stop cleanly only when a server of the same name starts, so names must come round again.
class JackServer {
public:
    ~JackServer()
    {
        stop();
        if (lock_ >= 0)
            ::close(lock_);
    }

    bool start(std::string* why)
    {
        const auto dir = std::filesystem::temp_directory_path();
        for (int i = 0; i < 8 && lock_ < 0; ++i) {
            const std::string name = "zentrove-test-" + std::to_string(i);
            const int fd = ::open((dir / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                lock_ = fd;
                name_ = name;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        if (lock_ < 0) {
            *why = "all the test servers' names are taken";
            return false;
        }
        log_ = (dir / (name_ + ".log")).string();
        // Every JACK client of this process, ours and the service's, goes to this server.
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);

        const std::string jackd = findProgram("jackd");
        if (jackd.empty()) {
            *why = "jackd is not installed (package jackd2)";
            return false;
        }
        // Synchronous mode and 21 ms periods: on a loaded machine the default asynchronous
        // mode can leave its clients behind for good.
        std::vector<std::string> args{jackd, "--no-realtime", "--sync", "-n", name_, "-d", "dummy",
                                      "-r", "48000", "-p", "1024"};
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in >= 0 && out >= 0)
            pid_ = childprocess::start({args, in, out, out, 0, {}});
        for (const int fd : {in, out})
            if (fd >= 0)
                ::close(fd);
        if (pid_ < 0) {
            *why = "jackd could not be started";
            return false;
        }

        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                *why = "jackd stopped at once:\n" + log();
                return false;
            }
            jack_status_t jackStatus;
            if (jack_client_t* probe = jack_client_open(("ztprobe" + std::to_string(::getpid())).c_str(),
                                                        JackOptions(JackNoStartServer | JackServerName),
                                                        &jackStatus, name_.c_str())) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        stop();
        *why = "jackd did not come up:\n" + log();
        return false;
    }

    // A server that has stopped running cycles without stopping: frozen, or far too busy.
    void freeze() { ::kill(pid_, SIGSTOP); }
    void thaw() { ::kill(pid_, SIGCONT); }

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        std::filesystem::remove(log_);
        // Clients that were never closed, as those of a stopped server are not, leave their
        // semaphores behind.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
            if (entry.path().filename().string().find("_" + name_ + "_") != std::string::npos)
                std::filesystem::remove(entry.path(), ignored);
    }

private:
    std::string log() const
    {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pid_t pid_ = -1;
    int lock_ = -1;
    std::string name_, log_;
};

// A JACK client with one MIDI input port that keeps every event it is given.
class Listener {
public:
    Listener()
    {
        static int made = 0;
        // With the process id: libjack names a client's socket after the client alone.
        const std::string name = "ztlisten" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "probe_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, process, this);
        jack_set_xrun_callback(client_, onXrun, this);
        if (!port_ || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~Listener()
    {
        if (client_)
            jack_client_close(client_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    struct Heard {
        Bytes bytes;
        jack_nframes_t frame = 0;    // on the server's frame clock
        jack_nframes_t offset = 0;   // within its cycle
        // That frame on our clock, from when the server began its cycle (not through JACK's own
        // time of frames, which an xrun throws off for seconds).
        std::chrono::steady_clock::time_point at;
        // The transport's frame it landed on, -1 when the transport was not rolling.
        std::int64_t transportFrame = -1;
    };

    bool ready() const { return client_ != nullptr; }
    jack_client_t* client() const { return client_; }
    double sampleRate() const { return jack_get_sample_rate(client_); }
    jack_nframes_t bufferSize() const { return jack_get_buffer_size(client_); }
    unsigned xruns() const { return xruns_; }

    // Until `count` cycles have gone by since the server last said it skipped cycles, or
    // patience has run out.
    void waitForCyclesWithoutXruns(std::uint64_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (cycles_ < cyclesAtXrun_ + count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    }

    // The events so far with their frames, as events() waits for them.
    std::vector<Heard> heard(std::size_t count)
    {
        events(count);
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::uint64_t cycles() const { return cycles_; }
    // What has been heard so far, without waiting.
    std::vector<Heard> heardNow()
    {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::string clientName() const { return jack_get_client_name(client_); }
    std::string portName() const { return jack_port_name(port_); }

    // The events so far, once there are `count` of them or patience has run out. A few more
    // cycles go by first, so that anything sent too many shows up as well.
    std::vector<Bytes> events(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::size_t size()
    {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

    static std::chrono::nanoseconds framesLong(jack_nframes_t frames, double rate)
    {
        return std::chrono::nanoseconds(std::llround(1e9 * frames / rate));
    }

    static int onXrun(void* self)
    {
        auto* listener = static_cast<Listener*>(self);
        listener->cyclesAtXrun_ = listener->cycles_.load();
        ++listener->xruns_;
        return 0;
    }

    static int process(jack_nframes_t frames, void* self)
    {
        auto* listener = static_cast<Listener*>(self);
        ++listener->cycles_;
        void* buffer = jack_port_get_buffer(listener->port_, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        const jack_nframes_t cycleStart = jack_last_frame_time(listener->client_);
        // When the server began the cycle: our time, read after JACK counted the frames since.
        const double rate = jack_get_sample_rate(listener->client_);
        const jack_nframes_t sinceBegan = jack_frames_since_cycle_start(listener->client_);
        const auto began = std::chrono::steady_clock::now() - framesLong(sinceBegan, rate);
        jack_position_t transport;
        const bool rolling = jack_transport_query(listener->client_, &transport) == JackTransportRolling;
        std::lock_guard lock(listener->mutex_);   // a test may take a lock in its process callback
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0) {
                listener->events_.emplace_back(event.buffer, event.buffer + event.size);
                listener->heard_.push_back({listener->events_.back(), cycleStart + event.time, event.time,
                                            began + framesLong(event.time, rate),
                                            rolling ? std::int64_t{transport.frame} + event.time : -1});
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<unsigned> xruns_{0};
    std::atomic<std::uint64_t> cyclesAtXrun_{0};
    std::mutex mutex_;
    std::vector<Bytes> events_;
    std::vector<Heard> heard_;
};


// A client of the test's that is the transport's timebase master, 4/4: a tempo map of up to four
// segments, each a tempo from its frame on, set before the transport rolls. The bar, beat and tick
// of a frame follow from the map exactly (ticks as doubles too), whatever frame JACK asks for.
class TimebaseMaster {
public:
    static constexpr double kTicksPerBeat = 1920;

    TimebaseMaster()
    {
        static int made = 0;
        const std::string name = "ztmaster" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return;
        jack_set_process_callback(client_, [](jack_nframes_t, void*) { return 0; }, nullptr);
        if (jack_activate(client_) != 0 || jack_set_timebase_callback(client_, 0, timebase, this) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    // Without a tempo map: a client that only moves the transport.
    explicit TimebaseMaster(std::nullptr_t)
    {
        static int made = 0;
        const std::string name = "zttransport" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (client_ && jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~TimebaseMaster()
    {
        if (client_) {
            jack_transport_stop(client_);
            jack_release_timebase(client_);
            jack_client_close(client_);
        }
    }
    TimebaseMaster(const TimebaseMaster&) = delete;
    TimebaseMaster& operator=(const TimebaseMaster&) = delete;

    bool ready() const { return client_ != nullptr; }
    double rate() const { return jack_get_sample_rate(client_); }

    // From frame `frame` on (the first segment's from 0), `bpm` quarters a minute.
    void tempoFrom(std::int64_t frame, double bpm)
    {
        const int n = count_.load();
        segments_[std::size_t(n)] = {frame, bpm};
        count_.store(n + 1);
    }

    // The position of `frame` in quarters from bar 1, by the map.
    double quartersAt(std::int64_t frame) const
    {
        const double framesPerMinute = 60.0 * rate();
        double quarters = 0;
        const int n = count_.load();
        for (int i = 0; i < n; ++i) {
            const std::int64_t from = segments_[std::size_t(i)].frame;
            const std::int64_t to = i + 1 < n ? segments_[std::size_t(i) + 1].frame : INT64_MAX;
            if (frame <= from)
                break;
            quarters += double(std::min(frame, to) - from) * segments_[std::size_t(i)].bpm / framesPerMinute;
        }
        return quarters;
    }
    // The frame, not rounded, at which `quarters` falls.
    double frameAt(double quarters) const
    {
        const double framesPerMinute = 60.0 * rate();
        const int n = count_.load();
        double at = 0;
        for (int i = 0; i < n; ++i) {
            const std::int64_t from = segments_[std::size_t(i)].frame;
            const double start = quartersAt(from);
            const bool last = i + 1 == n || quartersAt(segments_[std::size_t(i) + 1].frame) > quarters;
            if (last) {
                at = double(from) + (quarters - start) * framesPerMinute / segments_[std::size_t(i)].bpm;
                break;
            }
        }
        return at;
    }

    void locate(jack_nframes_t frame) { jack_transport_locate(client_, frame); }
    void start() { jack_transport_start(client_); }
    void stop() { jack_transport_stop(client_); }
    // Until the transport has reached `state` (and, located, stands at `frame`), or patience runs out.
    bool waitFor(jack_transport_state_t state, std::int64_t frame = -1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            jack_position_t pos;
            if (jack_transport_query(client_, &pos) == state && (frame < 0 || pos.frame == frame))
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

private:
    struct Segment {
        std::int64_t frame = 0;
        double bpm = 120;
    };

    static void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void* self)
    {
        const auto& master = *static_cast<TimebaseMaster*>(self);
        const double quarters = master.quartersAt(pos->frame);
        const double bar = std::floor(quarters / 4);
        const double intoBar = quarters - 4 * bar;
        const double beat = std::floor(intoBar);
        pos->valid = jack_position_bits_t(JackPositionBBT | JackTickDouble);
        pos->bar = std::int32_t(bar) + 1;
        pos->beat = std::int32_t(beat) + 1;
        pos->tick_double = (intoBar - beat) * kTicksPerBeat;
        pos->tick = std::int32_t(pos->tick_double);
        pos->bar_start_tick = bar * 4 * kTicksPerBeat;
        pos->beats_per_bar = 4;
        pos->beat_type = 4;
        pos->ticks_per_beat = kTicksPerBeat;
        // The tempo where the frame stands.
        double bpm = master.segments_[0].bpm;
        for (int i = 0; i < master.count_.load(); ++i)
            if (master.segments_[std::size_t(i)].frame <= pos->frame)
                bpm = master.segments_[std::size_t(i)].bpm;
        pos->beats_per_minute = bpm;
    }

    jack_client_t* client_ = nullptr;
    std::array<Segment, 4> segments_{};
    std::atomic<int> count_{0};
};

// A client of the test's that sends a MIDI clock from an output port: Start, then Timing Clocks at a
// tempo map's pulses (every 1/24 quarter) moved by up to `jitter` frames either way, then Stop.
// The pulses' frames are on the server's frame clock, counted from the cycle the clock started in.
class ClockSender {
public:
    ClockSender(double bpmBefore, double bpmAfter, int pulsesBefore, int pulsesAfter, int jitter)
        : bpm_{bpmBefore, bpmAfter}, pulsesBefore_(pulsesBefore), total_(pulsesBefore + pulsesAfter), jitter_(jitter)
    {
        static int made = 0;
        const std::string name = "ztclock" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "clock_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, process, this);
        if (!port_ || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
        // Where each pulse falls, without its jitter, from the start, and with it.
        std::uint32_t seed = 27;
        double at = 0;
        for (int i = 0; i < total_; ++i) {
            exact_.push_back(at);
            seed = seed * 1664525u + 1013904223u;
            const int moved = int(seed >> 8) % (2 * jitter_ + 1) - jitter_;
            sent_.push_back(std::int64_t(std::llround(at)) + moved);
            at += 48000.0 * 60 / (24 * (i < pulsesBefore_ ? bpm_[0] : bpm_[1]));
        }
    }
    ~ClockSender()
    {
        if (client_)
            jack_client_close(client_);
    }
    ClockSender(const ClockSender&) = delete;
    ClockSender& operator=(const ClockSender&) = delete;

    bool ready() const { return client_ != nullptr; }
    std::string portName() const { return jack_port_name(port_); }
    void start() { starting_ = true; }
    // Stop after pulse `pulses`, then Continue `frames` later.
    void pauseAfter(int pulses, std::int64_t frames)
    {
        pauseAt_ = pulses;
        pauseFrames_ = frames;
    }
    bool done() const { return done_; }
    // The server frame of pulse `i` without its jitter (valid once started).
    double exactFrame(int i) const { return double(origin_.load()) + exact_[std::size_t(i)]; }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto& s = *static_cast<ClockSender*>(self);
        void* buffer = jack_port_get_buffer(s.port_, frames);
        jack_midi_clear_buffer(buffer);
        const std::int64_t first = jack_last_frame_time(s.client_);
        if (s.starting_ && s.origin_ < 0) {
            // Start now; the first pulse a little later, as a sequencer sends them.
            s.origin_ = first + frames / 2;
            const unsigned char start = 0xFA;
            jack_midi_event_write(buffer, 0, &start, 1);
        }
        if (s.origin_ < 0 || s.done_)
            return 0;
        while (s.next_ < s.total_) {
            if (s.next_ == s.pauseAt_ && s.resumeAt_ < 0) {
                const unsigned char stop = 0xFC;   // after this cycle's pulses: events go in time order
                jack_midi_event_write(buffer, frames - 1, &stop, 1);
                s.resumeAt_ = first + s.pauseFrames_;
                break;
            }
            if (s.next_ == s.pauseAt_ && s.resumeAt_ >= 0 && !s.resumed_) {
                if (s.resumeAt_ >= first + std::int64_t(frames))
                    break;
                const unsigned char resume = 0xFB;
                jack_midi_event_write(buffer, 0, &resume, 1);
                s.resumed_ = true;
                s.origin_ += s.pauseFrames_ + 2 * std::int64_t(frames);   // the rest comes later by the pause
                break;
            }
            const std::int64_t at = s.origin_ + s.sent_[std::size_t(s.next_)] - first;
            if (at >= std::int64_t(frames))
                break;
            const unsigned char pulse = 0xF8;
            jack_midi_event_write(buffer, jack_nframes_t(std::max<std::int64_t>(at, 0)), &pulse, 1);
            ++s.next_;
        }
        if (s.next_ == s.total_) {
            const unsigned char stop = 0xFC;
            jack_midi_event_write(buffer, frames - 1, &stop, 1);
            s.done_ = true;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    const double bpm_[2];
    const int pulsesBefore_, total_, jitter_;
    std::vector<double> exact_;
    std::vector<std::int64_t> sent_;
    std::atomic<bool> starting_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::int64_t> origin_{-1};
    int next_ = 0;
    int pauseAt_ = -1;
    std::int64_t pauseFrames_ = 0;
    std::int64_t resumeAt_ = -1;
    bool resumed_ = false;
};

} // namespace jacktest
